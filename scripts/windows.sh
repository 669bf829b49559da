#!/usr/bin/env bash
# The Windows build: cross-compiles the tree with mingw-w64 into build-win/ and runs its test
# binaries under Wine, without a display. docs/windows-build.md.
#   scripts/windows.sh            build and test
#   scripts/windows.sh --build    build only
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

build=build-win
jobs=$(( $(nproc) < 2 ? 1 : 2 ))
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" "${launcher[@]}" >/dev/null
nice cmake --build "$build" -j "$jobs"
[ "${1:-}" = "--build" ] && exit 0

# A Wine prefix of our own, made once and kept in the build folder. No display: Wine's
# graphics driver is switched off, and its first-run dialogs with it.
export WINEPREFIX="$PWD/$build/wine-prefix"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
unset WAYLAND_DISPLAY
wine=$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
export HM_WINE="$wine"
if [ ! -d "$WINEPREFIX" ]; then
  echo "windows: making the Wine prefix (once)"
  "$wine" wineboot --init >/dev/null 2>&1 || true
  "$wineserver" -w
fi
# One Wine server for every test binary instead of one start-up each; ended on the way out.
"$wineserver" -p || true  # one may be up already for this prefix
trap '"$wineserver" -k 2>/dev/null || true' EXIT
# Wine's own services start with the first program and live as long as the server: start them
# now, away from ctest, which would otherwise wait on the output pipe they inherit.
"$wine" wineboot </dev/null >/dev/null 2>&1 || true

ctest --test-dir "$build" --output-on-failure
