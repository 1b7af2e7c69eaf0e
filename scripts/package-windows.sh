#!/usr/bin/env bash
# Makes the Windows installer, drvvzt-<version>-setup.exe (data/windows/drvvzt.nsi),
# from the Windows build in BUILD_DIR (default build-windows): built by
# scripts/build-windows.sh when there is none yet, brought up to date when
# there is. The manual pages of the programs it installs go in as HTML
# (mandoc). Prints the installer's path; quiet otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD

build=$(realpath -m "${BUILD_DIR:-build-windows}")
if [[ ! -f $build/drvvzt/build.ninja ]]; then
  BUILD_DIR=$build scripts/build-windows.sh >/dev/null
else
  scripts/install-deps.sh windows
  cmake --build "$build/drvvzt" >/dev/null
fi

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/drvvzt/CMakeCache.txt")
if [[ ! $version =~ ^[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+$ ]]; then
  echo "package-windows: no four-part version in $build/drvvzt/CMakeCache.txt: '$version'" >&2
  exit 1
fi

out=$build/installer
manual=$out/manual
programs=$out/programs
rm -rf "$manual" "$programs"
mkdir -p "$manual" "$programs"

# The programs without their debugging information, which is most of a
# RelWithDebInfo build's bytes: drvvzt.exe is the window program (which runs
# the service too), drvvzt-console.exe the driver without a window.
for program in shell/drvvzt.exe shell/drvvzt-console.exe tools/drvvzt-setup.exe tools/drvvzt-status.exe \
  tools/message_server_emulator.exe tools/raw_log_decoder.exe tools/spool_inspector.exe; do
  x86_64-w64-mingw32-strip -o "$programs/$(basename "$program")" "$build/drvvzt/$program"
done
# The pages of the programs the installer puts on the PC; the Linux session
# helpers and the station simulator have no Windows build.
pages=(drvvzt drvvzt-setup drvvzt-status message_server_emulator raw_log_decoder spool_inspector)
{
  echo '<!DOCTYPE html>'
  echo '<html><head><meta charset="utf-8"><title>drvvzt manual</title></head><body>'
  echo "<h1>drvvzt $version</h1><ul>"
  for page in "${pages[@]}"; do
    mandoc -Thtml -Oman=%N.html "$source_dir/data/man/$page.1" >"$manual/$page.html"
    summary=$(sed -n '/^\.SH NAME/{n;p;q}' "$source_dir/data/man/$page.1" | sed 's/\\-/-/g; s/\\//g')
    echo "<li><a href=\"$page.html\">$page</a>: ${summary#*- }</li>"
  done
  echo '</ul></body></html>'
} >"$manual/index.html"

installer=$out/drvvzt-$version-setup.exe
makensis -V2 -INPUTCHARSET UTF8 \
  "-DVERSION=$version" \
  "-DOUT_FILE=$installer" \
  "-DPROGRAMS_DIR=$programs" \
  "-DMANUAL_DIR=$manual" \
  "-DDATA_DIR=$source_dir/data/windows" \
  "$source_dir/data/windows/drvvzt.nsi" >"$out/makensis.log" || {
  cat "$out/makensis.log" >&2
  exit 1
}
echo "$installer"
