#!/usr/bin/env bash
# Starts the demo from a build folder (scripts/dev.sh run builds first and then calls this):
# the line simulator on its built-in scenario and TaveloConf with a demo project whose channel
# points at it. The demo keeps its own settings, log and projects in BUILD/demo-data/Documents,
# never the user's; the simulator stops when TaveloConf exits.
#   scripts/run-demo.sh BUILD
# TAVELO_SIM_LINK (default /tmp/taveloconf-sim) and TAVELO_DEMO_DIR (default BUILD/demo-data)
# move the simulated port and the demo's folder.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:?usage: run-demo.sh BUILD}" && pwd)"
app="$build/src/main/taveloconf"
sim="$build/sim/taveloconf-sim"
link="${TAVELO_SIM_LINK:-/tmp/taveloconf-sim}"
baud=2400
demo="${TAVELO_DEMO_DIR:-$build/demo-data}"

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ]; then
  cat >&2 <<EOF
TaveloConf is a desktop program, and this session has no display (neither DISPLAY nor
WAYLAND_DISPLAY is set). Run it from a desktop session, or on a virtual display:

    xvfb-run -a -s "-screen 0 1600x1000x24" scripts/dev.sh run

(the window is then invisible; take screenshots with "import -window root out.png").
EOF
  exit 1
fi

# TaveloConf finds its settings folder in the Documents folder of the XDG user directories;
# the demo gets a Documents folder of its own.
mkdir -p "$demo/config" "$demo/Documents"
printf 'XDG_DOCUMENTS_DIR="%s"\n' "$demo/Documents" >"$demo/config/user-dirs.dirs"
export XDG_CONFIG_HOME="$demo/config"
# The guided round (demo/DemoTour.cpp) acts only inside this folder.
export TAVELO_DEMO_DOCUMENTS="$demo/Documents"
cp "$here/sim/scenarios/default-keys.csv" "$demo/Documents/demo-keys.csv"
# A fresh demo project each run, as the simulator starts afresh too.
if ! "$build/demo/taveloconf-demo" "$demo/Documents/TaveloConf Demo.pro" "$link" "$baud"; then
  echo "No demo project: create a channel with File > New Channel on port $link, $baud baud." >&2
fi

"$sim" --link "$link" >"$demo/sim.log" 2>&1 &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null || true' EXIT
trap 'exit 130' INT TERM
# The simulator warms its radio up, links the port and then says it is serving.
for _ in $(seq 1 300); do
  grep -q '^serving' "$demo/sim.log" && break
  if ! kill -0 "$sim_pid" 2>/dev/null; then
    echo "The simulator did not start:" >&2
    cat "$demo/sim.log" >&2
    exit 1
  fi
  sleep 0.1
done
echo "Simulated M-Bus line on $link ($baud baud); its journal: $demo/sim.log"
echo "Demo settings, log and projects: $demo/Documents"
"$app"
