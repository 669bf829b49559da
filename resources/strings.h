#pragma once
// The program's numbered texts. Every user-visible message has a number; texts carry the name
// placeholders, which the message box (or the caller) replaces.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// The text of a numbered string (the build's own text when it gives one); empty for a number
// the program does not have.
std::string LoadString(int id);

// Every numbered text as the program has it, by number.
std::vector<std::pair<int, std::string>> AllStrings();

// Many texts are printf formats: a replacement must take the same arguments in the same order,
// or the program would read past them or take a number for a text. The conversions are
// compared by what they take (%i and %d alike; widths and flags may differ; a '*' takes a
// number too); %n is never accepted. False with a one-line reason otherwise.
bool SameConversions(std::string_view original, std::string_view text, std::string& why);

// A publisher's own text for a number: taken only for a number the program has and only when
// SameConversions holds (false otherwise, with the reason). Holds for the life of the process.
bool SetStringOverride(int id, std::string_view text, std::string& why);
void ClearStringOverrides();

// Texts kept on one line of an INI file: backslash escapes \n, \r, \t and \\ stand for a line
// feed, carriage return, tab and backslash; any other backslash stays as written.
std::string EscapeText(std::string_view text);
std::string UnescapeText(std::string_view text);

}  // namespace resources
