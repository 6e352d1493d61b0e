#!/usr/bin/env bash
# Measures the processor time of the client (launcher with the main window plug-in)
# connected to an idle simulator, with the graphics window at its start-up rate "5 Hz".
# Everything runs on private Xvfb displays and a free loopback port.
#   scripts/client_idle_cpu.sh [build-dir] [seconds]
# Prints the client's CPU use in percent of one core; exits 1 above 5 %.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
secs=${2:-30}
data=$(realpath data)
. scripts/measure-common.sh

port=$(free_port)
start_xvfb
simdisp=$xvfb_display
TOLVEX="$data" DISPLAY="$simdisp" "$build/bin/corvane" -p "$port" -w "$data/worlds/room.wld" \
  >"$work/sim.log" 2>&1 &
pids+=($!)

start_xvfb
disp=$xvfb_display
cp "$data/sysStartup.act" "$work/"
printf 'qvComServerPort = %d;\nload "room.wld";\n' "$port" >"$work/myStartup.act"
(cd "$work" && DISPLAY="$disp" TOLVEX="$data" exec "$build/bin/launcher" >"$work/client.log" 2>&1) &
client=$!
pids+=($client)

win=""
for _ in $(seq 150); do
  win=$(DISPLAY="$disp" xdotool search --onlyvisible --name '^Velmora main window$' 2>/dev/null | head -1 || true)
  [ -n "$win" ] && break
  sleep 0.1
done
[ -n "$win" ] || { echo "no main window"; cat "$work/client.log"; exit 2; }

# Connect/Local: the third item of the Connect menu.
sleep 1
DISPLAY="$disp" xdotool windowfocus --sync "$win"
DISPLAY="$disp" xdotool key --delay 100 alt+c Down Down Return
connected=""
for _ in $(seq 50); do
  if ss -tnH state established "( dport = :$port )" | grep -q .; then connected=1; break; fi
  sleep 0.1
done
[ -n "$connected" ] || { echo "the client did not connect"; cat "$work/client.log"; exit 2; }
sleep 2

pct=$(cpu_percent "$client" "$secs")
echo "client CPU over ${secs} s connected to an idle simulator at 5 Hz: ${pct}% of one core"
awk -v p="$pct" 'BEGIN { exit !(p < 5) }'
