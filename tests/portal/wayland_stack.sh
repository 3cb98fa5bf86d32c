#!/bin/bash
# A Wayland desktop of a test's own: headless sway showing one colour, PipeWire and WirePlumber,
# and the desktop portal with its wlroots back end (whose chooser takes the first output
# without asking), all on the session bus in $DBUS_SESSION_BUS_ADDRESS and in folder DIR.
#
#   wayland_stack.sh DIR COLOUR [USER-ID]
#
# Runs until it is sent SIGTERM, then stops what it started. sway refuses to run as root: given
# a user id, the desktop's services run as that user. The portal itself runs as the caller,
# whose processes it must be able to look into.
set -u
dir=$1
colour=$2
as_service=()
cd "$dir"
mkdir -p run home cfg/sway cfg/xdg-desktop-portal-wlr
chmod 700 run
if [[ -n "${3:-}" ]]; then
  chown -R "$3:$3" run home cfg
  as_service=(setpriv "--reuid=$3" "--regid=$3" --clear-groups)
fi
printf 'output * bg %s solid_color\n' "$colour" > cfg/sway/config
printf '[screencast]\nchooser_type=none\noutput_name=HEADLESS-1\n' \
  > cfg/xdg-desktop-portal-wlr/config
export XDG_RUNTIME_DIR=$dir/run XDG_CONFIG_HOME=$dir/cfg HOME=$dir/home
export XDG_CURRENT_DESKTOP=sway XDG_SESSION_TYPE=wayland
unset DISPLAY WAYLAND_DISPLAY

children=()
stop() {
  for pid in "${children[@]}"; do kill "$pid" 2>/dev/null; done
  wait
  exit 0
}
trap stop TERM INT

has_owner() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q true
}
wait_for() {  # up to 10 s
  for _ in $(seq 200); do "$@" && return 0; sleep 0.05; done
  return 1
}

WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 \
  "${as_service[@]}" sway -c cfg/sway/config > sway.log 2>&1 &
children+=($!)
wait_for test -S run/wayland-1 || { echo "sway did not start" >&2; stop; }
export WAYLAND_DISPLAY=wayland-1
"${as_service[@]}" pipewire > pipewire.log 2>&1 &
children+=($!)
wait_for test -S run/pipewire-0 || { echo "pipewire did not start" >&2; stop; }
"${as_service[@]}" wireplumber > wireplumber.log 2>&1 &
children+=($!)
"${as_service[@]}" /usr/libexec/xdg-desktop-portal-wlr -l INFO > portal-wlr.log 2>&1 &
children+=($!)
# The portal looks for its back end once, as it starts.
wait_for has_owner org.freedesktop.impl.portal.desktop.wlr || { echo "no wlr portal" >&2; stop; }
/usr/libexec/xdg-desktop-portal > portal.log 2>&1 &
children+=($!)
while true; do sleep 1 & wait $!; done
