#!/usr/bin/env bash
# Measures the processor time of the simulator `corvane` while it waits for a client
# and while it serves one idle client (connected, SYNC and OPEN done, sending nothing
# more, reading every packet). Runs on a private Xvfb and a free loopback port.
#   scripts/sim_idle_cpu.sh [build-dir] [seconds per phase]   (defaults: build, 60)
# Prints each phase's CPU use in percent of one core; exits 1 when either is 2 % or more.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
secs=${2:-60}
data=$(realpath data)
work=$(mktemp -d /tmp/velmora-simcpu-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

[ -x "$build/bin/corvane" ] || { echo "no $build/bin/corvane: build it first"; exit 2; }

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

# User plus system time of a process, in clock ticks.
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
disp=$(start_xvfb)
TOLVEX="$data" DISPLAY="$disp" "$build/bin/corvane" -p "$port" -w "$data/worlds/office.wld" \
  >"$work/sim.log" 2>&1 &
sim=$!
pids+=($sim)
sleep 2
kill -0 "$sim" 2>/dev/null || { echo "simulator did not start"; cat "$work/sim.log"; exit 2; }

hz=$(getconf CLK_TCK)
measure() {  # prints percent of one core over $secs seconds
  local t0 t1
  t0=$(ticks "$sim")
  sleep "$secs"
  t1=$(ticks "$sim")
  python3 -c "print('%.2f' % (100.0 * ($t1 - $t0) / $hz / $secs))"
}

waiting=$(measure)

# The idle client: SYNC 0, 1, 2 and OPEN, then only reads.
cat >"$work/client.py" <<'PY'
import socket, sys, time
def frame(p):
    s, i = 0, 0
    while i + 1 < len(p):
        s = (s + (p[i] << 8 | p[i + 1])) & 0xFFFF
        i += 2
    if i < len(p):
        s ^= p[i]
    return bytes([0xFA, 0xFB, len(p) + 2]) + bytes(p) + bytes([s >> 8, s & 0xFF])
c = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=10)
for b in (0, 1, 2, 1):
    c.sendall(frame([b]))
    time.sleep(0.2)
c.settimeout(None)
n = 0
while True:
    d = c.recv(65536)
    if not d:
        break
    n += len(d)
PY
python3 "$work/client.py" "$port" &
pids+=($!)
sleep 2
serving=$(measure)

echo "corvane waiting for a client: ${waiting} % of one core over ${secs} s"
echo "corvane serving an idle client: ${serving} % of one core over ${secs} s"
python3 -c "import sys; sys.exit(0 if $waiting < 2 and $serving < 2 else 1)"
