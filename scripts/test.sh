#!/usr/bin/env bash
# Sets up, builds and runs every test: the Linux build; the Windows build and
# its tests under Wine (scripts/build-windows.sh, in WINDOWS_BUILD_DIR) and
# its installer (scripts/package-windows.sh); then the Linux suite, whose
# whole-driver tests run the Windows driver and the installer under Wine too
# (tests/system/wine_driver_test.cpp, wine_installer_test.cpp), its window on
# a virtual display where there is no other. Ends with ctest's summary.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

build=${BUILD_DIR:-build}
windows_build=$(realpath -m "${WINDOWS_BUILD_DIR:-build-windows}")
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build"
BUILD_DIR=$windows_build scripts/build-windows.sh
BUILD_DIR=$windows_build scripts/package-windows.sh >/dev/null
# The tests of the Windows window program draw on an X display.
DRVVZT_WINDOWS_BUILD=$windows_build scripts/with-display.sh ctest --test-dir "$build" --output-on-failure -j2 --timeout 300
