#!/usr/bin/env bash
# Smoke test of the fake-receiver program: every port chosen by the system on 127.0.0.1, one
# discovery search, the moderator's invitation and its answer on the JSON port, one command
# connection (auth, server information, a wrong and a right password), a short H.264 stream to
# the video port and the scripted remote-control record, then SIGTERM; the report must show all
# of it, without the password, and the PNG pictures must be there. Loopback only.
set -euo pipefail
program=$1
sender=$2
out=$3
rm -rf "$out"
mkdir -p "$out"
log=$out/stdout.txt
# Every wait ends at what it waits for; its bound (and the program's own end, which the SIGTERM
# below comes well before) only turns a fault into a failure, far above what a loaded machine
# takes: the whole run took 20 s on a core shared with 24 busy loops.
bound=60

"$program" --bind 127.0.0.1 --name "Smoke Room" --password s3cret --moderator --out "$out" \
  --seconds 600 --invite "Share please" --remote-record 1,100,200,0 --command-port 0 --json-port 0 --direct-cast-port 0 --log-port 0 \
  --discovery-port 0 --cast-control-port 0 --cast-video-port 0 --cast-remote-port 0 >"$log" 2>"$out/stderr.txt" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT

# Waits for the program to say it is ready, as long as it runs.
for _ in $(seq 1 $((bound * 20))); do
  grep -q "^fake-receiver: ready" "$log" 2>/dev/null && break
  kill -0 "$pid" 2>/dev/null || { echo "fake-receiver exited early"; cat "$out/stderr.txt"; exit 1; }
  sleep 0.05
done
grep -q "^fake-receiver: ready" "$log" || { echo "fake-receiver never became ready"; exit 1; }
port=$(sed -n 's/^fake-receiver: command 127.0.0.1:\([0-9]*\)$/\1/p' "$log")
[ -n "$port" ] || { echo "no command port in: $(cat "$log")"; exit 1; }

dport=$(sed -n 's/^fake-receiver: discovery 127.0.0.1:\([0-9]*\)$/\1/p' "$log")
[ -n "$dport" ] || { echo "no discovery port in: $(cat "$log")"; exit 1; }

# The search datagram: 12 zero bytes, length 14, 4 zero bytes, the keyword, 16 zero bytes.
exec 4<>"/dev/udp/127.0.0.1/$dport"
# One printf, so it goes out as one datagram.
printf '\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\016\000\000\000\000FindTolmarBox:\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000' >&4
want="KR:Smoke Room:$port:x:x:100341:3c"
IFS= read -r -t "$bound" -N ${#want} found <&4 || true
exec 4<&-
[ "$found" = "$want" ] || { echo "discovery answered '$found', want '$want'"; exit 1; }

# The moderator's JSON port pushes the invitation to a new connection.
jport=$(sed -n 's/^fake-receiver: json 127.0.0.1:\([0-9]*\)$/\1/p' "$log")
exec 5<>"/dev/tcp/127.0.0.1/$jport"
IFS= read -r -t "$bound" invite <&5 || true
# The answer, then a heartbeat: its reply shows the answer was read (one connection, in order).
printf '{"replyCastInvite":1}\n{"heartbeat":7}\n' >&5
IFS= read -r -t "$bound" beat <&5 || true
case $beat in *'"replyHeartbeat":7'*) ;; *) echo "heartbeat answered '$beat'"; exit 1 ;; esac
[ "$invite" = '{"inviteCast":"Share please"}' ] || { echo "invitation was '$invite'"; exit 1; }

exec 3<>"/dev/tcp/127.0.0.1/$port"
printf 'auth\r\nsdcard 56000 korvian\r\n\r\n' >&3
printf 'getServerInfo\r\n\r\n' >&3
# The answer is one JSON object without a line end.
IFS= read -r -t "$bound" -d '}' info <&3 || { echo "no server information"; exit 1; }
case $info in *'"name":"Smoke Room"'*) ;; *) echo "no name in: $info"; exit 1 ;; esac
# Mirroring, professional, windows receiver, password and moderator bits.
case $info in *'"feature":"100341"'*) ;; *) echo "wrong features in: $info"; exit 1 ;; esac
printf 'CHECKPASSWORD\r\nwrong\r\n\r\n' >&3
IFS= read -r -t "$bound" -n 6 first <&3 || true
printf 'CHECKPASSWORD\r\ns3cret\r\n\r\n' >&3
IFS= read -r -t "$bound" -n 7 second <&3 || true
exec 3<&-
[ "$first" = failed ] || { echo "wrong password answered '$first'"; exit 1; }
[ "$second" = success ] || { echo "right password answered '$second'"; exit 1; }

# Ten 64x48 pictures to the video port; the sender hangs up when done.
vport=$(sed -n 's/^fake-receiver: cast-video 127.0.0.1:\([0-9]*\)$/\1/p' "$log")
"$sender" 127.0.0.1 "$vport" 10 64 48 || { echo "video sender failed"; exit 1; }
for _ in $(seq 1 $((bound * 20))); do
  grep -q "^fake-receiver: pictures 10$" "$log" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.05
done

# The scripted remote-control record reaches a new remote-control connection: four big-endian
# words (type 1, value 100, 200, 0).
rport=$(sed -n 's/^fake-receiver: cast-remote 127.0.0.1:\([0-9]*\)$/\1/p' "$log")
exec 6<>"/dev/tcp/127.0.0.1/$rport"
record=$(timeout "$bound" head -c 16 <&6 | od -An -tx1 | tr -d ' \n')
exec 6<&-
[ "$record" = 0000000100000064000000c800000000 ] || { echo "remote record was '$record'"; exit 1; }

exec 5<&-
kill -TERM "$pid"
wait "$pid"
trap - EXIT

report=$out/report.json
[ -f "$report" ] || { echo "no report"; exit 1; }
for want in '"name": "Smoke Room"' '"moderator": true' '"keyword": "getServerInfo"' \
  '"command": 1' '"pictures": 10' '"castVideo": 1' '"decodeErrors": 0' '"width": 64' '"invitationsSent": 1' '"remoteEventsSent": 1' '"castRemote": 1' \
  '"replyCastInvite": 1' '"searches": 1' '"replies": 1'; do
  grep -qF "$want" "$report" || { echo "report lacks $want:"; cat "$report"; exit 1; }
done
[ "$(grep -c '"keyword": "CHECKPASSWORD"' "$report")" = 2 ] || { echo "password checks missing"; exit 1; }
for frame in frame-0.png frame-9.png; do
  [ -s "$out/$frame" ] || { echo "no picture $frame in $out"; ls "$out"; exit 1; }
done
if grep -q s3cret "$report"; then echo "report holds the password"; exit 1; fi
echo "fake-receiver smoke: ok"
