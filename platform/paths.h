#pragma once
// Where the user's files live, following the XDG base directory rules so that a test can run
// the program in a temporary home by setting HOME and the XDG_* variables.
#include <string>

namespace platform {

// $HOME, else the password database, else empty: never a shared folder such as /tmp, where
// another user could have prepared what the program then takes for its own.
std::string HomeDir();
std::string ConfigHome();  // $XDG_CONFIG_HOME, else ~/.config
std::string DataHome();    // $XDG_DATA_HOME, else ~/.local/share
// $XDG_RUNTIME_DIR when set and usable, else the private folder /tmp/haulmark-<uid> (made with
// mode 0700, and taken only when it is a real folder of this user's that nobody else can
// write), else the private folder ConfigHome()/haulmark/run. Copies of the program find each
// other's locks here, so the name is fixed; the checks are what keep another user out.
std::string RuntimeDir();

// Makes path (and its missing parents) when missing, and accepts it only as a private folder:
// a real folder, not a symbolic link, owned by this user, and open to nobody else (a folder of
// the user's own that others may enter is tightened to mode 0700). False otherwise, with
// path left as it was when it is not the user's.
bool MakePrivateFolder(const std::string& path);

// The folder for the program's data files: DataHome()/sub when that can be made a private
// folder; else, when the user's folders are missing or unusable, a new private folder under
// TempFolder() whose name nobody could have guessed or prepared (a later run does not find
// it again). Ends with '/'. Empty when neither can be made.
std::string PrivateDataFolder(const std::string& sub);

// The value of an environment variable, which is then removed so that no program this one
// starts inherits it (used for secrets). Empty when unset.
std::string TakeEnvironment(const char* name);

// Sets an environment variable of this process (value nullptr: removes it), so that
// std::getenv and the programs it starts see it. False when the system refuses.
bool SetEnvironment(const char* name, const char* value);

// The running program's own file.
std::string ProgramPath();

// A path as the user or the system wrote it, in the form the program splits: on Windows the
// parts are joined with '/' instead of '\\'; elsewhere it is unchanged.
std::string FromSystemPath(const std::string& path);

// Creates a folder and its missing parents with the given mode. True when it exists afterwards.
bool MakeDirs(const std::string& path, unsigned mode = 0700);

}  // namespace platform
