#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs the conversion target for
# SECONDS (default 60) from the seeds in fuzz/seeds, then the gzip target for
# half as long from fuzz/seeds_gzip, then the raw deflate target for half as
# long, then the bundle reader (where libarchive is) for half as long from
# fuzz/seeds_bundle. New inputs go to build/fuzz/corpus, build/fuzz/corpus_gzip and
# build/fuzz/corpus_deflate, and an input that breaks a property to
# build/fuzz/crash-*, build/fuzz/gzip-crash-* or build/fuzz/deflate-crash-*;
# the exit status is non-zero then.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
mkdir -p build/fuzz/corpus build/fuzz/corpus_gzip build/fuzz/corpus_deflate build/fuzz/corpus_bundle
build/fuzz/fuzz/fuzz_convert -max_total_time="$seconds" -print_final_stats=1 \
  -dict=fuzz/vrml.dict -artifact_prefix=build/fuzz/ build/fuzz/corpus fuzz/seeds
build/fuzz/fuzz/fuzz_gzip -max_total_time="$(((seconds + 1) / 2))" -print_final_stats=1 \
  -artifact_prefix=build/fuzz/gzip- build/fuzz/corpus_gzip fuzz/seeds_gzip
build/fuzz/fuzz/fuzz_deflate -max_total_time="$(((seconds + 1) / 2))" -print_final_stats=1 \
  -max_len=65536 -artifact_prefix=build/fuzz/deflate- build/fuzz/corpus_deflate fuzz/seeds
if grep -q '^VRML_READS_BUNDLES:INTERNAL=ON' build/fuzz/CMakeCache.txt; then
  cmake --build build/fuzz --target fuzz_bundle
  build/fuzz/fuzz/fuzz_bundle -max_total_time="$(((seconds + 1) / 2))" -print_final_stats=1 \
    -max_len=65536 -rss_limit_mb=1024 -artifact_prefix=build/fuzz/bundle- build/fuzz/corpus_bundle \
    fuzz/seeds_bundle
fi
