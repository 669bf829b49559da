#pragma once
// Folder placeholders in build paths, the instance id of this installation, and the abort page.
#include <string>
#include <string_view>

class CIniData;

// Replaces %DESKTOP%, %COMMONDESKTOP%, %MYDOCS%, %MYDOCUMENTS%, %MYPICTURES%, %MYMUSIC% and
// %MYVIDEOS% (written in capitals) by the user's folders, then turns the Windows separators of a
// build path into ours: "\\" pairs and single "\" become "/".
std::string ExpandFolderPlaceholders(std::string_view path);

// Eight characters that identify this program file for this user on this machine, the same in
// every run. Computed once per process, from the program path given first (the running
// program's own file when none was given).
std::string InstanceId();
void SetInstanceProgramPath(std::string_view programPath);

// Opens [Parcel] AbortWebPage, when the build has one, with %UNIQUEID%, %PERCENTDONE% and
// %ELAPSED% filled in.
void OpenAbortPage(CIniData& buildStore, std::string_view percent, std::string_view elapsed);
