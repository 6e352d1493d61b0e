# Shared by the idle-cost measurement scripts (sourced, not run): a scratch folder and
# the processes started are removed on exit; private Xvfb displays; a free loopback
# port; the processor time of a process.
work=$(mktemp -d /tmp/velmora-measure-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Starts an Xvfb on a free display number and sets xvfb_display to ":N". Not to be run
# in a command substitution: its subshell would keep the server out of pids.
start_xvfb() {
  local n
  for n in $(seq $((300 + $$ % 300)) 999); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
      Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
      pids+=($!)
      for _ in $(seq 50); do
        if DISPLAY=":$n" xdpyinfo >/dev/null 2>&1; then xvfb_display=":$n"; return 0; fi
        sleep 0.1
      done
    fi
  done
  return 1
}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# User plus system time of process $1 over $2 seconds, in percent of one core.
cpu_percent() {
  local t0 t1 hz
  hz=$(getconf CLK_TCK)
  t0=$(awk '{print $14 + $15}' "/proc/$1/stat")
  sleep "$2"
  t1=$(awk '{print $14 + $15}' "/proc/$1/stat")
  awk -v a="$t0" -v b="$t1" -v hz="$hz" -v s="$2" 'BEGIN { printf "%.2f", (b - a) * 100 / hz / s }'
}
