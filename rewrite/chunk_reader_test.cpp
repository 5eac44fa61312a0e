#include "rewrite/chunk_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/memory_streams.h"

namespace {

// Every chunk of `input`, read `piece` bytes at a time.
std::vector<std::string> chunks(const std::string& input, size_t piece) {
  MemorySource source{input, piece};
  auto reader = makeReader(&source);
  std::vector<std::string> result;
  std::string_view chunk;
  while (readChunk(reader.get(), &chunk) == ChunkStatus::kChunk) result.emplace_back(chunk);
  return result;
}

using Chunks = std::vector<std::string>;

TEST(ReadChunk, FollowsTheLineRule) {
  const std::string x998(998, 'x');
  const std::string y2000(2000, 'y');
  for (size_t piece : {1u, 7u, 997u, 998u, 999u, 1u << 20}) {
    SCOPED_TRACE(piece);
    EXPECT_EQ(chunks("a\nbc\n\n", piece), (Chunks{"a\n", "bc\n", "\n"}));
    EXPECT_EQ(chunks("last", piece), (Chunks{"last"}));
    EXPECT_EQ(chunks(x998 + "\n", piece), (Chunks{x998, "\n"}));
    EXPECT_EQ(chunks(std::string(997, 'x') + "\n", piece), (Chunks{std::string(997, 'x') + "\n"}));
    EXPECT_EQ(chunks(y2000 + "\nz", piece),
              (Chunks{std::string(998, 'y'), std::string(998, 'y'), "yyyy\n", "z"}));
    EXPECT_EQ(chunks("", piece), Chunks{});
  }
}

TEST(ReadChunk, LongInputAcrossManyBlocks) {
  std::string input;
  for (int i = 0; i < 100000; ++i) input += std::to_string(i) + (i % 3 ? " " : "\n");
  std::string joined;
  size_t longest = 0;
  for (const std::string& chunk : chunks(input, 4096)) {
    joined += chunk;
    longest = std::max(longest, chunk.size());
  }
  EXPECT_EQ(joined, input);
  EXPECT_LE(longest, kChunkLimit);
}

TEST(ReadChunk, ReadErrorIsReportedNotTakenForTheEnd) {
  MemorySource source{"first\nsecond\n", 6, 0, 0, 2};
  auto reader = makeReader(&source);
  std::string_view chunk;
  ASSERT_EQ(readChunk(reader.get(), &chunk), ChunkStatus::kChunk);
  EXPECT_EQ(chunk, "first\n");
  EXPECT_EQ(readChunk(reader.get(), &chunk), ChunkStatus::kReadError);
}

TEST(ReadChunk, NoReadAfterTheEnd) {
  MemorySource source{"a\n", 100};
  auto reader = makeReader(&source);
  std::string_view chunk;
  EXPECT_EQ(readChunk(reader.get(), &chunk), ChunkStatus::kChunk);
  EXPECT_EQ(readChunk(reader.get(), &chunk), ChunkStatus::kEnd);
  const int reads = source.reads;
  EXPECT_EQ(readChunk(reader.get(), &chunk), ChunkStatus::kEnd);
  EXPECT_EQ(source.reads, reads);
}

}  // namespace
