// The conversion alone, in memory, over a generated draft world: the fast
// path, the plain reading it is checked against, and the name search by each
// kind the processor offers.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "bench/world_generator.h"
#include "stream/byte_writer.h"
#include "rewrite/name_search.h"
#include "testing/plain_conversion.h"
#include "vrml_finalize/vrml_finalize.h"

namespace {

// Larger than the driver's read block many times over, small enough to stay
// in the last-level cache, so that the loop is measured and not the memory.
const std::string& world() {
  static const std::string text = generateWorld(1, size_t{8} << 20);
  return text;
}

bool discard(void* sink, const char* bytes, size_t length) {
  benchmark::DoNotOptimize(bytes);
  *static_cast<size_t*>(sink) += length;
  return true;
}

bool buffer(void* writer, const char* bytes, size_t length) {
  writeBytes(static_cast<ByteWriter*>(writer), bytes, length);
  return true;
}

// The conversion fed half-megabyte blocks into a half-megabyte buffer, as
// the command line feeds it.
void fastPath(benchmark::State& state) {
  const std::string_view text = world();
  constexpr size_t kBlock = 512 * 1024;
  static ByteWriter writer;
  size_t written = 0;
  for (auto _ : state) {
    startByteWriter(&writer, discard, &written);
    vrml_finalize::Converter converter(buffer, &writer);
    auto status = vrml_finalize::Converter::Status::kOk;
    for (size_t at = 0; at < text.size() && status == vrml_finalize::Converter::Status::kOk;
         at += kBlock) {
      status = converter.feed(text.substr(at, kBlock));
    }
    if (status == vrml_finalize::Converter::Status::kOk) status = converter.finish();
    if (status != vrml_finalize::Converter::Status::kOk || !flushBytes(&writer)) {
      state.SkipWithError("conversion failed");
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * world().size()));
}

// Every word through the rules, one by one.
void plainLoop(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(convertPlainly(world()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * world().size()));
}

void findEveryName(benchmark::State& state) {
  const ScanKind kind = static_cast<ScanKind>(state.range(0));
  if (!canScanWith(kind)) {
    state.SkipWithError("not on this processor");
    return;
  }
  const std::string& text = world();
  for (auto _ : state) {
    size_t found = 0;
    int name = 0;
    for (size_t at = 0; (at = findNameWith(kind, text, at, &name)) < text.size(); ++at) ++found;
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

}  // namespace

BENCHMARK(fastPath)->Unit(benchmark::kMillisecond);
BENCHMARK(plainLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(findEveryName)
    ->ArgName("kind")
    ->Arg(static_cast<int>(ScanKind::kPlain))
    ->Arg(static_cast<int>(ScanKind::kSse2))
    ->Arg(static_cast<int>(ScanKind::kAvx2))
    ->Arg(static_cast<int>(ScanKind::kAvx512))
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
