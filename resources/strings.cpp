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
    {109,
     "The format of this disk is %s.  The size of this file is larger than this disk will "
     "allow!\r\nYou must select a different disk for saving this file."},
    {113,
     "Error saving to file:\n%s\n\nPossible reasons include:\n1) The disk is full.\n2) The "
     "directory containing the file has been moved, renamed, or deleted.\n3) The disk was removed "
     "(if saving to a removable disk like a ZIP drive).\nStopping download."},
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
    {407,
     "Error renaming file to remove '.XHaulmarkX' from file name now that file is completed.  \n"
     "You will need to rename this file yourself:\n%s\n\nThe file has been downloaded OK, it just "
     "needs to be renamed to remove the '.XHaulmarkX' for you to use it."},
    {1006,
     "Could not setup the file for Acceleration (Segmenting):\n%s\n\nThe download file size "
     "(%.2fMB) may be more than the free space on the disk."},
    {1113,
     "Error saving to file:\n%s\n\nIt is likely the disk just filled up--unless a CD (or other "
     "removeable disk) where XHaulmarkParcelX was saving the file was just removed.\nStopping "
     "download."},
    {1229, "Creating file for accelerating download..."},
    {1413,
     "\n\nNote: a disk formatted as FAT holds files of at most 2GB, and FAT32 files of at most "
     "4GB (4GB less one byte).  NTFS, exFAT and the usual Linux formats have no such limit."},
};

}  // namespace

std::string LoadString(int id) {
  const auto* end = std::end(kStrings);
  const auto* at = std::lower_bound(std::begin(kStrings), end, id,
                                    [](const Entry& e, int n) { return e.id < n; });
  return at != end && at->id == id ? at->text : std::string();
}

}  // namespace resources
