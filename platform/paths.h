#pragma once
// Where the user's files live, following the XDG base directory rules so that a test can run
// the program in a temporary home by setting HOME and the XDG_* variables.
#include <string>

namespace platform {

std::string HomeDir();     // $HOME, else the password database, else "/tmp"
std::string ConfigHome();  // $XDG_CONFIG_HOME, else ~/.config
std::string DataHome();    // $XDG_DATA_HOME, else ~/.local/share
// $XDG_RUNTIME_DIR when set and usable, else a private folder /tmp/haulmark-<uid> (mode 0700).
std::string RuntimeDir();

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
