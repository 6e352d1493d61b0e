#!/usr/bin/env bash
# Builds and starts the demo: the simulator `corvane` with a bundled world and the
# bundled robot parameter file "qm7r" on TCP port 8101 (or VELMORA_TCP_PORT), and the
# client `launcher` with the bundled start-up files, connected to that simulator.
#   scripts/demo.sh [world file in data/worlds]     (default: lab.wld)
# Needs an X display (DISPLAY); both windows open there. Ending either program (or
# this script, with Ctrl-C) ends the other.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
./scripts/install-deps.sh
if [ -z "${DISPLAY:-}" ]; then
  echo "demo: no X display (DISPLAY is not set); both programs need one for their windows" >&2
  exit 2
fi

cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc)" --target corvane launcher fltkwin grad localize flmonte flgrad blobclient

export TOLVEX="$repo/data"
port=${VELMORA_TCP_PORT:-8101}
world=${1:-lab.wld}
[ -f "$TOLVEX/worlds/$world" ] || { echo "demo: no world $TOLVEX/worlds/$world" >&2; exit 2; }

work=$(mktemp -d /tmp/velmora-demo-XXXXXX)
sim=""
client=""
stop() {
  trap - EXIT INT TERM
  for p in $client $sim; do kill "$p" 2>/dev/null || true; done
  for p in $client $sim; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap stop EXIT
trap 'exit 130' INT TERM

# Whether some socket listens on TCP port $1 (the kernel's table: state 0A).
listening() {
  awk -v p="$(printf ':%04X' "$1")" '$4 == "0A" && substr($2, length($2) - 4) == p { f = 1 }
    END { exit !f }' /proc/net/tcp /proc/net/tcp6 2>/dev/null
}
if listening "$port"; then
  echo "demo: TCP port $port is taken; choose another with VELMORA_TCP_PORT" >&2
  exit 2
fi

build/bin/corvane -p "$port" -w "$world" &
sim=$!
# The client connects only once the simulator listens.
for _ in $(seq 100); do
  kill -0 "$sim" 2>/dev/null || { echo "demo: the simulator ended at start-up" >&2; exit 1; }
  listening "$port" && break
  sleep 0.1
done
listening "$port" || { echo "demo: the simulator does not listen on TCP port $port" >&2; exit 1; }
echo "demo: simulator started (pid $sim) on TCP port $port with world $world"

# The launcher reads sysStartup.act and myStartup.act from its working folder, else
# from TOLVEX. The demo's start-up is the bundled myStartup.act with the chosen world
# in place of lab.wld: the world's map, which also puts the robot at the world's start
# on it, then the planner and the localization. Then the client connects
# ("Connect/Local" uses the same port).
cat >"$work/myStartup.act" <<EOF
// The demo's start-up: the simulator's world, the planner, the localization, the
// connection. Shift+click in the graphics window sets a goal.
$(sed "s|\"lab.wld\"|\"$world\"|" "$TOLVEX/myStartup.act")
qvComServerPort = $port;
qvConnect();
EOF
(cd "$work" && exec "$repo/build/bin/launcher") &
client=$!
echo "demo: client started (pid $client), connecting to the simulator"

# Whichever ends first ends the demo; the trap stops the other.
wait -n "$sim" "$client" || true
