/*
 * Copies the build data block out of a program file into a file of its own. ExtractBuildData looks
 * for a start marker, then for an end marker behind it, and writes the bytes between them in one
 * go. A block found by an XML marker is afterwards loaded and saved again through CIniData. Each
 * false result comes from fail, which has shown the message by then.
 */
#include "app/build_data.h"

#include "app/program_file.h"
#include "app/store/hidden_text.h"
#include "platform/file.h"
#include "ui/model/message_box.h"

namespace {

constexpr const char* kNotCustomized =
    "The XHaulmarkParcelX build file has not been customized.  Please use the build tool!";
constexpr const char* kExtractError = "Error extracting data!";

bool fail(const char* message, uint32_t style) {
  ui::ShowMessage(message, style);
  return false;
}

}  // namespace

std::string BuildDataMarkers::IniStart() {
  return RevealText("----ATAD-TRATS----");
}
std::string BuildDataMarkers::IniEnd() {
  return RevealText("----ATAD-DNE----");
}
std::string BuildDataMarkers::XmlStart() {
  return RevealText(">-- ATAD TRATS --!<");
}
std::string BuildDataMarkers::XmlEnd() {
  return RevealText(">-- ATAD DNE --!<");
}

bool ExtractBuildData(const std::string& programPath, const std::string& targetPath) {
  ProgramFile program;
  if (!program.Open(programPath)) return fail(kExtractError, ui::MB_OK);

  bool xml = false;
  int64_t start = program.Find(BuildDataMarkers::IniStart(), kBuildDataSearchFrom);
  // The INI marker wins wherever it lies: these two are tried in turn only when it is absent, and
  // a hit on either sets xml.
  for (const std::string& marker :
       {BuildDataMarkers::XmlStart(), CIniData::XmlDeclarationStart()}) {
    if (start >= 0) break;
    start = program.Find(marker, kBuildDataSearchFrom);
    xml = start >= 0;
  }
  if (start < 0) return fail(kNotCustomized, ui::MB_OK | ui::MB_ICONEXCLAMATION);

  const int64_t size = program.Size();
  // A marker too near the end gives an empty block, not a start past the file: with size 300000
  // and start 299990, dataStart is 300000, which Read accepts.
  const int64_t dataStart = start + kBuildDataSkip < size ? start + kBuildDataSkip : size;
  int64_t dataEnd = program.Find(BuildDataMarkers::IniEnd(), dataStart);
  if (dataEnd < 0) dataEnd = program.Find(BuildDataMarkers::XmlEnd(), dataStart);
  // Without an end marker the data runs to the end of the file; whatever follows (a signature)
  // is read as lines without '=' and skipped.
  if (dataEnd < 0) dataEnd = size;

  std::string data;
  if (!program.Read(dataStart, dataEnd, data) ||
      !platform::CreateFileAtomic(targetPath, data.data(), data.size()))
    return fail(kExtractError, ui::MB_OK);

  if (xml) {
    // Rewrite it in the store's own XML form, which Load recognises by its declaration.
    CIniData store;
    store.LoadXml(targetPath);
    store.SetDirty();
    // A result of 0 or less counts as a failure only while the store is still dirty.
    if (store.Save() <= 0 && store.IsDirty()) return fail(kExtractError, ui::MB_OK);
  }
  return true;
}
