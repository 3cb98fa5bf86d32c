#!/bin/bash
# A GNOME desktop of a test's own, without a GPU: headless mutter with one 1920 x 1080 virtual
# monitor, PipeWire and WirePlumber, and a session bus of its own (socket DIR/bus) from which
# the desktop portal (xdg-desktop-portal with its GNOME back end and the permission store) is
# started on first use, and started again after it died, as on a desktop.
#
#   gnome_stack.sh DIR [--refuse-remote-desktop]
#
# --refuse-remote-desktop: mutter may not own its remote-desktop name, so the GNOME portal
# lists RemoteDesktop but refuses it (as it does on a compositor that is not mutter).
# Writes DIR/ready once mutter's screen cast answers. Runs until it is sent SIGTERM, then stops
# what it started, the services the bus started included.
#
# Each step of the start waits for its service's own sign, for as long as the service's process
# runs: on a loaded machine mutter alone has taken over 30 s. Its start needs about a second of
# CPU and gets it only in turn with everything else runnable there; so the waiting starts no
# process of its own (each costs tens of milliseconds of CPU on such a machine: a loop that
# asked the bus with dbus-send twenty times a second added half again to the CPU the start
# needs, the longer the start the more). A start still unfinished after STACK_START_BOUND
# seconds (default 120, far beyond that) is taken as hung. A start that fails writes what did
# not come to DIR/failed and stops what it started; DIR/stage names the step under way,
# DIR/timeline when each began, and DIR/mutter.pid mutter's process.
set -u
dir=$1
deny=""
[[ "${2:-}" == --refuse-remote-desktop ]] && deny='<deny own="org.gnome.Mutter.RemoteDesktop"/>'
cd "$dir"
mkdir -p run home cfg
chmod 700 run
cat > bus.conf <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$dir/bus</listen>
  <auth>EXTERNAL</auth>
  <standard_session_servicedirs/>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
    $deny
  </policy>
</busconfig>
EOF
# What the bus hands to the services it starts, too.
export XDG_RUNTIME_DIR=$dir/run XDG_CONFIG_HOME=$dir/cfg HOME=$dir/home
export XDG_DATA_HOME=$dir/home/data XDG_CACHE_HOME=$dir/home/cache
export XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=wayland WAYLAND_DISPLAY=wayland-korvia
export DBUS_SESSION_BUS_ADDRESS=unix:path=$dir/bus
# Settings in memory (no dconf service), no accessibility bus.
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 GTK_A11Y=none
unset DISPLAY

bus_pid=0
children=()
stop() {
  for pid in "${children[@]}"; do kill "$pid" 2>/dev/null; done
  # The services the bus started are its children.
  if ((bus_pid > 0)); then
    for pid in $(pgrep -P "$bus_pid"); do kill "$pid" 2>/dev/null; done
    kill "$bus_pid" 2>/dev/null
  fi
  wait
  exit 0
}
trap stop TERM INT

# A pause of a tenth of a second that starts no process: a read from a pipe nobody writes to.
exec {tick}<> <(:)
pause() { read -r -t 0.1 -u "$tick" || true; }
# The screen-cast name, watched by one process rather than asked for by one started per look;
# appeared: the watcher has seen it (one that failed is started again).
watch_name() {
  gdbus wait --session org.gnome.Mutter.ScreenCast > /dev/null 2>&1 &
  name_watch=$!
  children+=("$name_watch")
}
appeared() {
  kill -0 "$name_watch" 2>/dev/null && return 1
  wait "$name_watch" && return 0
  watch_name
  return 1
}
deadline=$((SECONDS + ${STACK_START_BOUND:-120}))
# wait_for WHAT PID COMMAND...: until COMMAND succeeds; fails when the process PID has ended
# or the start's bound has passed.
wait_for() {
  local what=$1 pid=$2
  shift 2
  echo "$what" > stage
  echo "$(date +%T.%3N) waiting for $what" >> timeline
  until "$@"; do
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "$what did not come: its process ended" > failed
      return 1
    fi
    if ((SECONDS >= deadline)); then
      echo "$what did not come in ${STACK_START_BOUND:-120} s, its process still running" > failed
      return 1
    fi
    pause
  done
}

dbus-daemon --nofork --nosyslog --config-file="$dir/bus.conf" > dbus.log 2>&1 &
bus_pid=$!
wait_for "the session bus" "$bus_pid" test -S bus || stop
mutter --headless --wayland --no-x11 --wayland-display="$WAYLAND_DISPLAY" \
  --virtual-monitor 1920x1080 > mutter.log 2>&1 &
mutter_pid=$!
children+=("$mutter_pid")
echo "$mutter_pid" > mutter.pid
pipewire > pipewire.log 2>&1 &
pipewire_pid=$!
children+=("$pipewire_pid")
wait_for "PipeWire" "$pipewire_pid" test -S run/pipewire-0 || stop
wireplumber > wireplumber.log 2>&1 &
children+=($!)
watch_name
wait_for "mutter's Wayland display (after its renderer)" "$mutter_pid" \
  test -S "run/$WAYLAND_DISPLAY" || stop
wait_for "mutter's screen-cast name" "$mutter_pid" appeared || stop
echo ready > stage
echo "$(date +%T.%3N) ready" >> timeline
touch ready
# Until SIGTERM, which ends the wait at once.
sleep infinity &
sleeper=$!
children+=("$sleeper")
while kill -0 "$sleeper" 2>/dev/null; do wait "$sleeper"; done
stop
