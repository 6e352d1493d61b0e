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
. scripts/measure-common.sh

[ -x "$build/bin/corvane" ] || { echo "no $build/bin/corvane: build it first"; exit 2; }

port=$(free_port)
start_xvfb
disp=$xvfb_display
TOLVEX="$data" DISPLAY="$disp" "$build/bin/corvane" -p "$port" -w "$data/worlds/office.wld" \
  >"$work/sim.log" 2>&1 &
sim=$!
pids+=($sim)
sleep 2
kill -0 "$sim" 2>/dev/null || { echo "simulator did not start"; cat "$work/sim.log"; exit 2; }

waiting=$(cpu_percent "$sim" "$secs")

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
serving=$(cpu_percent "$sim" "$secs")

echo "corvane waiting for a client: ${waiting} % of one core over ${secs} s"
echo "corvane serving an idle client: ${serving} % of one core over ${secs} s"
python3 -c "import sys; sys.exit(0 if $waiting < 2 and $serving < 2 else 1)"
