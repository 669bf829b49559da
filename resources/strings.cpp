#include "resources/strings.h"

#include <algorithm>
#include <iterator>

namespace resources {
namespace {

struct Entry {
  int id;
  const char* text;
};

// Kept sorted by number.
constexpr Entry kStrings[] = {
    {102,
     "XHaulmarkParcelX will download %s to your computer.\r\n\r\nClick the File button to change "
     "where to save the file on your computer, or Next to continue."},
    {104,
     "XHaulmarkParcelX will download %s to your computer.\r\n\r\nClick the Dir button to change "
     "where to save the files on your computer, or Next to continue."},
    {105, "Select the folder for saving %s."},
    {118,
     "The format of this disk is %s.  The size of this file is larger than this will allow!\r\nYou "
     "must select a different disk for saving this file."},
    {120, "Space free on drive:"},
    {123, "Space needed on drive:"},
    {124, "Not enough free space!"},
    {125,
     "It appears that the XHaulmarkParcelX program was changed since it was first run.\r\n\r\n"
     "Finish the old downloads before starting the new ones?"},
    {127,
     "When the old downloads are finished, just run XHaulmarkParcelX again to download the new "
     "ones!"},
    {128, "Didn't find any files remaining to do!  XHaulmarkParcelX is finished!"},
    {131, "Checking File "},
    {132,
     "The files have already been downloaded to your computer.  Click OK to open the folder where "
     "they are saved."},
};

}  // namespace

std::string LoadString(int id) {
  const auto* end = std::end(kStrings);
  const auto* at = std::lower_bound(std::begin(kStrings), end, id,
                                    [](const Entry& e, int n) { return e.id < n; });
  return at != end && at->id == id ? at->text : std::string();
}

}  // namespace resources
