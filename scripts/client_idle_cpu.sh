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
work=$(mktemp -d /tmp/velmora-cpu-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

start_xvfb() {
  local n
  for n in $(seq $((300 + $$ % 300)) 999); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
      Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
      pids+=($!)
      for _ in $(seq 50); do
        if DISPLAY=":$n" xdpyinfo >/dev/null 2>&1; then echo ":$n"; return 0; fi
        sleep 0.1
      done
    fi
  done
  return 1
}

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
simdisp=$(start_xvfb)
TOLVEX="$data" DISPLAY="$simdisp" "$build/bin/corvane" -p "$port" -w "$data/worlds/room.wld" \
  >"$work/sim.log" 2>&1 &
pids+=($!)

disp=$(start_xvfb)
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

ticks() { awk '{print $14 + $15}' "/proc/$client/stat"; }
hz=$(getconf CLK_TCK)
t0=$(ticks)
sleep "$secs"
t1=$(ticks)
pct=$(awk -v a="$t0" -v b="$t1" -v hz="$hz" -v s="$secs" 'BEGIN { printf "%.2f", (b - a) * 100 / hz / s }')
echo "client CPU over ${secs} s connected to an idle simulator at 5 Hz: ${pct}% of one core"
awk -v p="$pct" 'BEGIN { exit !(p < 5) }'
