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

has_owner() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q true
}
wait_for() {  # up to 30 s: mutter starts in a few seconds on a loaded machine
  for _ in $(seq 600); do "$@" && return 0; sleep 0.05; done
  return 1
}

dbus-daemon --nofork --nosyslog --config-file="$dir/bus.conf" > dbus.log 2>&1 &
bus_pid=$!
wait_for test -S bus || { echo "dbus-daemon did not start" >&2; stop; }
mutter --headless --wayland --no-x11 --wayland-display="$WAYLAND_DISPLAY" \
  --virtual-monitor 1920x1080 > mutter.log 2>&1 &
children+=($!)
pipewire > pipewire.log 2>&1 &
children+=($!)
wait_for test -S run/pipewire-0 || { echo "pipewire did not start" >&2; stop; }
wireplumber > wireplumber.log 2>&1 &
children+=($!)
wait_for has_owner org.gnome.Mutter.ScreenCast || { echo "mutter did not start" >&2; stop; }
touch ready
while true; do sleep 1 & wait $!; done
