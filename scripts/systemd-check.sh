#!/usr/bin/env bash
# Installs the Debian packages into a minimal Debian 12 system that boots with
# a real systemd as PID 1 (systemd-nspawn) and checks there what only a running
# systemd shows: the README's installation commands, first the driver's
# package alone as on a headless station PC (and that it brings no Qt), the
# system unit against a pseudo-terminal station and the message-server
# emulator (readiness, restarts after kill -9, the watchdog, a crash loop,
# stopping, a second driver, a USB adapter's device node made after the
# start); then both packages as on a desktop, the user unit and
# drvvzt-autostart; and what apt remove, reinstall, upgrade and purge do with
# running drivers. Prints one line per check with its time; exits 1 when a
# check fails or the container cannot be run at all (it never passes without
# having run).
#
# The tree holds what the driver's package needs, installed, and what the
# window's package needs only in apt's cache, so that both install offline
# and the first one is seen to pull no Qt.
#
#   DRVVZT_DEB          the driver's package (default: the one drvvzt_*.deb
#                       that scripts/package.sh leaves in the top directory)
#   DRVVZT_WINDOW_DEB   the window's package (default: the one
#                       drvvzt-window_*.deb there)
#   DRVVZT_CHECK_CACHE  where the Debian tree is kept between runs (default
#                       /var/cache/drvvzt-systemd-check); a tree is made anew
#                       when the package list changes
#
# The same file runs inside the container as "systemd-check.sh --inside".
set -uo pipefail

# ============================================================================
# Inside the container
# ============================================================================

line=com5                      # the instance the README installs
line_dir=/var/lib/drvvzt/$line
unit=drvvzt@$line.service
run=/run/drvvzt-check          # the station's and the emulator's files
station_link=$run/station
failures=0
failed_checks=()

note() { echo "systemd-check: $*"; }

# wait_until SECONDS COMMAND...: true once COMMAND succeeds, polled every 0.2 s.
wait_until() {
  local limit=$1 deadline
  shift
  deadline=$((SECONDS + limit))
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
}

# check "what" FUNCTION: runs FUNCTION, which explains a failure in $why.
check() {
  local what=$1 started=$SECONDS
  why=""
  if "$2"; then
    printf 'systemd-check: ok   %3d s  %s\n' $((SECONDS - started)) "$what"
  else
    printf 'systemd-check: FAIL %3d s  %s: %s\n' $((SECONDS - started)) "$what" "$why"
    failures=$((failures + 1))
    failed_checks+=("$what")
  fi
}
fail() { why=$*; return 1; }

prop() { systemctl show -p "$2" --value "$1"; }
main_pid() { prop "$unit" MainPID; }
is_active() { [[ $(systemctl is-active "$1") == active ]]; }
# The unit is active with a driver other than the one given.
active_with_new_pid() { local pid; pid=$(main_pid); is_active "$unit" && [[ $pid != 0 && $pid != "$1" ]]; }
gone() { ! kill -0 "$1" 2>/dev/null; }
journal_of() { journalctl -q -o cat --no-pager -u "$1" "${@:2}"; }

# --- the station and the message server --------------------------------------

emulator_events() { grep -c 'mtStationEvent' "$run/emulator.log"; }
events_grow_past() { (($(emulator_events) > $1)); }
emulator_says() { echo "$1" >> "$run/emulator.commands"; }
station_slave() { readlink -f "$station_link"; }

start_station_and_server() {
  mkdir -p "$run"
  : > "$run/emulator.commands"
  # Commands appended to emulator.commands reach the emulator's standard input.
  # In the container's own network namespace the default port 12543 is free.
  systemd-run -q --unit=check-emulator -p StandardOutput=file:$run/emulator.log \
    sh -c "exec tail -f $run/emulator.commands | exec message_server_emulator" \
    || return 1
  systemd-run -q --unit=check-station -p StandardOutput=file:$run/station.log \
    station_simulator --pty --link "$station_link" --count 0 --rate 5 --object-step 1 \
    || return 1
  wait_until 10 test -L "$station_link" || return 1
  # A station's line as udev hands it out: group dialout, mode 0660.
  chgrp dialout "$(station_slave)" && chmod 0660 "$(station_slave)"
}

# A killed driver leaves the exclusive-use flag (TIOCEXCL) on the line: a real
# port drops it at its last close, a pseudo-terminal keeps it while the other
# end is open, and the next driver would find the line busy. Root may still
# open it and clear the flag (TIOCNXCL).
clear_exclusive_use() {
  perl -e 'use Fcntl; sysopen(my $f, $ARGV[0], O_RDWR | O_NOCTTY | O_NONBLOCK) or die "$ARGV[0]: $!\n";
           ioctl($f, 0x540D, 0) or die "ioctl(TIOCNXCL) $ARGV[0]: $!\n"' "$(station_slave)"
}

