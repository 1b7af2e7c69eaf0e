#!/usr/bin/env bash
# Builds the Debian package (scripts/package.sh) and checks what it holds: the
# file list, the control fields, the generated scripts and units, that the
# programs run from the unpacked tree, and what desktop-file-validate,
# systemd-analyze and lintian say. Exits 1 when a check fails.
#
#   BUILD_DIR  passed on to scripts/package.sh (CI hands it the test build)
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS
scripts/install-deps.sh
scripts/package.sh
debs=(drvvzt_*.deb)
deb=${debs[0]}
version=$(sed -n 's/^project(drvvzt VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
root=$scratch/root
dpkg-deb -x "$deb" "$root"
dpkg-deb -e "$deb" "$scratch/control"

failures=0
fail() { echo "package-check: FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "package-check: ok: $*"; }
note() { echo "package-check: note: $*"; }

# --- control fields ----------------------------------------------------------
field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Version) == "$version" ]] && pass "Version $version" \
  || fail "Version is '$(field Version)', CMakeLists.txt says $version"
[[ $deb == drvvzt_${version}_$(dpkg --print-architecture).deb ]] && pass "file name $deb" \
  || fail "file name $deb"
[[ $(field Depends) == *libc6* && $(field Depends) == *libqt6* ]] \
  && pass "Depends computed from the libraries: $(field Depends)" \
  || fail "Depends lacks the shared libraries: '$(field Depends)'"
(( $(field Description | wc -l) > 3 )) && pass "short and extended description" \
  || fail "Description has no extended part"

