#!/usr/bin/env bash
# Fuzzes frame parsing and the application layer for a bounded time.
# Usage: fuzz/run.sh [seconds]   (default 120). Fails on any crash or sanitizer report.
set -euo pipefail

seconds="${1:-120}"
case "$seconds" in (''|*[!0-9]*) echo "seconds must be a number" >&2; exit 2;; esac

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-fuzz"
out="$root/fuzz-out"
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g -O1"

mkdir -p "$build" "$out/corpus" "$out/seeds" "$out/crashes"

# Build only the fuzz target, with clang, in its own folder.
binary="$build/fuzz/fuzz_mbusframe"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTAVELO_FUZZ=ON -DTAVELO_BUILD_TESTS=OFF -DTAVELO_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >"$build/configure.log"
cmake --build "$build" --target fuzz_mbusframe -j2

# Seeds: the telegram corpus as binary files.
for f in "$root"/tests/mbuslink/telegrams/frames/*.hex; do
  perl -ne 'print pack("H*", join("", /([0-9A-Fa-f]{2})/g))' "$f" >"$out/seeds/$(basename "$f" .hex).bin"
done

log="$out/fuzz.log"
set +e
"$binary" -max_total_time="$seconds" -max_len=600 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$out/crashes/" -print_final_stats=1 \
  "$out/corpus" "$out/seeds" 2>&1 | tee "$log" | grep -E "^#[0-9]+.*(INITED|DONE)|^Done|ERROR|SUMMARY|stat::number_of_executed_units"
status=${PIPESTATUS[0]}
set -e

if [ "$status" -ne 0 ] || grep -qE "ERROR: (libFuzzer|AddressSanitizer|UndefinedBehaviorSanitizer)|runtime error:" "$log"; then
  echo "FUZZING FOUND A PROBLEM (exit $status); see $log and $out/crashes" >&2
  exit 1
fi
echo "fuzzing clean: $seconds s"