# A check that failed may leave the unit failed; the next one starts it anew.
ensure_running() {
  is_active "$unit" && return 0
  note "$unit is $(systemctl is-active "$unit"); started again for the next check"
  systemctl reset-failed "$unit"
  clear_exclusive_use
  systemctl start "$unit" && wait_until 10 is_active "$unit"
}

# kill_and_wait_restart SIGNAL SECONDS: the unit's driver gets SIGNAL and must
# be gone within SECONDS and replaced by a new one that is ready (active).
kill_and_wait_restart() {
  local signal=$1 limit=$2 old
  old=$(main_pid)
  [[ $old != 0 ]] || fail "no driver runs" || return 1
  kill -s "$signal" "$old" || fail "kill -s $signal $old failed" || return 1
  wait_until "$limit" gone "$old" || fail "driver $old still there after $limit s" || return 1
  clear_exclusive_use || fail "could not clear the line's exclusive-use flag" || return 1
  wait_until 30 active_with_new_pid "$old" \
    || fail "not restarted: $(systemctl is-active "$unit"), $(prop "$unit" Result); $(journal_of "$unit" -n 5 | tr '\n' '|')" \
    || return 1
}

# --- the checks ---------------------------------------------------------------

qt_packages() { dpkg-query -W -f '${db:Status-Abbrev} ${Package}\n' | awk '$1 == "ii" && $2 ~ /qt/ { print $2 }'; }
check_install() {
  cp /srv/drvvzt-check/drvvzt_*.deb /srv/drvvzt-check/drvvzt-window_*.deb /root/ \
    || fail "no packages given" || return 1
  (cd /root && apt-get install -y -q ./drvvzt_*.deb > /root/install.log 2>&1) \
    || fail "apt install: $(tail -5 /root/install.log)" || return 1
  id -nG drvvzt | grep -qw dialout || fail "the account drvvzt is not in dialout" || return 1
  [[ -z $(qt_packages) ]] || fail "Qt installed with the driver's package: $(qt_packages | tr '\n' ' ')"
}

# The README's command for a desktop, on top of the driver's package.
check_install_window() {
  (cd /root && apt-get install -y -q ./drvvzt_*.deb ./drvvzt-window_*.deb > /root/install-window.log 2>&1) \
    || fail "apt install: $(tail -5 /root/install-window.log)" || return 1
  [[ -x /usr/bin/drvvzt-window && -n $(qt_packages) ]] || fail "drvvzt-window or Qt not installed"
}

