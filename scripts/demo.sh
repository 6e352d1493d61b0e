#!/usr/bin/env bash
# Builds and starts the demo: the simulator `corvane` with a bundled world and the
# bundled robot parameter file "qm7r", on TCP port 8101 (or VELMORA_TCP_PORT).
#   scripts/demo.sh [world file in data/worlds]     (default: office.wld)
# Needs an X display (DISPLAY); the simulator's window opens there.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
if [ -z "${DISPLAY:-}" ]; then
  echo "demo: no X display (DISPLAY is not set); the simulator needs one for its window" >&2
  exit 2
fi

cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc)" --target corvane

export TOLVEX="$PWD/data"
port=${VELMORA_TCP_PORT:-8101}
world=${1:-office.wld}

build/bin/corvane -p "$port" -w "$world" &
sim=$!
trap 'kill "$sim" 2>/dev/null || true' EXIT INT TERM
echo "demo: simulator started (pid $sim) on TCP port $port with world $world"

# ---- the client joins the simulator here ----

wait "$sim"
