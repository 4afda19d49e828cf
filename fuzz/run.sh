#!/usr/bin/env bash
# Runs every fuzz target (or the ones named) for a bounded time each, one after the other on one
# core, and fails on any crash, hang, leak or sanitizer report. Each finding is copied into
# fuzz/regressions/<target>/, which the normal suite replays (tests fuzz_<name>_replay).
# Usage: fuzz/run.sh [SECONDS] [TARGET...]   (SECONDS per target, default 120)
set -euo pipefail

seconds="${1:-120}"
case "$seconds" in (''|*[!0-9]*) echo "seconds must be a number" >&2; exit 2;; esac
shift || true

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TAVELO_FUZZ_BUILD_DIR:-$root/build-fuzz}"
out="$root/fuzz-out"
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g -O1"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  mapfile -t targets < <(sed -n 's/^  \(fuzz_[a-z]*\):.*/\1/p' "$root/fuzz/CMakeLists.txt")
fi

# Every target and the libraries it tests are built with clang and the sanitizers.
mkdir -p "$build" "$out"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTAVELO_FUZZ=ON -DTAVELO_BUILD_TESTS=OFF -DTAVELO_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >"$build/configure.log"
build_args=()
for t in "${targets[@]}"; do build_args+=(--target "$t"); done
cmake --build "$build" -j2 "${build_args[@]}"

failed=0
summary=()
for t in "${targets[@]}"; do
  corpus="$out/corpus/$t"
  crashes="$out/crashes/$t"
  regressions="$root/fuzz/regressions/$t"
  mkdir -p "$corpus" "$crashes"
  dirs=("$corpus" "$root/fuzz/seeds/$t")
  [ -d "$regressions" ] && dirs+=("$regressions")
  log="$out/$t.log"
  set +e
  # -timeout: one input running longer is a hang; -rss_limit_mb: memory running away.
  LSAN_OPTIONS="suppressions=$root/fuzz/lsan.supp" \
  nice "$build/fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$crashes/" -print_final_stats=1 "${dirs[@]}" >"$log" 2>&1
  status=$?
  set -e
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  speed="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)"
  result=clean
  if [ "$status" -ne 0 ] || grep -qE "ERROR: (libFuzzer|AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer)|runtime error:" "$log"; then
    result="FAILED (exit $status, see $log)"
    failed=1
    if compgen -G "$crashes/*" >/dev/null; then
      mkdir -p "$regressions"
      cp "$crashes"/* "$regressions"/
    fi
  fi
  summary+=("$(printf '%-22s %12s runs %8s/s  %s' "$t" "${runs:-?}" "${speed:-?}" "$result")")
  echo "${summary[-1]}"
done

echo "---- ${seconds}s per target"
printf '%s\n' "${summary[@]}"
if [ "$failed" -ne 0 ]; then
  echo "FUZZING FOUND A PROBLEM: inputs copied to fuzz/regressions/; replay them with the suite" >&2
  exit 1
fi
echo "fuzzing clean"
