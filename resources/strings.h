#pragma once
// The program's numbered texts. Every user-visible message has a number; texts carry the name
// placeholders, which the message box (or the caller) replaces.
#include <string>

namespace resources {

enum StringId : int {
  kIdsSaveToFile = 102,
  kIdsSaveToFolder = 104,
  kIdsSelectFolder = 105,
  kIdsDiskFormatTooSmall = 118,
  kIdsSpaceFree = 120,
  kIdsSpaceNeeded = 123,
  kIdsNotEnoughSpace = 124,
  kIdsProgramChanged = 125,
  kIdsFinishOldFirst = 127,
  kIdsNothingToDo = 128,
  kIdsCheckingFile = 131,
  kIdsAlreadyDownloaded = 132,
};

// The text of a numbered string; empty for a number the program does not have.
std::string LoadString(int id);

}  // namespace resources
