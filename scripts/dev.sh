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
  libcxx-serial-dev nlohmann-json3-dev libssl-dev
  xvfb xauth xdg-utils fonts-wqy-microhei fonts-symbola poppler-utils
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
  # ccache, where installed, keeps rebuilds of the separate sanitizer folders short.
  local launcher=()
  if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" "$@" >/dev/null
  cmake --build "$build" -j "$jobs"
}

# Builds the suite with one sanitizer in its own folder and runs it. The sanitizer's options and
# suppressions are built into every program (cmake/sanitizers/SanitizerDefaults.cpp); each suite's
# time limit is scaled for the sanitizer's slowdown (cmake/TaveloTest.cmake).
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
    exec "$here/scripts/run-demo.sh" "$build"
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
