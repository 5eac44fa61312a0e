// The line loop and rename rules alone, in memory, over a generated draft
// world: the fast path, the plain loop it is checked against, and the name
// search by each kind the processor offers.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "bench/world_generator.h"
#include "rewrite/chunk_reader.h"
#include "rewrite/name_search.h"
#include "rewrite/line_loop.h"
#include "rewrite/rename_rules.h"

namespace {

// Larger than the reader's buffer many times over, small enough to stay in
// the last-level cache, so that the loop is measured and not the memory.
const std::string& world() {
  static const std::string text = generateWorld(1, size_t{8} << 20);
  return text;
}

struct MemoryInput {
  const std::string* text;
  size_t offset;
};

ssize_t readMemory(void* source, char* buffer, size_t capacity) {
  auto* input = static_cast<MemoryInput*>(source);
  const size_t length = std::min(capacity, input->text->size() - input->offset);
  std::memcpy(buffer, input->text->data() + input->offset, length);
  input->offset += length;
  return static_cast<ssize_t>(length);
}

bool discard(void* sink, const char* bytes, size_t length) {
  benchmark::DoNotOptimize(bytes);
  *static_cast<size_t*>(sink) += length;
  return true;
}

template <ConvertStatus (*convert)(ChunkReader*, ByteWriter*)>
void convertWorld(benchmark::State& state) {
  static ChunkReader reader;
  static ByteWriter writer;
  size_t written = 0;
  for (auto _ : state) {
    resetRenameState();
    MemoryInput input{&world(), 0};
    startChunkReader(&reader, readMemory, &input);
    startByteWriter(&writer, discard, &written);
    if (convert(&reader, &writer) != ConvertStatus::kDone || !flushBytes(&writer)) {
      state.SkipWithError("conversion failed");
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * world().size()));
}

void fastPath(benchmark::State& state) { convertWorld<convertLines>(state); }
void plainLoop(benchmark::State& state) { convertWorld<convertLinesPlain>(state); }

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