# --- file list -----------------------------------------------------------------
expected=(
  usr/bin/drvvzt usr/bin/drvvzt-session usr/bin/drvvzt-autostart
  usr/share/applications/drvvzt.desktop
  usr/share/icons/hicolor/scalable/apps/drvvzt.svg
  usr/share/drvvzt/99-drvvzt-station.rules
  usr/share/drvvzt/drvvzt-autostart.desktop
  usr/lib/systemd/user/drvvzt.service
  lib/systemd/system/drvvzt@.service
  usr/lib/sysusers.d/drvvzt.conf
  usr/share/doc/drvvzt/copyright
  usr/share/doc/drvvzt/changelog.Debian.gz
  usr/share/doc/drvvzt/examples/drvvzt.ini
)
tools=()
for dir in tools/*/; do
  name=$(basename "$dir")
  [[ $name == lib ]] || tools+=("$name")
done
for tool in "${tools[@]}"; do expected+=("usr/bin/$tool"); done
for page in data/man/*.1; do
  [[ -e $page ]] && expected+=("usr/share/man/man1/$(basename "$page").gz")
done
for path in "${expected[@]}"; do
  [[ -f $root/$path ]] || fail "missing /$path"
done
pass "file list checked (${#expected[@]} files, tools: ${tools[*]})"
[[ -e tools/drvvzt-status ]] || note "tools/drvvzt-status/ is not in this tree; drvvzt-status not checked"
compgen -G "data/man/*.1" >/dev/null || note "no manual pages in data/man/ yet"

for program in "$root"/usr/bin/*; do
  if readelf -h "$program" >/dev/null 2>&1 && readelf -S "$program" | grep -q '\.symtab'; then
    fail "$(basename "$program") is not stripped"
  fi
done
gzip -t "$root/usr/share/doc/drvvzt/changelog.Debian.gz" \
  && zcat "$root/usr/share/doc/drvvzt/changelog.Debian.gz" | head -1 | grep -q "^drvvzt ($version)" \
  && pass "changelog.Debian.gz starts with version $version" \
  || fail "changelog.Debian.gz is not a gzip'ed changelog of version $version"
head -1 "$root/usr/share/doc/drvvzt/copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
  && pass "copyright in the machine-readable format" || fail "copyright lacks its Format line"

# --- generated scripts and units call the driver by its installed path ------------
if grep -rl '@[A-Z_]*@' "$root/usr/bin/drvvzt-session" "$root/usr/bin/drvvzt-autostart" \
    "$root/usr/share/applications" "$root/usr/share/drvvzt" "$root/usr/lib/systemd" "$root/lib/systemd"; then
  fail "a placeholder was left unreplaced in the files above"
fi
grep -q '^exec "/usr/bin/drvvzt"' "$root/usr/bin/drvvzt-session" \
  && grep -q '^Exec=/usr/bin/drvvzt-session$' "$root/usr/share/applications/drvvzt.desktop" \
  && grep -q '^ExecStart=/usr/bin/drvvzt$' "$root/usr/lib/systemd/user/drvvzt.service" \
  && grep -q '^ExecStart=/usr/bin/drvvzt$' "$root/lib/systemd/system/drvvzt@.service" \
  && pass "session script, desktop entry and units name /usr/bin/drvvzt" \
  || fail "a script, the desktop entry or a unit does not name the installed driver"
grep -q '^Exec=/usr/bin/drvvzt-autostart start$' "$root/usr/share/drvvzt/drvvzt-autostart.desktop" \
  && pass "the autostart entry runs drvvzt-autostart start" \
  || fail "the autostart entry does not run /usr/bin/drvvzt-autostart start"
sh -n "$root/usr/bin/drvvzt-session" && sh -n "$root/usr/bin/drvvzt-autostart" \
  && pass "shell syntax of drvvzt-session and drvvzt-autostart" || fail "shell syntax"

# --- what the units promise (a running systemd is checked by systemd-check.sh) ----
system_unit=$root/lib/systemd/system/drvvzt@.service
user_unit=$root/usr/lib/systemd/user/drvvzt.service
for unit in "$system_unit" "$user_unit"; do
  # A crash loop is restarted for ever, paced by RestartSec= alone.
  grep -q '^StartLimitIntervalSec=0$' "$unit" && grep -q '^RestartSec=[1-9]' "$unit" \
    && pass "$(basename "$unit"): RestartSec= set, no start limit" \
    || fail "$(basename "$unit"): a crash loop would end in a failed unit (RestartSec=, StartLimitIntervalSec=0)"
done
# An adapter whose kernel driver is loaded after the start has no name in
# /proc/devices when the unit starts; its major is allowed all the same.
grep -q '^DeviceAllow=char-188 rw$' "$system_unit" && grep -q '^DeviceAllow=char-166 rw$' "$system_unit" \
  && pass "drvvzt@.service allows the majors of ttyUSB and ttyACM" \
  || fail "drvvzt@.service does not allow majors 188 (ttyUSB) and 166 (ttyACM)"

# --- maintainer scripts ----------------------------------------------------------------
for script in postinst prerm postrm; do
  if [[ -x $scratch/control/$script ]] && sh -n "$scratch/control/$script"; then
    pass "$script present, executable, shell syntax"
  else
    fail "$script missing, not executable or not shell"
  fi
done
grep -q "deb-systemd-invoke stop 'drvvzt@\*.service'" "$scratch/control/prerm" \
  && grep -q 'deb-systemd-invoke --user stop drvvzt.service' "$scratch/control/prerm" \
  && pass "prerm stops every instance and the user units" \
  || fail "prerm does not stop the instances and the user units"
grep -q "deb-systemd-invoke try-restart 'drvvzt@\*.service'" "$scratch/control/postinst" \
  && pass "postinst restarts running instances after an upgrade" \
  || fail "postinst does not restart the instances after an upgrade"
grep -q "drvvzt@\*.service" "$scratch/control/postrm" && grep -q '/var/lib/drvvzt is kept' "$scratch/control/postrm" \
  && pass "postrm purge removes the instances' enable links and keeps /var/lib/drvvzt" \
  || fail "postrm purge does not remove the enable links or say that /var/lib/drvvzt is kept"

# --- the programs run from the unpacked tree ---------------------------------------
# A program is held to --version once its source or its --help mentions the
# option; until then a tool must at least answer --help. The driver takes no
# options before that (it would open its window), so it is only run then.
run_dir=$scratch/run
mkdir -p "$run_dir"
run() { (cd "$run_dir" && QT_QPA_PLATFORM=offscreen timeout 30 "$@" < /dev/null 2>&1); }
check_version() {  # name source-folder
  local name=$1 folder=$2 program=$root/usr/bin/$1 help="" output
  [[ -x $program ]] || return 0
  [[ $name != drvvzt ]] && help=$(run "$program" --help || true)
  if grep -rqs -- '--version' "$folder" || [[ $help == *--version* ]]; then
    if output=$(run "$program" --version) && [[ $output == *"$version"* ]]; then
      pass "$name --version: $(head -1 <<<"$output")"
    else
      fail "$name --version did not print $version: $(head -3 <<<"$output")"
    fi
  elif [[ $name == drvvzt ]]; then
    note "drvvzt has no --version yet; not run"
  elif [[ -n $help ]]; then
    note "$name has no --version yet; --help runs"
  else
    fail "$name --help printed nothing"
  fi
}
check_version drvvzt shell
for tool in "${tools[@]}"; do check_version "$tool" "tools/$tool"; done

# --- desktop entry, units, lintian ------------------------------------------------
desktop-file-validate "$root/usr/share/applications/drvvzt.desktop" \
  "$root/usr/share/drvvzt/drvvzt-autostart.desktop" \
  && pass "desktop-file-validate (menu and autostart entries)" || fail "desktop-file-validate"

# systemd-analyze checks that ExecStart= names an executable; with --root it
# would also need systemd's own targets in the tree. So each unit is verified
# as a copy whose driver path points into the unpacked tree (the installed path
# itself was checked above). A user manager needs a runtime directory.
verify_unit() {  # unit-file copy-name [--user]
  local unit=$1 copy=$scratch/units/$2 output
  shift 2
  mkdir -p "$scratch/units" "$scratch/runtime"
  chmod 700 "$scratch/runtime"
  sed "s|=/usr/bin/drvvzt|=$root/usr/bin/drvvzt|" "$unit" > "$copy"
  if output=$(XDG_RUNTIME_DIR=$scratch/runtime systemd-analyze verify --man=no "$@" "$copy" 2>&1) \
      && [[ -z $output ]]; then
    pass "systemd-analyze verify $(basename "$copy")"
  else
    fail "systemd-analyze verify $(basename "$copy"): $output"
  fi
}
if command -v systemd-analyze >/dev/null; then
  verify_unit "$root/usr/lib/systemd/user/drvvzt.service" drvvzt.service --user
  # A template is verified through an instance of it.
  verify_unit "$root/lib/systemd/system/drvvzt@.service" drvvzt@com5.service
else
  note "systemd-analyze is missing; units not verified"
fi

lintian_out=$scratch/lintian.txt
lintian --no-tag-display-limit "$deb" > "$lintian_out" 2>&1 || true
if grep -q '^E: ' "$lintian_out"; then
  fail "lintian reports errors:"; grep '^E: ' "$lintian_out"
else
  pass "lintian: no errors"
fi
grep '^[WI]: ' "$lintian_out" | sed 's/^/package-check: lintian: /' || true

echo "package-check: $failures failure(s), $((SECONDS - started)) s"
((failures == 0))