# The README's commands for a headless station, run as written. "editor" is
# the operator's edit: the example's ComPort becomes the simulated line.
readme_block() {
  awk '/^```sh$/ { block = ""; inside = 1; next }
       /^```$/ && inside { if (block ~ /systemctl enable --now drvvzt@com5/) { printf "%s", block; exit } inside = 0 }
       inside { block = block $0 "\n" }' /srv/drvvzt-check/README.md
}
run_readme() {
  local block
  block=$(readme_block)
  [[ -n $block ]] || fail "no README block with 'systemctl enable --now drvvzt@com5'" || return 1
  cat > /usr/local/bin/editor <<EOF
#!/bin/sh
sed -i -e 's/^ComPort=.*/ComPort=COM5/' -e 's|^\[ComPorts\]|[ComPorts]\nCOM5=$station_link|' "\$1"
EOF
  chmod +x /usr/local/bin/editor
  # drvvzt-status reads the status file, which the driver writes before it
  # tells systemd it is ready, so it shows this run at once: a station that
  # has sent nothing yet (WARNING). A person typing the next command finds
  # the first packets taken a moment later, a script does not; so it waits as
  # a person would, up to 10 s, for this run's station to be alive, and then
  # the real check says what it finds.
  cat > /usr/local/bin/drvvzt-status <<'EOF'
#!/bin/bash
for dir in "$@"; do
  for _ in $(seq 100); do
    pid=$(sed -n 's/^pid=//p' "$dir/drvvzt.status" 2>/dev/null) || true
    [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null && grep -qx 'station.alive=1' "$dir/drvvzt.status" && break
    sleep 0.1
  done
done
exec /usr/bin/drvvzt-status "$@"
EOF
  chmod +x /usr/local/bin/drvvzt-status
  (cd /root && bash -e -c "$block") > /root/readme.log 2>&1 \
    || fail "the README's commands failed: $(tail -8 /root/readme.log | tr '\n' '|')" || return 1
}
readme_gives_working_driver() {
  local before
  run_readme || return 1
  [[ $(prop "$unit" Type) == notify ]] && is_active "$unit" \
    || fail "$unit is $(systemctl is-active "$unit") after READY=1 was due" || return 1
  before=$(emulator_events)
  wait_until 20 events_grow_past "$before" \
    || fail "no events reach the emulator; $(journal_of "$unit" -n 5 | tr '\n' '|')" || return 1
}
# Run again where the directory belongs to drvvzt already: a drvvzt.ini that
# the driver cannot read would leave it on its defaults (no port, status WARNING).
readme_again_gives_working_driver() {
  systemctl stop "$unit"
  readme_gives_working_driver && grep -q '^station.open=1$' "$line_dir/drvvzt.status" && return 0
  [[ -n $why ]] || why="the driver did not take its drvvzt.ini"
  why="$why; $(ls -l "$line_dir/drvvzt.ini")"
  # Mended by hand, so that the checks after this one find a working driver.
  chown drvvzt:drvvzt "$line_dir/drvvzt.ini"
  systemctl restart "$unit"
  return 1
}

restarted_after_kill9() {
  local before
  kill_and_wait_restart KILL 10 || return 1
  before=$(emulator_events)
  wait_until 20 events_grow_past "$before" || fail "no events after the restart"
}

restarted_by_watchdog() {
  local since
  since=$(date '+%Y-%m-%d %H:%M:%S')
  kill_and_wait_restart STOP 60 || return 1
  journal_of "$unit" --since "$since" | grep -q 'Watchdog timeout' \
    || fail "restarted, but not for the watchdog: $(journal_of "$unit" --since "$since" -n 5 | tr '\n' '|')"
}

restarted_after_six_quick_kills() {
  local n
  for n in 1 2 3 4 5 6; do
    kill_and_wait_restart KILL 10 || { why="kill $n: $why"; return 1; }
  done
}

# A second driver in the directory of a running one touches nothing and exits
# 3, by hand or as a unit; the unit is not restarted.
second_driver_exits_3() {
  local pid status
  pid=$(main_pid)
  is_active "$unit" || fail "$unit does not run" || return 1
  timeout 20 runuser -u drvvzt -- sh -c "cd $line_dir && exec /usr/bin/drvvzt" > /root/second.log 2>&1
  status=$?
  ((status == 3)) || fail "by hand: exit status $status: $(tr '\n' '|' < /root/second.log)" || return 1
  [[ $(main_pid) == "$pid" ]] && is_active "$unit" || fail "the running driver was disturbed" || return 1

  mkdir -p /etc/systemd/system/drvvzt@second.service.d
  printf '[Service]\nWorkingDirectory=%s\nReadWritePaths=%s\n' "$line_dir" "$line_dir" \
    > /etc/systemd/system/drvvzt@second.service.d/same-directory.conf
  systemctl daemon-reload
  if systemctl start drvvzt@second.service 2>/dev/null; then
    fail "drvvzt@second started"
    return 1
  fi
  sleep 5   # longer than RestartSec=: a restart would have come by now
  status=$(prop drvvzt@second.service ExecMainStatus)
  local restarts
  restarts=$(prop drvvzt@second.service NRestarts)
  systemctl reset-failed drvvzt@second.service 2>/dev/null
  rm -r /etc/systemd/system/drvvzt@second.service.d
  systemctl daemon-reload
  [[ $status == 3 && $restarts == 0 ]] \
    || fail "as a unit: exit status $status, $restarts restart(s)"
}

# The adapter's kernel driver is loaded when the adapter is plugged in, after
# the unit started; the device rules must let the driver open it all the same.
# Without a device behind the node the open fails, with ENXIO, never EPERM.
# open_in_cgroup CGROUP NODE: what a process of CGROUP meets when it opens
# NODE: "opened" or the system's error text. Joining the unit's cgroup puts the
# probe under the unit's device filter.
open_in_cgroup() {
  perl -e 'open(my $p, ">>", "$ARGV[0]/cgroup.procs") or die "joining $ARGV[0]: $!\n";
           print $p "$$\n"; close($p) or die "joining $ARGV[0]: $!\n";
           use Fcntl; sysopen(my $f, $ARGV[1], O_RDWR | O_NOCTTY | O_NONBLOCK)
             and print("opened\n"), exit; print "$!\n"' "$1" "$2" 2>&1
}

# The adapter's kernel driver is loaded when the adapter is plugged in, after
# the unit started; the device rules must let the driver open it all the same.
# Without a device behind the node the open fails, with ENXIO, never EPERM.
usb_node_made_after_start_opens() {
  local dir=/var/lib/drvvzt/usbline probe_unit=drvvzt@usbline.service cgroup result node
  grep -qw ttyUSB /proc/devices && note "ttyUSB is registered on this kernel: the check proves less"
  install -d -o drvvzt -g drvvzt "$dir"
  printf '[main]\nComPort=COM9\nSendT8=0\n[ComPorts]\nCOM9=/dev/ttyUSB7\n' > "$dir/drvvzt.ini"
  chown drvvzt:drvvzt "$dir/drvvzt.ini"
  rm -f /dev/ttyUSB7 /dev/ttyACM3 /dev/drvvzt-check-tun
  systemctl start "$probe_unit" || fail "$probe_unit did not start" || return 1
  cgroup=/sys/fs/cgroup$(prop "$probe_unit" ControlGroup)
  # Unless systemd filters devices at all (it needs the bpf system call), the
  # check below would pass for nothing: a device outside the allowed ones
  # (the tun device, 10:200) must be refused.
  mknod -m 0666 /dev/drvvzt-check-tun c 10 200 || fail "mknod failed" || return 1
  result=$(open_in_cgroup "$cgroup" /dev/drvvzt-check-tun)
  rm -f /dev/drvvzt-check-tun
  [[ $result == "Operation not permitted" ]] \
    || fail "the unit's device filter is not in force: a tun device gives '$result'" || return 1
  mknod -m 0660 /dev/ttyUSB7 c 188 7 && mknod -m 0660 /dev/ttyACM3 c 166 3 \
    && chgrp dialout /dev/ttyUSB7 /dev/ttyACM3 || fail "mknod failed" || return 1
  for node in /dev/ttyUSB7 /dev/ttyACM3; do
    result=$(open_in_cgroup "$cgroup" "$node")
    [[ $result == "Operation not permitted" || $result == *joining* ]] \
      && { fail "$node in $probe_unit: $result"; break; }
    note "$node, made after the start, opened in $probe_unit: $result"
  done
  # The driver's own word, from a start with the node in place.
  local run_id
  systemctl restart "$probe_unit"
  run_id=$(prop "$probe_unit" InvocationID)
  wait_until 10 eval "journalctl -q -o cat _SYSTEMD_INVOCATION_ID=$run_id | grep -q 'cannot be opened'"
  result=$(journalctl -q -o cat "_SYSTEMD_INVOCATION_ID=$run_id" | grep 'cannot be opened')
  systemctl stop "$probe_unit"
  rm -f /dev/ttyUSB7 /dev/ttyACM3
  [[ -z $why ]] || return 1
  [[ -n $result && $result != *"Operation not permitted"* ]] || fail "the driver says: ${result:-nothing}" || return 1
  note "the driver says: $result"
}

# --- the operator's session ---------------------------------------------------

operator_uid=""
as_operator() {
  runuser -u operator1 -- env -i PATH=/usr/bin:/bin HOME=/home/operator1 \
    XDG_RUNTIME_DIR=/run/user/$operator_uid \
    DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/$operator_uid/bus "$@"
}
user_unit_active() { [[ $(as_operator systemctl --user is-active drvvzt.service) == active ]]; }
user_manager_up() {
  local state
  state=$(as_operator systemctl --user is-system-running 2>/dev/null)
  [[ $state == running || $state == degraded ]]
}
# The pids of either driver program (the user unit and drvvzt-session run
# drvvzt-window); pgrep's options before. One pattern each: pgrep takes no
# pattern longer than a process name.
driver_pids() { pgrep "$@" -x drvvzt; pgrep "$@" -x drvvzt-window; }
drivers_of() { driver_pids -u "$1" | wc -l; }

# A lingering account has a user manager but no graphical session, as with a
# desktop that does not start graphical-session.target: what starts the driver
# there is the autostart entry, and status must say whether a driver runs.
autostart_where_no_graphical_session() {
  local out entry exec pid
  useradd -m -G dialout operator1 && operator_uid=$(id -u operator1) || fail "useradd" || return 1
  loginctl enable-linger operator1
  wait_until 20 user_manager_up || fail "no user manager for operator1" || return 1
  as_operator drvvzt-autostart enable > /root/autostart.log 2>&1 \
    || fail "enable: $(tr '\n' '|' < /root/autostart.log)" || return 1
  wait_until 15 user_unit_active || fail "enable did not start the user unit" || return 1
  pid=$(as_operator systemctl --user show -p MainPID --value drvvzt.service)
  out=$(as_operator drvvzt-autostart status) && [[ $out == *"running: driver pid $pid "* ]] \
    || fail "status with the driver running: $out" || return 1
  [[ $(readlink "/proc/$pid/exe") == /usr/bin/drvvzt-window ]] \
    || fail "the user unit runs $(readlink "/proc/$pid/exe")" || return 1
  as_operator systemctl --user stop drvvzt.service
  out=$(as_operator drvvzt-autostart status)
  [[ $? == 3 && $out == *"not running"* ]] || fail "status with the unit stopped: $out" || return 1

  # The login, as the desktop does it: every autostart entry's Exec, twice.
  entry=/home/operator1/.config/autostart/drvvzt.desktop
  [[ -f $entry ]] || fail "no autostart entry $entry" || return 1
  exec=$(sed -n 's/^Exec=//p' "$entry")
  as_operator sh -c "$exec" || fail "the entry's '$exec' failed" || return 1
  wait_until 15 user_unit_active || fail "the entry did not start the unit" || return 1
  pid=$(as_operator systemctl --user show -p MainPID --value drvvzt.service)
  as_operator sh -c "$exec" || fail "the entry's '$exec' failed the second time" || return 1
  [[ $(as_operator systemctl --user show -p MainPID --value drvvzt.service) == "$pid" \
     && $(drivers_of operator1) == 1 ]] || fail "a second login gave $(drivers_of operator1) drivers" || return 1

  as_operator drvvzt-autostart disable > /root/autostart-disable.log 2>&1 \
    || fail "disable: $(tr '\n' '|' < /root/autostart-disable.log)" || return 1
  wait_until 10 eval '(($(drivers_of operator1) == 0))' || fail "disable left the driver running" || return 1
  [[ ! -e $entry ]] || fail "disable left $entry"
}

# Without a user manager the entry starts the driver itself; a second start
# finds the directory taken and leaves, so one driver stays.
autostart_without_user_manager() {
  local exec out
  useradd -m -G dialout operator2 || fail "useradd" || return 1
  as_op2() { runuser -u operator2 -- env -i PATH=/usr/bin:/bin HOME=/home/operator2 "$@"; }
  as_op2 drvvzt-autostart enable > /root/autostart2.log 2>&1 \
    || fail "enable: $(tr '\n' '|' < /root/autostart2.log)" || return 1
  exec=$(sed -n 's/^Exec=//p' /home/operator2/.config/autostart/drvvzt.desktop)
  as_op2 sh -c "$exec" > /root/operator2.log 2>&1 &
  wait_until 15 eval 'as_op2 drvvzt-autostart status >/dev/null' \
    || fail "no driver after the entry's '$exec': $(tr '\n' '|' < /root/operator2.log)" || return 1
  as_op2 sh -c "$exec" >> /root/operator2.log 2>&1
  local status=$?
  out=$(as_op2 drvvzt-autostart status)
  ((status == 3)) && [[ $(drivers_of operator2) == 1 \
                        && $out == *"running: driver pid $(pgrep -u operator2 -x drvvzt-window) "* ]] \
    || fail "second start exit $status, $(drivers_of operator2) drivers, status: $out" || return 1
  kill -TERM "$(pgrep -u operator2 -x drvvzt-window)"
  wait_until 15 eval '(($(drivers_of operator2) == 0))' || fail "the driver did not stop on SIGTERM"
}

# As the README says for a lingering account without a desktop: the unit
# wanted by default.target starts with the user manager at boot.
user_unit_for_lingering_account() {
  as_operator systemctl --user add-wants default.target drvvzt.service 2>/dev/null \
    || fail "add-wants failed" || return 1
  systemctl restart "user@$operator_uid.service"
  wait_until 20 user_unit_active || fail "the user unit did not start with the user manager" || return 1
}

# --- stopping, accounting -------------------------------------------------------

objects_in() { grep -o 'object=[0-9]*' | sort -u; }
# Everything the station saw acknowledged reached the emulator or waits in a
# spool file; what the server did not answer is in a spool file after the stop.
stop_spools_and_nothing_is_lost() {
  local unanswered summary acknowledged unexpected kept missing
  emulator_says "policy silent"
  # The link sends no further event while its messages go unanswered: the
  # station's events from then on are spooled. Silence shows on whatever it
  # sends next (a poll, an event).
  wait_until 15 eval 'grep -q -- "-> (no frame)" $run/emulator.log' \
    || fail "the emulator did not go silent" || return 1
  wait_until 15 eval '[[ -n $(ls "$line_dir/spool/" 2>/dev/null) ]]' \
    || fail "no event spooled while the emulator is silent" || return 1
  systemctl kill -s INT check-station.service
  wait_until 10 eval '! systemctl -q is-active check-station.service'
  systemctl stop "$unit"
  [[ $(prop "$unit" Result) == success && $(prop "$unit" ExecMainStatus) == 0 ]] \
    || fail "stop: result $(prop "$unit" Result), exit status $(prop "$unit" ExecMainStatus)" || return 1

  spool_inspector "$line_dir/spool/" > /root/spool.txt 2>&1
  [[ -d $line_dir/rescue ]] && spool_inspector "$line_dir/rescue/" >> /root/spool.txt 2>&1
  unanswered=$(grep 'mtStationEvent.*(no frame)' "$run/emulator.log" | objects_in)
  missing=$(comm -23 <(echo "$unanswered") <(objects_in < /root/spool.txt))
  [[ -z $missing ]] || fail "unanswered events not spooled: $(echo $missing)" || return 1

  summary=$(grep '^sent ' "$run/station.log")
  acknowledged=$(sed -n 's/.*acknowledged \([0-9]*\),.*/\1/p' <<< "$summary")
  unexpected=$(sed -n 's/.*unexpected \([0-9]*\),.*/\1/p' <<< "$summary")
  kept=$(cat "$run/emulator.log" /root/spool.txt | objects_in | wc -l)
  [[ -n $acknowledged ]] || fail "no station summary" || return 1
  ((kept >= acknowledged + unexpected)) \
    || fail "$((acknowledged + unexpected)) acknowledged, only $kept at the emulator or in spool files" || return 1
  note "station: ${summary%%; latency*}"
  note "$kept distinct events at the emulator or in spool files, $(grep -c 'object=' /root/spool.txt) spool files"
  emulator_says "policy accept"
}

# --- the package's maintainer scripts -----------------------------------------

drvvzt_running() { [[ -n $(driver_pids) ]]; }
upgrade_restarts_instances() {
  local old
  systemctl start "$unit" && wait_until 10 is_active "$unit" || fail "$unit does not start" || return 1
  old=$(main_pid)
  (cd /root && apt-get install -y -q --reinstall ./drvvzt_*.deb > /root/reinstall.log 2>&1) \
    || fail "reinstall: $(tail -3 /root/reinstall.log)" || return 1
  wait_until 15 active_with_new_pid "$old" || fail "the driver was not restarted by the upgrade" || return 1
  [[ $(readlink "/proc/$(main_pid)/exe") == /usr/bin/drvvzt ]] || fail "runs $(readlink "/proc/$(main_pid)/exe")"
}
remove_stops_every_driver() {
  local left
  drvvzt_running || fail "no driver runs before the removal" || return 1
  apt-get remove -y -q drvvzt > /root/remove.log 2>&1 || fail "apt remove: $(tail -3 /root/remove.log)" || return 1
  if ! wait_until 10 eval '! drvvzt_running'; then
    left=$(for pid in $(driver_pids); do echo "$pid:$(readlink /proc/$pid/exe)"; done)
    fail "still running after apt remove: $(echo $left)"; return 1
  fi
  [[ ! -e /usr/bin/drvvzt-window ]] || fail "drvvzt-window stayed installed without drvvzt"
}
reinstall_after_remove_restarts_enabled() {
  (cd /root && apt-get install -y -q ./drvvzt_*.deb > /root/install2.log 2>&1) \
    || fail "apt install: $(tail -3 /root/install2.log)" || return 1
  wait_until 15 is_active "$unit" || fail "the enabled $unit did not come back"
}
purge_keeps_spool_and_forgets_links() {
  apt-get purge -y -q drvvzt > /root/purge.log 2>&1 || fail "apt purge: $(tail -3 /root/purge.log)" || return 1
  grep -q '/var/lib/drvvzt is kept' /root/purge.log || fail "purge does not say that /var/lib/drvvzt is kept" || return 1
  [[ -f $line_dir/drvvzt.ini && -d $line_dir/spool ]] || fail "purge removed $line_dir" || return 1
  (cd /root && apt-get install -y -q ./drvvzt_*.deb > /root/install3.log 2>&1) \
    || fail "apt install: $(tail -3 /root/install3.log)" || return 1
  [[ $(systemctl is-enabled "$unit" 2>&1) == disabled ]] \
    || fail "after purge and install, $unit is $(systemctl is-enabled "$unit" 2>&1)" || return 1
  ! drvvzt_running || fail "a driver runs after purge and install"
}

inside() {
  export LANG=C.UTF-8
  check "apt install ./drvvzt_*.deb, offline: no Qt comes with it" check_install
  ((failures == 0)) || { journalctl -q --no-pager -n 30; return 1; }
  start_station_and_server || { note "the station or the emulator did not start"; return 1; }
  check "README's commands give a working driver: active after READY=1, events at the emulator" \
    readme_gives_working_driver
  ((failures == 0)) || return 1
  check "README's commands again, the directory already the driver's: drvvzt.ini read" \
    readme_again_gives_working_driver
  check "kill -9: restarted, events flow again" restarted_after_kill9
  ensure_running
  check "kill -STOP: the watchdog restarts it (WatchdogSec=30)" restarted_by_watchdog
  ensure_running
  check "six quick kill -9 in a row: still restarted" restarted_after_six_quick_kills
  ensure_running
  check "a second driver in the same directory exits 3, as a unit not restarted" second_driver_exits_3
  ensure_running
  check "a ttyUSB/ttyACM node made after the start: no EPERM" usb_node_made_after_start_opens
  check "systemctl stop spools what was queued, exits 0; nothing acknowledged lost" \
    stop_spools_and_nothing_is_lost
  check "apt install ./drvvzt_*.deb ./drvvzt-window_*.deb, offline, on top" check_install_window
  check "user manager without graphical-session.target: autostart entry starts one driver, status true" \
    autostart_where_no_graphical_session
  check "no user manager: the autostart entry starts the driver itself, once" autostart_without_user_manager
  check "lingering account: user unit wanted by default.target starts at boot" user_unit_for_lingering_account
  check "upgrade (apt install --reinstall): running instances restarted on the new program" \
    upgrade_restarts_instances
  check "apt remove stops the instances and the user units" remove_stops_every_driver
  check "install after remove: the enabled instance runs again" reinstall_after_remove_restarts_enabled
  check "apt purge keeps /var/lib/drvvzt and says so; install after purge: nothing enabled" \
    purge_keeps_spool_and_forgets_links
  if ((failures)); then
    note "failed: ${failed_checks[*]}"
    note "journal of the failures' units:"
    journalctl -q --no-pager -o short-monotonic -u 'drvvzt@*' -n 40
    return 1
  fi
}

if [[ ${1:-} == --inside ]]; then
  inside
  exit
fi

# ============================================================================
# On the host
# ============================================================================

set -e
self=$(realpath "$0")
cd "$(dirname "$self")/.."
started=$SECONDS
die() { echo "systemd-check: FAIL: $*" >&2; exit 1; }
step() { printf 'systemd-check: %-58s %3d s\n' "$1" $((SECONDS - started)); }

[[ $(id -u) == 0 ]] || die "must run as root (it boots a container)"
needed=(mmdebstrap systemd-container)
missing=()
for p in "${needed[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "systemd-check: installing ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null \
    || { apt-get update -q >/dev/null && DEBIAN_FRONTEND=noninteractive \
         apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null; } \
    || die "cannot install ${missing[*]}"
fi

# find_deb NAME VARIABLE: the package the variable names, else the one
# NAME_*.deb in the top directory.
find_deb() {
  local name=$1 variable=$2 found
  if [[ -n ${!variable:-} ]]; then
    [[ -f ${!variable} ]] || die "$variable names no file: ${!variable}"
    found=${!variable}
  else
    local debs=("${name}"_*.deb)
    [[ -f ${debs[0]} ]] || die "no ${name}_*.deb in $(pwd): build it with scripts/package.sh"
    ((${#debs[@]} == 1)) || die "more than one ${name}_*.deb in $(pwd): ${debs[*]}"
    found=${debs[0]}
  fi
  realpath "$found"
}
deb=$(find_deb drvvzt DRVVZT_DEB)
window_deb=$(find_deb drvvzt-window DRVVZT_WINDOW_DEB)

# --- the cgroup2 directory of the container ----------------------------------
# The container's systemd needs a cgroup2 hierarchy of its own. On a host with
# the hybrid layout (cgroup v1 controllers, cgroup2 at /sys/fs/cgroup/unified)
# systemd-nspawn gives it one when it runs in a cgroup2 directory of its own,
# with SYSTEMD_NSPAWN_UNIFIED_HIERARCHY=1; a fresh subdirectory of the one this
# script runs in is that.
cgroup2_root=$(findmnt -n -t cgroup2 -o TARGET | head -1)
[[ -n $cgroup2_root ]] || die "no cgroup2 hierarchy is mounted on this machine, so the container's systemd cannot run"
own_cgroup=$(sed -n 's/^0::\(.*\)/\1/p' /proc/self/cgroup)
container_cgroup=${cgroup2_root}${own_cgroup%/}/drvvzt-systemd-check.$$
mkdir "$container_cgroup" 2>/dev/null || die "cannot make the cgroup2 directory $container_cgroup: $(mkdir "$container_cgroup" 2>&1)"

scratch=$(mktemp -d /tmp/drvvzt-systemd-check.XXXXXX)
nspawn_pid=""
cleanup() {
  set +e
  if [[ -n $nspawn_pid ]] && kill -0 "$nspawn_pid" 2>/dev/null; then
    kill -TERM "$nspawn_pid" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$nspawn_pid" 2>/dev/null || break; sleep 0.2; done
    kill -KILL "$nspawn_pid" 2>/dev/null || true
    wait "$nspawn_pid" 2>/dev/null || true
  fi
  # The container's cgroups empty as its last processes are reaped.
  for _ in $(seq 25); do
    [[ -d $container_cgroup ]] || break
    find "$container_cgroup" -depth -type d -exec rmdir {} + 2>/dev/null
    sleep 0.2
  done
  [[ -d $container_cgroup ]] && echo "systemd-check: could not remove $container_cgroup" >&2
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# --- the Debian tree ------------------------------------------------------------
# systemd with a bus and logind (for user managers), what the driver's package
# depends on (so that "apt install ./drvvzt_*.deb" works offline inside), and
# procps. What only the window's package needs (Qt) is downloaded into apt's
# cache, with the package lists kept, so that installing it later works
# offline too, and the driver's package alone is seen to bring none of it.
depends_of() { dpkg-deb -f "$1" Depends | tr ',' '\n' | sed 's/[(|].*//; s/ //g' | grep -v '^$'; }
packages=$(printf '%s\n' systemd systemd-sysv dbus dbus-user-session libpam-systemd procps \
  $(depends_of "$deb") | sort -u | paste -sd, -)
window_packages=$(depends_of "$window_deb" | grep -vx drvvzt \
  | grep -vxF -f <(tr ',' '\n' <<< "$packages") | sort -u | paste -sd' ' -)
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[[ $codename == bookworm ]] || note_host="(host is ${codename:-unknown}, the tree is bookworm)"
# The tree comes from the archive this machine's apt uses.
sources=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' 'Identifier: Packages' \
  2>/dev/null | awk '$2 ~ /^bookworm(-updates|-security)?$/ && $3 == "main" { print "deb " $1 " " $2 " main" }' \
  | sort -u)
if [[ -z $sources ]]; then
  apt-get update -q >/dev/null || true
  sources=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' 'Identifier: Packages' \
    2>/dev/null | awk '$2 ~ /^bookworm(-updates|-security)?$/ && $3 == "main" { print "deb " $1 " " $2 " main" }' \
    | sort -u)
fi
[[ -n $sources ]] || die "this machine's apt has no bookworm main archive to make the tree from"

cache=${DRVVZT_CHECK_CACHE:-/var/cache/drvvzt-systemd-check}
mkdir -p "$cache"
key=$(printf 'variant=apt\n%s\ncached with recommends %s\n%s\n' "$packages" "$window_packages" "$sources" \
  | sha256sum | cut -c1-16)
tree=$cache/tree-$key
exec 9> "$cache/lock"
flock -s 9
if [[ ! -d $tree ]]; then
  flock -x 9
  if [[ ! -d $tree ]]; then
    echo "systemd-check: making the Debian 12 tree (cache $tree)"
    rm -rf "$tree.new"
    mapfile -t source_lines <<< "$sources"
    mmdebstrap --quiet --variant=apt --mode=root --include="$packages" --skip=cleanup/apt \
      --customize-hook="chroot \"\$1\" env DEBIAN_FRONTEND=noninteractive apt-get install -q -y --download-only -o APT::Install-Recommends=true $window_packages" \
      bookworm "$tree.new" "${source_lines[@]}" > "$scratch/mmdebstrap.log" 2>&1 \
      || { tail -20 "$scratch/mmdebstrap.log"; die "mmdebstrap failed"; }
    mv "$tree.new" "$tree"
    # Trees of other package lists are not used any more.
    for old in "$cache"/tree-*; do [[ $old == "$tree" ]] || rm -rf "$old"; done
    step "tree made"
  fi
  flock -s 9
else
  step "tree from the cache ($tree)"
fi

# --- boot -------------------------------------------------------------------------
mkdir -p "$scratch/share"
# Under their proper names: the README installs them as ./drvvzt_*.deb and
# ./drvvzt-window_*.deb.
for package in "$deb" "$window_deb"; do
  cp "$package" "$scratch/share/$(dpkg-deb -f "$package" Package)_$(dpkg-deb -f "$package" Version)_$(dpkg-deb -f "$package" Architecture).deb"
done
cp README.md "$self" "$scratch/share/"
(
  echo "$BASHPID" > "$container_cgroup/cgroup.procs" || exit 97
  # bpf: systemd inside filters devices with BPF programs; without the system
  # call it would silently ignore DevicePolicy= and DeviceAllow=.
  # --volatile=overlay: the tree stays as cached, every change is in memory.
  exec env SYSTEMD_NSPAWN_UNIFIED_HIERARCHY=1 systemd-nspawn --quiet --register=no --keep-unit \
    --boot --system-call-filter=bpf --private-network --volatile=overlay \
    --directory="$tree" --machine="drvvzt-check-$$" --console=pipe \
    --bind-ro="$scratch/share:/srv/drvvzt-check"
) < /dev/null > "$scratch/nspawn.log" 2>&1 &
nspawn_pid=$!

leader=""
container_init() {
  local child
  for child in $(pgrep -P "$nspawn_pid"); do
    [[ $(cat "/proc/$child/comm" 2>/dev/null) == systemd ]] && { leader=$child; return 0; }
  done
  return 1
}
for _ in $(seq 300); do
  kill -0 "$nspawn_pid" 2>/dev/null || { cat "$scratch/nspawn.log"; die "systemd-nspawn exited at start"; }
  container_init && break
  sleep 0.2
done
[[ -n $leader ]] || { cat "$scratch/nspawn.log"; die "the container's systemd did not start"; }
inside_run() {
  nsenter --target "$leader" --all env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LANG=C.UTF-8 "$@"
}
state=""
for _ in $(seq 120); do
  state=$(inside_run timeout 2 systemctl is-system-running --wait 2>/dev/null) || true
  [[ $state == running || $state == degraded ]] && break
  sleep 0.5
done
case $state in
  running) ;;
  degraded) echo "systemd-check: booted degraded: $(inside_run systemctl --failed --no-legend --plain | tr '\n' ' ')" ;;
  *) inside_run journalctl -q --no-pager -n 40 || true; die "the container did not boot (state '${state}')" ;;
esac
step "booted: systemd $(inside_run systemctl --version | awk 'NR == 1 { print $2 }') as PID 1 ${note_host:-}"

set +e
inside_run timeout 540 bash /srv/drvvzt-check/systemd-check.sh --inside
status=$?
set -e
((status == 124)) && echo "systemd-check: FAIL: the checks took longer than 540 s"

inside_run systemctl poweroff --no-block >/dev/null 2>&1 || true
for _ in $(seq 150); do kill -0 "$nspawn_pid" 2>/dev/null || break; sleep 0.2; done
step "container stopped"
((status == 0)) || die "a check failed"
echo "systemd-check: all checks passed in $((SECONDS - started)) s"
