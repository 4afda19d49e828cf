#!/usr/bin/env bash
# Set-up and developer entry point for a Debian 12 machine.
#   scripts/dev.sh run    install what is missing, build, start TaveloConf on a simulated M-Bus line
#   scripts/dev.sh test   install what is missing, build, run the whole test suite headless
#   scripts/dev.sh asan   the whole suite under AddressSanitizer + UndefinedBehaviorSanitizer (build-asan/)
#   scripts/dev.sh tsan   the whole suite under ThreadSanitizer (build-tsan/)
# Sanitizer flags, run-time options and suppressions live in cmake/sanitizers/.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TAVELO_BUILD_DIR:-$here/build}"
jobs="$(nproc 2>/dev/null || echo 2)"

packages=(
  build-essential cmake pkg-config
  qtbase5-dev qtdeclarative5-dev qtquickcontrols2-5-dev libqt5svg5-dev
  qml-module-qtquick-controls qml-module-qtquick-controls2 qml-module-qtquick-layouts
  qml-module-qt-labs-platform qml-module-qtqml-models2 qml-module-qttest
  qml-module-qtquick-dialogs qml-module-qtquick-window2 qml-module-qtquick2
  qttools5-dev-tools
  libcxx-serial-dev nlohmann-json3-dev
  xvfb xauth xdg-utils fonts-wqy-microhei
  dpkg-dev desktop-file-utils
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_missing() {
  local missing=()
  for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

build() {
  cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$build" -j "$jobs"
}

# The demo: the simulator on the built-in scenario and TaveloConf with a demo project whose
# channel points at it. It keeps its own settings, log and projects in $build/demo-data (its
# Documents folder), never the user's; the simulator stops when TaveloConf exits.
run_demo() {
  local app="$build/src/main/taveloconf" sim="$build/sim/taveloconf-sim"
  local link="${TAVELO_SIM_LINK:-/tmp/taveloconf-sim}" baud=2400
  local demo="$build/demo-data"
  if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ]; then
    cat >&2 <<EOF_DISPLAY
TaveloConf is a desktop program, and this session has no display (neither DISPLAY nor
WAYLAND_DISPLAY is set). Run it from a desktop session, or on a virtual display:

    xvfb-run -a -s "-screen 0 1600x1000x24" scripts/dev.sh run

(the window is then invisible; take screenshots with "import -window root out.png").
EOF_DISPLAY
    exit 1
  fi

  # The Documents folder, where the settings, the log and the projects live, is taken from
  # the XDG user directories; the demo gets a folder of its own.
  mkdir -p "$demo/config" "$demo/Documents"
  printf 'XDG_DOCUMENTS_DIR="%s"\n' "$demo/Documents" >"$demo/config/user-dirs.dirs"
  export XDG_CONFIG_HOME="$demo/config"
  cp "$here/sim/scenarios/default-keys.csv" "$demo/Documents/demo-keys.csv"
  if [ -x "$build/demo/taveloconf-demo" ]; then
    "$build/demo/taveloconf-demo" "$demo/Documents/TaveloConf Demo.pro" "$link" "$baud"
  fi

  "$sim" --link "$link" >"$demo/sim.log" 2>&1 &
  demo_sim=$!
  trap 'kill "$demo_sim" 2>/dev/null; wait "$demo_sim" 2>/dev/null || true' EXIT
  trap 'exit 130' INT TERM
  # The simulator warms its radio up, links the port and then says it is serving.
  for _ in $(seq 1 300); do
    grep -q '^serving' "$demo/sim.log" && break
    if ! kill -0 "$demo_sim" 2>/dev/null; then
      echo "The simulator did not start:" >&2
      cat "$demo/sim.log" >&2
      exit 1
    fi
    sleep 0.1
  done
  echo "Simulated M-Bus line on $link ($baud baud); its journal: $demo/sim.log"
  echo "Demo settings, log and projects: $demo/Documents"
  "$app"
}

# Builds the suite with one sanitizer in its own folder and runs it. The sanitizer's options and
# suppressions are built into every program (cmake/sanitizers/SanitizerDefaults.cpp).
sanitized_suite() {
  install_missing
  build="${TAVELO_BUILD_DIR:-$here/build-$2}"
  build -DTAVELO_BUILD_TESTS=ON -DTAVELO_BUILD_BENCH=OFF -DTAVELO_SANITIZE="$1"
  cd "$build"
  shift 2
  QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$jobs" --timeout 1200 "$@"
}

case "${1:-}" in
  run)
    install_missing
    build
    run_demo
    ;;
  test)
    install_missing
    build -DTAVELO_BUILD_TESTS=ON
    cd "$build"
    QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$jobs" --timeout 600
    ;;
  asan)
    shift
    sanitized_suite address asan "$@"
    ;;
  tsan)
    shift
    sanitized_suite thread tsan "$@"
    ;;
  *)
    echo "usage: $0 run|test|asan|tsan [ctest options]" >&2
    exit 2
    ;;
esac
