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
#
# Each step waits for its service's sign for as long as the service's process runs (a loaded
# machine starts them late), starting no process while it waits; a start still unfinished
# after STACK_START_BOUND seconds (default 120) is taken as hung. A start that fails writes what
# did not come to DIR/failed and stops.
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

# A pause of a tenth of a second that starts no process: a read from a pipe nobody writes to.
exec {tick}<> <(:)
pause() { read -r -t 0.1 -u "$tick" || true; }
deadline=$((SECONDS + ${STACK_START_BOUND:-120}))
# wait_for WHAT PID COMMAND...: until COMMAND succeeds; fails when the process PID has ended
# or the start's bound has passed.
wait_for() {
  local what=$1 pid=$2
  shift 2
  until "$@"; do
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "$what did not come: its process ended" | tee failed >&2
      return 1
    fi
    if ((SECONDS >= deadline)); then
      echo "$what did not come in ${STACK_START_BOUND:-120} s" | tee failed >&2
      return 1
    fi
    pause
  done
}
# A bus name, watched by one process rather than asked for by one started per look; appeared:
# the watcher has seen it (one that failed is started again).
watch_name() {
  gdbus wait --session "$1" > /dev/null 2>&1 &
  name_watch=$!
  children+=("$name_watch")
}
appeared() {
  kill -0 "$name_watch" 2>/dev/null && return 1
  wait "$name_watch" && return 0
  watch_name "$1"
  return 1
}

WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 \
  "${as_service[@]}" sway -c cfg/sway/config > sway.log 2>&1 &
children+=($!)
wait_for "sway's Wayland display" "$!" test -S run/wayland-1 || stop
export WAYLAND_DISPLAY=wayland-1
"${as_service[@]}" pipewire > pipewire.log 2>&1 &
children+=($!)
wait_for "PipeWire" "$!" test -S run/pipewire-0 || stop
"${as_service[@]}" wireplumber > wireplumber.log 2>&1 &
children+=($!)
"${as_service[@]}" /usr/libexec/xdg-desktop-portal-wlr -l INFO > portal-wlr.log 2>&1 &
wlr_pid=$!
children+=("$wlr_pid")
# The portal looks for its back end once, as it starts.
watch_name org.freedesktop.impl.portal.desktop.wlr
wait_for "the wlroots portal" "$wlr_pid" appeared org.freedesktop.impl.portal.desktop.wlr || stop
/usr/libexec/xdg-desktop-portal > portal.log 2>&1 &
children+=($!)
# Until SIGTERM, which ends the wait at once.
sleep infinity &
sleeper=$!
children+=("$sleeper")
while kill -0 "$sleeper" 2>/dev/null; do wait "$sleeper"; done
stop
