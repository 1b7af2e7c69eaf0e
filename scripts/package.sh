#!/usr/bin/env bash
# Builds the Debian packages into the top directory of the clone (CPack from
# the install rules, prefix /usr):
#   drvvzt_<version>_<arch>.deb         the driver without a window, its tools
#                                       and the system unit; no Qt
#   drvvzt-window_<version>_<arch>.deb  the operator window, the desktop entry
#                                       and the user unit; needs drvvzt
# ready for
#   apt install ./drvvzt_*.deb                          (headless station PC)
#   apt install ./drvvzt_*.deb ./drvvzt-window_*.deb    (operator's desktop)
#
#   BUILD_DIR  build directory to reuse, for example the test build "build"
#              (its install prefix is set to /usr, nothing else changes); by
#              default build-package, configured without tests and benchmarks
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

build=${BUILD_DIR:-build-package}
options=()
if [[ -z ${BUILD_DIR:-} ]]; then
  options=(-DDRVVZT_BUILD_TESTS=OFF -DDRVVZT_BUILD_BENCH=OFF)
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  "${options[@]}"
cmake --build "$build"

rm -f "$build"/package/drvvzt_*.deb "$build"/package/drvvzt-window_*.deb
(cd "$build" && cpack -G DEB)
# One of each in the top directory, so that "apt install ./drvvzt_*.deb" picks
# exactly one package.
rm -f drvvzt_*.deb drvvzt-window_*.deb
for name in drvvzt drvvzt-window; do
  debs=("$build"/package/"$name"_*.deb)
  [[ -f ${debs[0]} ]] || { echo "package: no $name package was built" >&2; exit 1; }
  cp "${debs[0]}" .
  echo "package: $(basename "${debs[0]}")"
done
