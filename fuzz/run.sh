#!/usr/bin/env bash
# Builds the fuzz target with clang and runs it for SECONDS (default 60) from
# the seeds in fuzz/seeds. New inputs go to build/fuzz/corpus, and an input
# that breaks a property to build/fuzz/crash-*; the exit status is non-zero
# then.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
mkdir -p build/fuzz/corpus
build/fuzz/fuzz/fuzz_convert -max_total_time="$seconds" -print_final_stats=1 \
  -dict=fuzz/vrml.dict -artifact_prefix=build/fuzz/ build/fuzz/corpus fuzz/seeds
