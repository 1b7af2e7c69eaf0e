#!/usr/bin/env bash
# Builds the two Debian packages (scripts/package.sh) and checks what they
# hold: each file list (and that no file is in both, so the window package
# installs on top of the driver's), the control fields (the driver's package
# pulls no Qt, the window's needs the driver of its own version), the
# generated scripts and units, that the programs run from the unpacked trees
# (the driver program without any Qt library), and what desktop-file-validate,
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
window_debs=(drvvzt-window_*.deb)
window_deb=${window_debs[0]}
version=$(sed -n 's/^project(drvvzt VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
arch=$(dpkg --print-architecture)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
root=$scratch/root               # drvvzt unpacked
window_root=$scratch/window-root  # drvvzt-window unpacked
dpkg-deb -x "$deb" "$root"
dpkg-deb -e "$deb" "$scratch/control"
dpkg-deb -x "$window_deb" "$window_root"
dpkg-deb -e "$window_deb" "$scratch/window-control"

failures=0
fail() { echo "package-check: FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "package-check: ok: $*"; }
note() { echo "package-check: note: $*"; }

# --- control fields ----------------------------------------------------------
field() { dpkg-deb -f "$1" "$2"; }
for package in "$deb" "$window_deb"; do
  name=$(field "$package" Package)
  [[ $(field "$package" Version) == "$version" ]] && pass "$name: Version $version" \
    || fail "$name: Version is '$(field "$package" Version)', CMakeLists.txt says $version"
  [[ $package == ${name}_${version}_$arch.deb ]] && pass "$name: file name $package" \
    || fail "$name: file name $package"
  (( $(field "$package" Description | wc -l) > 3 )) && pass "$name: short and extended description" \
    || fail "$name: Description has no extended part"
done
[[ $(field "$deb" Package) == drvvzt && $(field "$window_deb" Package) == drvvzt-window ]] \
  && pass "package names drvvzt and drvvzt-window" \
  || fail "package names are $(field "$deb" Package) and $(field "$window_deb" Package)"
depends=$(field "$deb" Depends)
[[ $depends == *libc6* && $depends == *adduser* ]] \
  && pass "drvvzt Depends computed from the libraries: $depends" \
  || fail "drvvzt Depends lacks the shared libraries or adduser: '$depends'"
# A headless station PC installs no Qt.
[[ ${depends,,} != *qt* ]] && pass "drvvzt pulls no Qt" || fail "drvvzt depends on Qt: '$depends'"
window_depends=$(field "$window_deb" Depends)
[[ $window_depends == *"drvvzt (= $version)"* && $window_depends == *libqt6* ]] \
  && pass "drvvzt-window Depends: $window_depends" \
  || fail "drvvzt-window does not depend on drvvzt (= $version) and Qt: '$window_depends'"

# --- file lists ------------------------------------------------------------------
window_pages=(drvvzt-window.1 drvvzt-session.1 drvvzt-autostart.1)
# Built for Windows only (tools/CMakeLists.txt), with its page: in neither package.
windows_only_tools=(drvvzt-setup)
expected=(
  usr/bin/drvvzt
  usr/share/drvvzt/99-drvvzt-station.rules
  lib/systemd/system/drvvzt@.service
  usr/lib/sysusers.d/drvvzt.conf
  usr/share/doc/drvvzt/copyright
  usr/share/doc/drvvzt/changelog.Debian.gz
  usr/share/doc/drvvzt/examples/drvvzt.ini
)
window_expected=(
  usr/bin/drvvzt-window usr/bin/drvvzt-session usr/bin/drvvzt-autostart
  usr/share/applications/drvvzt.desktop
  usr/share/icons/hicolor/scalable/apps/drvvzt.svg
  usr/share/drvvzt/drvvzt-autostart.desktop
  usr/lib/systemd/user/drvvzt.service
  usr/share/doc/drvvzt-window/copyright
  usr/share/doc/drvvzt-window/changelog.Debian.gz
)
tools=()
for dir in tools/*/; do
  name=$(basename "$dir")
  [[ $name == lib || " ${windows_only_tools[*]} " == *" $name "* ]] || tools+=("$name")
done
for tool in "${tools[@]}"; do expected+=("usr/bin/$tool"); done
for page in data/man/*.1; do
  [[ -e $page ]] || continue
  page=$(basename "$page")
  [[ " ${windows_only_tools[*]} " == *" ${page%.1} "* ]] && continue
  if [[ " ${window_pages[*]} " == *" $page "* ]]; then
    window_expected+=("usr/share/man/man1/$page.gz")
  else
    expected+=("usr/share/man/man1/$page.gz")
  fi
done
# Exactly the expected files: a file in the wrong component shows up twice,
# as missing in one package and unexpected in the other.
check_file_list() {  # name unpacked-root expected-path...
  local name=$1 tree=$2 path listed
  shift 2
  for path in "$@"; do
    [[ -f $tree/$path ]] || fail "$name: missing /$path"
  done
  listed=$(cd "$tree" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort)
  for path in $(comm -23 <(echo "$listed") <(printf '%s\n' "$@" | sort)); do
    fail "$name: unexpected /$path"
  done
  pass "$name: file list checked ($# files)"
}
check_file_list drvvzt "$root" "${expected[@]}"
note "drvvzt tools: ${tools[*]}"
check_file_list drvvzt-window "$window_root" "${window_expected[@]}"
[[ -e tools/drvvzt-status ]] || note "tools/drvvzt-status/ is not in this tree; drvvzt-status not checked"
# dpkg refuses a package that would overwrite another one's file.
shared=$(comm -12 <(cd "$root" && find . ! -type d | sort) <(cd "$window_root" && find . ! -type d | sort))
[[ -z $shared ]] && pass "no file in both packages: drvvzt-window installs on top of drvvzt" \
  || fail "files in both packages: $(echo $shared)"

# The README's command for a desktop, as apt would carry it out here.
if simulated=$(apt-get -s -q install "./$deb" "./$window_deb" 2>&1) \
    && grep -q '^Inst drvvzt ' <<<"$simulated" && grep -q '^Inst drvvzt-window ' <<<"$simulated"; then
  pass "apt install ./drvvzt_*.deb ./drvvzt-window_*.deb resolves (simulated)"
else
  fail "apt cannot install both packages together: $(tail -5 <<<"$simulated" | tr '\n' '|')"
fi

for program in "$root"/usr/bin/* "$window_root"/usr/bin/*; do
  if readelf -h "$program" >/dev/null 2>&1 && readelf -S "$program" | grep -q '\.symtab'; then
    fail "$(basename "$program") is not stripped"
  fi
done
for doc in "$root/usr/share/doc/drvvzt" "$window_root/usr/share/doc/drvvzt-window"; do
  gzip -t "$doc/changelog.Debian.gz" \
    && zcat "$doc/changelog.Debian.gz" | head -1 | grep -q "^drvvzt ($version)" \
    && pass "$(basename "$doc"): changelog.Debian.gz starts with version $version" \
    || fail "$(basename "$doc"): changelog.Debian.gz is not a gzip'ed changelog of version $version"
  head -1 "$doc/copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
    && pass "$(basename "$doc"): copyright in the machine-readable format" \
    || fail "$(basename "$doc"): copyright lacks its Format line"
done

# --- the driver program without Qt ----------------------------------------------
if ldd "$root/usr/bin/drvvzt" > "$scratch/ldd.txt" 2>&1; then
  if grep -qi 'qt' "$scratch/ldd.txt"; then
    fail "/usr/bin/drvvzt links Qt: $(grep -i qt "$scratch/ldd.txt" | tr '\n' ' ')"
  elif grep -q 'not found' "$scratch/ldd.txt"; then
    fail "/usr/bin/drvvzt misses libraries: $(grep 'not found' "$scratch/ldd.txt" | tr '\n' ' ')"
  else
    pass "ldd /usr/bin/drvvzt: no Qt ($(awk '{ print $1 }' "$scratch/ldd.txt" | grep '\.so' | paste -sd' '))"
  fi
else
  fail "ldd /usr/bin/drvvzt failed: $(cat "$scratch/ldd.txt")"
fi

# --- generated scripts and units call the programs by their installed paths --------
if grep -rl '@[A-Z_]*@' "$window_root/usr/bin/drvvzt-session" "$window_root/usr/bin/drvvzt-autostart" \
    "$window_root/usr/share/applications" "$window_root/usr/share/drvvzt" "$window_root/usr/lib/systemd" \
    "$root/lib/systemd"; then
  fail "a placeholder was left unreplaced in the files above"
fi
grep -q '^exec "/usr/bin/drvvzt-window"' "$window_root/usr/bin/drvvzt-session" \
  && grep -q '^Exec=/usr/bin/drvvzt-session$' "$window_root/usr/share/applications/drvvzt.desktop" \
  && grep -q '^ExecStart=/usr/bin/drvvzt-window$' "$window_root/usr/lib/systemd/user/drvvzt.service" \
  && pass "session script, desktop entry and user unit name /usr/bin/drvvzt-window" \
  || fail "the session script, the desktop entry or the user unit does not name the installed window program"
grep -q '^ExecStart=/usr/bin/drvvzt$' "$root/lib/systemd/system/drvvzt@.service" \
  && pass "the system unit runs /usr/bin/drvvzt" || fail "drvvzt@.service does not run /usr/bin/drvvzt"
grep -q '^Exec=/usr/bin/drvvzt-autostart start$' "$window_root/usr/share/drvvzt/drvvzt-autostart.desktop" \
  && pass "the autostart entry runs drvvzt-autostart start" \
  || fail "the autostart entry does not run /usr/bin/drvvzt-autostart start"
sh -n "$window_root/usr/bin/drvvzt-session" && sh -n "$window_root/usr/bin/drvvzt-autostart" \
  && pass "shell syntax of drvvzt-session and drvvzt-autostart" || fail "shell syntax"

# --- what the units promise (a running systemd is checked by systemd-check.sh) ----
system_unit=$root/lib/systemd/system/drvvzt@.service
user_unit=$window_root/usr/lib/systemd/user/drvvzt.service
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
check_scripts() {  # name control-dir script...
  local name=$1 control=$2 script
  shift 2
  for script in "$@"; do
    if [[ -x $control/$script ]] && sh -n "$control/$script"; then
      pass "$name: $script present, executable, shell syntax"
    else
      fail "$name: $script missing, not executable or not shell"
    fi
  done
}
check_scripts drvvzt "$scratch/control" postinst prerm postrm
check_scripts drvvzt-window "$scratch/window-control" prerm postrm
grep -q "deb-systemd-invoke stop 'drvvzt@\*.service'" "$scratch/control/prerm" \
  && pass "drvvzt prerm stops every instance" || fail "drvvzt prerm does not stop the instances"
grep -q 'deb-systemd-invoke --user stop drvvzt.service' "$scratch/window-control/prerm" \
  && pass "drvvzt-window prerm stops the user units" || fail "drvvzt-window prerm does not stop the user units"
grep -q "deb-systemd-invoke try-restart 'drvvzt@\*.service'" "$scratch/control/postinst" \
  && pass "drvvzt postinst restarts running instances after an upgrade" \
  || fail "drvvzt postinst does not restart the instances after an upgrade"
grep -q "drvvzt@\*.service" "$scratch/control/postrm" && grep -q '/var/lib/drvvzt is kept' "$scratch/control/postrm" \
  && pass "drvvzt postrm purge removes the instances' enable links and keeps /var/lib/drvvzt" \
  || fail "drvvzt postrm purge does not remove the enable links or say that /var/lib/drvvzt is kept"
grep -q "wants/drvvzt.service" "$scratch/window-control/postrm" \
  && pass "drvvzt-window postrm purge removes the user unit's enable links" \
  || fail "drvvzt-window postrm purge does not remove the user unit's enable links"

# --- the programs run from the unpacked trees ---------------------------------------
# A program is held to --version once its source or its --help mentions the
# option; until then a tool must at least answer --help.
run_dir=$scratch/run
mkdir -p "$run_dir"
run() { (cd "$run_dir" && QT_QPA_PLATFORM=offscreen timeout 30 "$@" < /dev/null 2>&1); }
check_version() {  # program source-folder
  local program=$1 folder=$2 name help output
  name=$(basename "$program")
  [[ -x $program ]] || return 0
  help=$(run "$program" --help || true)
  if grep -rqs -- '--version' "$folder" || [[ $help == *--version* ]]; then
    if output=$(run "$program" --version) && [[ $output == *"$version"* ]]; then
      pass "$name --version: $(head -1 <<<"$output")"
    else
      fail "$name --version did not print $version: $(head -3 <<<"$output")"
    fi
  elif [[ -n $help ]]; then
    note "$name has no --version yet; --help runs"
  else
    fail "$name --help printed nothing"
  fi
}
check_version "$root/usr/bin/drvvzt" shell/headless
check_version "$window_root/usr/bin/drvvzt-window" shell/qt
for tool in "${tools[@]}"; do check_version "$root/usr/bin/$tool" "tools/$tool"; done

# --- desktop entry, units, lintian ------------------------------------------------
desktop-file-validate "$window_root/usr/share/applications/drvvzt.desktop" \
  "$window_root/usr/share/drvvzt/drvvzt-autostart.desktop" \
  && pass "desktop-file-validate (menu and autostart entries)" || fail "desktop-file-validate"

# systemd-analyze checks that ExecStart= names an executable; with --root it
# would also need systemd's own targets in the tree. So each unit is verified
# as a copy whose program path points into its unpacked tree (the installed
# path itself was checked above). A user manager needs a runtime directory.
verify_unit() {  # unit-file unpacked-root copy-name [--user]
  local unit=$1 tree=$2 copy=$scratch/units/$3 output
  shift 3
  mkdir -p "$scratch/units" "$scratch/runtime"
  chmod 700 "$scratch/runtime"
  sed "s|=/usr/bin/drvvzt|=$tree/usr/bin/drvvzt|" "$unit" > "$copy"
  if output=$(XDG_RUNTIME_DIR=$scratch/runtime systemd-analyze verify --man=no "$@" "$copy" 2>&1) \
      && [[ -z $output ]]; then
    pass "systemd-analyze verify $(basename "$copy")"
  else
    fail "systemd-analyze verify $(basename "$copy"): $output"
  fi
}
if command -v systemd-analyze >/dev/null; then
  verify_unit "$user_unit" "$window_root" drvvzt.service --user
  # A template is verified through an instance of it.
  verify_unit "$system_unit" "$root" drvvzt@com5.service
else
  note "systemd-analyze is missing; units not verified"
fi

for package in "$deb" "$window_deb"; do
  name=$(field "$package" Package)
  lintian_out=$scratch/lintian-$name.txt
  lintian --no-tag-display-limit "$package" > "$lintian_out" 2>&1 || true
  if grep -q '^E: ' "$lintian_out"; then
    fail "lintian reports errors on $name:"; grep '^E: ' "$lintian_out"
  else
    pass "lintian $name: no errors"
  fi
  grep '^[WI]: ' "$lintian_out" | sed 's/^/package-check: lintian: /' || true
done

echo "package-check: $failures failure(s), $((SECONDS - started)) s"
((failures == 0))
