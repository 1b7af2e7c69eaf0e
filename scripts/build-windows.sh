#!/usr/bin/env bash
# Cross-builds the platform layer and its tests for 64-bit Windows with
# MinGW-w64 and runs the tests under Wine. Ends with ctest's summary.
#
# Everything lives below BUILD_DIR (default build-windows):
#   googletest/   googletest built for Windows from Debian's sources
#   host/         com_port_relay, built for this machine (tests/wine/)
#   wineprefix/   a Wine prefix of the build's own (never ~/.wine), whose
#                 COM1..COM255 lead to wine-ports/comN: missing until a test's
#                 relay points one at a pseudo-terminal, so that no test can
#                 reach a serial port of this machine
#   wine          Wine in that prefix (the Linux tests of drvvzt.exe use it)
#   run-under-wine  ctest's emulator: the relay around wine
#   drvvzt/       the CMake build
# A persistent wineserver is started before the build (a cold Wine start costs
# seconds per test program, a warm one a tenth of a second); it serves the
# build's test listing, the tests and the Linux tests of drvvzt.exe after
# them, and ends by itself a quarter of an hour after the last of them.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD

scripts/install-deps.sh windows

build=$(realpath -m "${BUILD_DIR:-build-windows}")
mkdir -p "$build"
toolchain=$source_dir/cmake/DrvvztMingw64Toolchain.cmake
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi

started=$SECONDS
say() { echo "build-windows: $* ($((SECONDS - started)) s)"; }

# googletest for Windows, once.
gtest=$build/googletest
if [[ ! -f $gtest/lib/cmake/GTest/GTestConfig.cmake ]]; then
  say "building googletest for Windows"
  cmake -S /usr/src/googletest -B "$build/googletest-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$gtest" "${launcher[@]}" >/dev/null
  cmake --build "$build/googletest-build" >/dev/null
  cmake --install "$build/googletest-build" >/dev/null
fi

# The relay that gives the tests their COM ports, for this machine.
relay=$build/host/com_port_relay
if [[ ! -x $relay || $source_dir/tests/wine/com_port_relay.cpp -nt $relay ]]; then
  say "building com_port_relay"
  mkdir -p "$build/host"
  g++ -std=c++20 -O2 -Wall -Wextra -o "$relay" "$source_dir/tests/wine/com_port_relay.cpp"
fi

# The build's own Wine prefix.
export WINEPREFIX=$build/wineprefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
ports=$build/wine-ports
mkdir -p "$ports"

# Wine in the build's prefix, for the tests here and for the Linux tests that
# run drvvzt.exe (tests/system/wine_driver_test.cpp): "wine PROGRAM.exe ...",
# or "wine --server OPTIONS" for the prefix's wineserver. Programs start with
# the address space laid out without randomisation: at a random layout about
# one Wine start in four thousand finds the page of the system's shared data
# taken ("failed to map the shared user data") and ends with status 1 before
# the program runs, silently under WINEDEBUG=-all.
wine=$build/wine
cat >"$wine" <<WRAPPER
#!/bin/sh
export WINEPREFIX='$WINEPREFIX' WINEDEBUG='$WINEDEBUG' WINEDLLOVERRIDES='$WINEDLLOVERRIDES'
if [ "\$1" = --server ]; then shift; exec wineserver "\$@"; fi
exec setarch "\$(uname -m)" --addr-no-randomize wine "\$@"
WRAPPER
chmod +x "$wine"
if [[ ! -f $WINEPREFIX/drvvzt-ports.reg ]]; then
  say "making the Wine prefix $WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  "$wine" wineboot --init >/dev/null 2>&1
  # Every COM port Wine could number is ours: Wine maps the machine's own
  # serial devices only to numbers left free (here COM256, which no test uses).
  {
    echo "REGEDIT4"
    echo
    echo "[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]"
    for n in $(seq 1 255); do echo "\"COM$n\"=\"$ports/com$n\""; done
  } >"$WINEPREFIX/drvvzt-ports.reg.new"
  "$wine" regedit /S "$(winepath -w "$WINEPREFIX/drvvzt-ports.reg.new")"
  wineserver --kill
  wineserver --wait
  mv "$WINEPREFIX/drvvzt-ports.reg.new" "$WINEPREFIX/drvvzt-ports.reg"
fi
# One may run already for this prefix (a run a minute ago): then it serves.
# It keeps the descriptors it starts with: what it writes at its end (Debian's
# dumps its objects) must not land in a later program's output. It outlives
# the build: the build lists each test program's tests under Wine, and
# programs started side by side while a server ends meet it on its way out
# ("wine client error: recvmsg", an exit status of 1 and no output).
wineserver --persistent=900 >/dev/null 2>&1 || true
# Wine's device manager points the DOS devices at their paths when it starts.
"$wine" cmd /c exit >/dev/null 2>&1
for n in 1 20 255; do
  if [[ $(readlink "$WINEPREFIX/dosdevices/com$n") != "$ports/com$n" ]]; then
    echo "build-windows: COM$n of $WINEPREFIX does not lead to $ports/com$n; remove the prefix and run again" >&2
    exit 1
  fi
done

emulator=$build/run-under-wine
cat >"$emulator" <<WRAPPER
#!/bin/sh
# ctest's emulator for the Windows test programs: Wine in the build's prefix,
# with COM20..COM29 given out by com_port_relay (the Linux tests of drvvzt.exe
# take COM30..COM39).
exec '$relay' '$ports' 20 29 -- '$build/wine' "\$@"
WRAPPER
chmod +x "$emulator"

say "configuring"
cmake -S "$source_dir" -B "$build/drvvzt" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_PREFIX_PATH="$gtest" \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$emulator" "${launcher[@]}" >/dev/null
say "building"
cmake --build "$build/drvvzt"
say "testing"
# Should the server above have ended (a build of over a quarter of an hour),
# one that stays is started again for the tests.
wineserver --persistent=900 >/dev/null 2>&1 || true
"$wine" cmd /c exit >/dev/null 2>&1
# The window's tests (tests/shell/win32/) make real windows, which Wine draws
# on an X display: a virtual one of the tests' own unless one is given.
scripts/with-display.sh ctest --test-dir "$build/drvvzt" --output-on-failure -j2 --timeout 300
say "done"
