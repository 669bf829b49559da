#!/usr/bin/env bash
# Operating-system calls belong in platform/ (and the GTK face in ui/gtk/), so that the same
# logic builds for Linux and Windows. Fails, naming file and line, when a source file elsewhere
# includes a POSIX or Windows system header or calls one of the POSIX functions that arrive
# through standard headers on Linux but do not exist on Windows.
#
# Tests, fuzz targets and benchmarks are exempt: they start servers and child processes on the
# Linux machine that runs them (the Windows test build leaves out the files that need this).
set -euo pipefail
cd "$(dirname "$0")/.."

folders=(app items net control ui resources tools)

headers='unistd|fcntl|dlfcn|pthread|poll|termios|signal|spawn|netdb|dirent|pwd|grp|syslog|'
headers+='ifaddrs|semaphore|sched|libgen|fnmatch|glob|'
headers+='windows|winsock|winsock2|ws2tcpip|winbase|winuser|winreg|shlobj|shellapi|iphlpapi|'
headers+='icmpapi|ras|io|direct|process|conio|tchar'
header_re="^[[:space:]]*#[[:space:]]*include[[:space:]]*<(($headers)\\.h|(sys|arpa|netinet|net|linux)/[^>]*)>"

calls='localtime_r|gmtime_r|strerror_r|setenv|unsetenv|getpid|getuid|geteuid|fork|execv[pe]?|'
calls+='isatty|mkdtemp|mkstemp|readlink|usleep|popen|pclose|dup2?|mmap|strcasecmp|strncasecmp|'
calls+='timegm|fsync|ftruncate|flock|sysconf|getpwuid|realpath'
call_re="(^|[^A-Za-z0-9_.>:])(::)?($calls)[[:space:]]*\\("

status=0
report() {
  echo "$1"
  status=1
}

while IFS= read -r hit; do
  report "OS header outside platform/: $hit"
done < <(grep -rnE --include='*.cpp' --include='*.h' "$header_re" "${folders[@]}" |
  grep -v '^ui/gtk/' || true)

while IFS= read -r hit; do
  report "OS call outside platform/: $hit"
done < <(grep -rnE --include='*.cpp' --include='*.h' "$call_re" "${folders[@]}" |
  grep -v '^ui/gtk/' | grep -vE '^[^:]+:[0-9]+:[[:space:]]*//' || true)

if [ "$status" -ne 0 ]; then
  echo "check-os-calls: put these behind an interface in platform/ (docs/windows-build.md)"
fi
exit "$status"
