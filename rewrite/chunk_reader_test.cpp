/*
 * Checks the chunk and run cutters on input held in memory and delivered in pieces of chosen
 * sizes. cutAll() drives either cutter to its end and copies what it hands out, so the tests can
 * compare whole lists. Chunks are checked against written-out results; runs are checked mainly
 * against the chunks of the same input, by the offsets where both end. Read errors and calls after
 * the end are tested on a reader directly.
 */
#include "rewrite/chunk_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/memory_streams.h"

namespace {

using Cutter = ChunkStatus (*)(ChunkReader*, std::string_view*);

// Every piece that `cut` makes of `input`, read `piece` bytes at a time.
std::vector<std::string> cutAll(Cutter cut, const std::string& input, size_t piece) {
  // Declared before the reader, which keeps a pointer to it and so must not outlive it.
  MemorySource source{input, piece};
  auto reader = makeReader(&source);
  std::vector<std::string> result;
  // The loop below copies each view, because the next cut may move the bytes under it. It stops at
  // a read error just as at the end, so it suits sources that do not fail.
  std::string_view cutPiece;
  while (cut(reader.get(), &cutPiece) == ChunkStatus::kChunk) result.emplace_back(cutPiece);
  return result;
}

std::vector<std::string> chunks(const std::string& input, size_t piece) {
  return cutAll(readChunk, input, piece);
}

using Chunks = std::vector<std::string>;

TEST(ReadChunk, FollowsTheLineRule) {
  const std::string x998(998, 'x');
  const std::string y2000(2000, 'y');
  // The result must not depend on how the input arrives: byte by byte, just around the 998 limit,
  // or in a piece larger than the buffer.
  for (size_t piece : {1u, 7u, 997u, 998u, 999u, 1u << 20}) {
    SCOPED_TRACE(piece);
    EXPECT_EQ(chunks("a\nbc\n\n", piece), (Chunks{"a\n", "bc\n", "\n"}));
    EXPECT_EQ(chunks("last", piece), (Chunks{"last"}));
    // Here the line feed is byte 999 and stands alone; in the next check it is byte 998 and still
    // belongs to its line.
    EXPECT_EQ(chunks(x998 + "\n", piece), (Chunks{x998, "\n"}));
    EXPECT_EQ(chunks(std::string(997, 'x') + "\n", piece), (Chunks{std::string(997, 'x') + "\n"}));
    // 2000 is 998 + 998 + 4, so the line feed closes a third chunk of five bytes.
    EXPECT_EQ(chunks(y2000 + "\nz", piece),
              (Chunks{std::string(998, 'y'), std::string(998, 'y'), "yyyy\n", "z"}));
    EXPECT_EQ(chunks("", piece), Chunks{});
  }
}

TEST(ReadChunk, LongInputAcrossManyBlocks) {
  std::string input;
  // Makes 588890 bytes, more than the 524288 the buffer holds, so the test passes only if unread
  // tails survive being moved to the front.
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
  // kEnd here would let a caller take a broken input for a complete one.
  EXPECT_EQ(readChunk(reader.get(), &chunk), ChunkStatus::kReadError);
}

// Some inputs, such as a console, can give more after reporting their end, so once kEnd is
// returned the source must not be asked again.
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

std::vector<std::string> runs(const std::string& input, size_t piece) {
  return cutAll(readChunkRun, input, piece);
}

// A run is whole chunks, and a chunk that ends without a line feed ends its
// run: then no word is cut inside a run.
TEST(ReadChunkRun, CutsOnlyWholeChunksAndEndsAtEveryCutLine) {
  // Falls into chunks of 998, 998 and 505 bytes; the first two end without a line feed, so each
  // must also end a run.
  const std::string longLine = std::string(2500, 'w') + "\n";
  const std::string inputs[] = {
      "a\nbc\n\n",
      "last",
      std::string(998, 'x') + "\n",
      std::string(997, 'x') + "\n" + std::string(999, 'z'),
      "short\n" + longLine + "short\n" + longLine + longLine,
      std::string(5000, 'q'),
      std::string(3000, '\n'),
  };
  for (const std::string& input : inputs) {
    for (size_t piece : {1u, 7u, 998u, 1200u, 1u << 20}) {
      SCOPED_TRACE(testing::Message() << input.size() << " bytes, piece " << piece);
      // Offsets from the start of the input. They are collected in rising order, which the binary
      // searches below rely on.
      std::vector<size_t> chunkEnds, cutEnds, runEnds;
      size_t at = 0;
      for (const std::string& chunk : chunks(input, piece)) {
        at += chunk.size();
        chunkEnds.push_back(at);
        // The end of the input is left out: a last chunk without a line feed is not a line cut in
        // two.
        if (chunk.back() != '\n' && at < input.size()) cutEnds.push_back(at);
      }
      std::string joined;
      for (const std::string& run : runs(input, piece)) {
        joined += run;
        runEnds.push_back(joined.size());
      }
      EXPECT_EQ(joined, input);
      // A run may join chunks but not split one, so its end must be the end of a chunk.
      for (size_t end : runEnds) {
        EXPECT_TRUE(std::binary_search(chunkEnds.begin(), chunkEnds.end(), end)) << end;
      }
      // The other direction: no run may go on past a chunk that was cut inside its line.
      for (size_t end : cutEnds) {
        EXPECT_TRUE(std::binary_search(runEnds.begin(), runEnds.end(), end)) << end;
      }
    }
  }
  EXPECT_EQ(runs(std::string(1000, 'x'), 1 << 20),
            (Chunks{std::string(998, 'x'), std::string(2, 'x')}));
  // "c" has no line feed to close it, so it waits for the next call, which finds the input ended.
  EXPECT_EQ(runs("a\nb\nc", 1 << 20), (Chunks{"a\nb\n", "c"}));
}

TEST(ReadChunkRun, FollowsAChunkAndReportsReadErrors) {
  MemorySource source{"#head\nbody\nmore", 4, 0, 0, 4};
  auto reader = makeReader(&source);
  std::string_view piece;
  ASSERT_EQ(readChunk(reader.get(), &piece), ChunkStatus::kChunk);
  EXPECT_EQ(piece, "#head\n");
  ASSERT_EQ(readChunkRun(reader.get(), &piece), ChunkStatus::kChunk);
  EXPECT_EQ(piece, "body\n");
  // The unfinished line after "body\n" must not be handed out as a last chunk when the read behind
  // it fails.
  EXPECT_EQ(readChunkRun(reader.get(), &piece), ChunkStatus::kReadError);
}

}  // namespace
