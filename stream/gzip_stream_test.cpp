/*
 * Drives the gzip reader and writer against streams made and opened with zlib directly, so that a
 * mistake shared by both cannot cancel itself out. Input comes from a string in pieces of a chosen
 * size and is gathered by readAll up to its end or first failure; output lands in a string sink
 * that can refuse writes. The last test carries headers from one reader into one writer, restarted
 * for stream after stream.
 */
#include "stream/gzip_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "testing/gzip_bytes.h"
#include "testing/memory_streams.h"

namespace {

using namespace std::string_literals;

// What a reader hands out until its end or its first failure.
struct ReadResult {
  // On a failure this keeps what was handed out before it.
  std::string text;
  bool compressed = false;
  bool failed = false;  // the start or a read failed
};

// A MemorySource that fails when asked again after it said it had ended, as a
// terminal would wait for more: the end must be remembered.
struct OnceSource {
  MemorySource* memory;
  bool ended = false;
};

std::ptrdiff_t readOnce(void* source, char* buffer, size_t capacity) {
  auto* once = static_cast<OnceSource*>(source);
  if (once->ended) return -1;
  const std::ptrdiff_t got = readMemory(once->memory, buffer, capacity);
  once->ended = got == 0;
  return got;
}

// Reads until the end has been reported twice: the second request must give 0 again without
// touching the source, since readOnce would then answer -1. `capacity` must be above zero, as a
// read of no bytes cannot be told from the end.
ReadResult readAll(MemorySource* source, size_t capacity) {
  auto reader = std::make_unique<GzipReader>();
  OnceSource once{source};
  ReadResult result;
  if (!startGzipReader(reader.get(), readOnce, &once)) {
    result.failed = true;
    return result;
  }
  result.compressed = reader->compressed;
  std::vector<char> buffer(capacity);
  for (int ends = 0; ends < 2;) {
    const std::ptrdiff_t got = readGzip(reader.get(), buffer.data(), buffer.size());
    if (got < 0) {
      result.failed = true;
      break;
    }
    if (got == 0) ++ends;
    result.text.append(buffer.data(), static_cast<size_t>(got));
  }
  endGzipReader(reader.get());
  return result;
}

// Bytes that compress badly, every byte value among them.
std::string noise(size_t length) {
  std::string bytes(length, '\0');
  unsigned state = 12345;
  for (char& byte : bytes) {
    // Unsigned arithmetic wraps, and the fixed seed gives the same bytes in each run. With a
    // 32-bit unsigned the first state is 3554416254; shifted by 16 it is 54236, whose low byte is
    // 220.
    state = state * 1103515245u + 12345u;
    byte = static_cast<char>(state >> 16);
  }
  return bytes;
}

std::string repeated(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

const std::string kWorld = "#VRML Draft #2 V2.0 utf8\nDEF K Interp { keys [ 0 1 ] }\n";

// Texts that fit in one buffer, that need many input blocks (noise), and that
// unfold from a little input into many output blocks (repetition).
const std::vector<std::string> kTexts = {
    "", "k", kWorld, "\0\x1f\x8b\xff"s, noise(300 * 1024), repeated(kWorld, 40000),
};

TEST(GzipStream, WrittenStreamUnpacksToTheText) {
  for (const std::string& text : kTexts) {
    // The last size takes the whole text in one write. For the empty text no write happens at all,
    // and finishGzip alone must produce a valid stream.
    for (size_t piece : {size_t{1}, size_t{997}, text.size() + 1}) {
      if (piece == 1 && text.size() > 100000) continue;
      SCOPED_TRACE(std::to_string(text.size()) + " bytes written " + std::to_string(piece) +
                   " at a time");
      MemorySink sink;
      auto writer = std::make_unique<GzipWriter>();
      startGzipWriter(writer.get(), writeMemory, &sink, true);
      bool written = true;
      for (size_t at = 0; at < text.size(); at += piece) {
        const size_t length = std::min(piece, text.size() - at);
        // The call stands first so that later pieces are still offered after a failure, while
        // `written` stays false.
        written = writeGzip(writer.get(), text.data() + at, length) && written;
      }
      EXPECT_TRUE(written);
      EXPECT_TRUE(finishGzip(writer.get()));
      endGzipWriter(writer.get());
      EXPECT_EQ(sink.bytes.substr(0, 2), "\x1f\x8b");
      EXPECT_EQ(gunzipBytes(sink.bytes), text);
    }
  }
}

TEST(GzipStream, ReaderUnpacksTheText) {
  for (const std::string& text : kTexts) {
    const std::string packed = gzipBytes(text);
    // Pieces of 1 split the magic over two reads; the largest lets a read fill the reader's whole
    // 64 KiB buffer.
    for (size_t piece : {size_t{1}, size_t{2}, size_t{1000}, size_t{1} << 20}) {
      // A capacity of 1 makes inflate stop with output still pending, so the next read must go on
      // from the kept stream state.
      for (size_t capacity : {size_t{1}, size_t{998}, size_t{128} * 1024}) {
        if (capacity == 1 && text.size() > 100000) continue;
        SCOPED_TRACE(std::to_string(text.size()) + " bytes, pieces of " + std::to_string(piece) +
                     ", reads of " + std::to_string(capacity));
        MemorySource source{packed, piece};
        const ReadResult result = readAll(&source, capacity);
        EXPECT_TRUE(result.compressed);
        EXPECT_FALSE(result.failed);
        EXPECT_EQ(result.text, text);
      }
    }
  }
}

TEST(GzipStream, PlainInputPassesThroughUnchanged) {
  // None begins with both magic bytes in order. An input of one byte ends the search for the magic
  // early, and that byte must still be handed on.
  const std::string inputs[] = {"",         "\x1f",         "\x8b",      "\x1f\x8a rest"s,
                                "\x8b\x1f"s, "\x1e\x8b"s,   kWorld,      noise(200 * 1024)};
  for (const std::string& input : inputs) {
    for (size_t piece : {size_t{1}, size_t{2}, size_t{1} << 20}) {
      SCOPED_TRACE(std::to_string(input.size()) + " bytes in pieces of " + std::to_string(piece));
      MemorySource source{input, piece};
      const ReadResult result = readAll(&source, 998);
      EXPECT_FALSE(result.compressed);
      EXPECT_FALSE(result.failed);
      EXPECT_EQ(result.text, input);
    }
    MemorySink sink;
    GzipWriter writer;
    startGzipWriter(&writer, writeMemory, &sink, false);
    EXPECT_TRUE(writeGzip(&writer, input.data(), input.size()));
    EXPECT_TRUE(finishGzip(&writer));
    EXPECT_EQ(sink.bytes, input);
  }
}

TEST(GzipStream, ConcatenatedMembersReadAsOneText) {
  // The word `keys` is split between the first and third members. The empty one between them ends
  // without output, and the reader must go on to the next instead of returning 0, which would mean
  // the end of the text.
  const std::string packed = gzipBytes("#VRML Draft #2 V2.0 utf8\nke") + gzipBytes("") +
                             gzipBytes("ys [ 0 1 ]\n", Z_NO_COMPRESSION) + gzipBytes(kWorld);
  for (size_t piece : {size_t{1}, size_t{1} << 20}) {
    MemorySource source{packed, piece};
    const ReadResult result = readAll(&source, 998);
    EXPECT_FALSE(result.failed);
    EXPECT_EQ(result.text, "#VRML Draft #2 V2.0 utf8\nkeys [ 0 1 ]\n" + kWorld);
  }
}

// Zero bytes after the last member, as a tape or block device pads a
// stream, are read as gzip reads them: the text ends there.
TEST(GzipStream, ZeroPaddingEndsTheText) {
  const std::string one = gzipBytes(kWorld);
  const std::string two = gzipBytes("#VRML Draft #2 V2.0 utf8\n") + gzipBytes("keys\n");
  // 512 - size % 512 fills up the last block: a 60-byte stream would get 452 zeros, and one that
  // already ends on a block gets 512 more. The megabyte exceeds the reader's 64 KiB buffer, so the
  // padding state must last across refills.
  const struct {
    const char* name;
    std::string bytes;
    std::string text;
  } cases[] = {
      {"one zero", one + std::string(1, '\0'), kWorld},
      {"to a block of 512", one + std::string(512 - one.size() % 512, '\0'), kWorld},
      {"a megabyte of zeros", one + std::string(1 << 20, '\0'), kWorld},
      {"after two members", two + std::string(100, '\0'), "#VRML Draft #2 V2.0 utf8\nkeys\n"},
  };
  for (const auto& c : cases) {
    for (size_t piece : {size_t{1}, size_t{7}, size_t{1} << 20}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      if (piece == 1 && c.bytes.size() > 100000) continue;
      MemorySource source{c.bytes, piece};
      const ReadResult result = readAll(&source, 998);
      EXPECT_FALSE(result.failed);
      EXPECT_EQ(result.text, c.text);
    }
  }
}

// A damaged stream ends in a failure, never in a quiet end of the text.
TEST(GzipStream, DamagedStreamsFail) {
  const std::string good = gzipBytes(kWorld + repeated("Shape { }\n", 50));
  const size_t size = good.size();
  // Works on a copy, so `good` stays whole for the other cases. The XOR changes one bit: the
  // method byte 8 becomes 0x48, the zero flag byte 0x40.
  auto flipped = [&](size_t at) {
    std::string bad = good;
    bad[at] = static_cast<char>(bad[at] ^ 0x40);
    return bad;
  };
  struct Damage {
    std::string name;
    std::string bytes;
  };
  // The stream ends in four bytes of checksum and four of length, so size - 6 falls in the first
  // and size - 2 in the second.
  std::vector<Damage> damages = {
      {"unknown method", flipped(2)},
      {"reserved flag", flipped(3)},
      {"first block", flipped(10)},
      {"middle of the data", flipped(size / 2)},
      {"checksum", flipped(size - 6)},
      {"length", flipped(size - 2)},
      {"garbage after the member", good + "trailing words\n"},
      // Zero bytes are padding only to the end: gzip takes nothing after them.
      {"zero bytes then words", good + std::string(8, '\0') + "words"},
      {"zero bytes then a member", good + std::string(8, '\0') + gzipBytes(kWorld)},
      {"zero bytes then a one", good + std::string(511, '\0') + "\1"},
      {"magic alone after the member", good + "\x1f\x8b"},
      {"second member cut", good + gzipBytes(kWorld).substr(0, 20)},
  };
  // A cut shorter than 2 would lack the whole magic and pass as plain text; a length of `size`
  // would be the undamaged stream.
  for (size_t length = 2; length < size; ++length) {
    damages.push_back({"cut after " + std::to_string(length) + " bytes", good.substr(0, length)});
  }
  for (const Damage& damage : damages) {
    for (size_t piece : {size_t{1}, size_t{1} << 20}) {
      SCOPED_TRACE(damage.name + ", pieces of " + std::to_string(piece));
      MemorySource source{damage.bytes, piece};
      const ReadResult result = readAll(&source, 998);
      EXPECT_TRUE(result.compressed);
      EXPECT_TRUE(result.failed);
    }
  }
}

TEST(GzipStream, RawReadFailuresAreReadFailures) {
  const std::string packed = gzipBytes(noise(200 * 1024));
  // Read 1 looks for the magic.
  const struct {
    std::string input;
    // Counted from 1. For the 55 bytes of kWorld, read 1 takes 2, read 2 the other 53, and read 3
    // is the one that would report the end.
    int failAt;
  } cases[] = {{packed, 1}, {packed, 2}, {packed, 3}, {packed, 100}, {kWorld, 1}, {kWorld, 2}, {kWorld, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.input.size()) + " bytes, read " + std::to_string(c.failAt) +
                 " fails");
    MemorySource source{c.input, 1000};
    source.failAt = c.failAt;
    EXPECT_TRUE(readAll(&source, 998).failed);
  }
}

TEST(GzipStream, RefusedWritesFailTheStream) {
  const std::string text = noise(200 * 1024);
  // The noise hardly shrinks and the gzip wrapper comes on top, so the stream exceeds even the 200
  // KiB limit.
  for (size_t limit : {size_t{0}, size_t{10}, size_t{100 * 1024}, size_t{200 * 1024}}) {
    SCOPED_TRACE("sink takes " + std::to_string(limit) + " bytes");
    MemorySink sink;
    sink.limit = limit;
    auto writer = std::make_unique<GzipWriter>();
    startGzipWriter(writer.get(), writeMemory, &sink, true);
    const bool written = writeGzip(writer.get(), text.data(), text.size());
    const bool finished = finishGzip(writer.get());
    endGzipWriter(writer.get());
    EXPECT_FALSE(finished);
    // The writer hands over full buffers of 64 KiB, and the sink takes a block whole or not at
    // all, so a smaller limit already fails within writeGzip. With a larger one the refusal may
    // come only in finishGzip.
    if (limit < sizeof writer->out) {
      EXPECT_FALSE(written);
    }
  }
}

// The header read from one stream goes into the stream written for it, and
// a writer restarted for the next stream carries that stream's header, not
// the one before it, nor the one before a failure.
TEST(GzipStream, HeaderKeptAcrossRestartedStreams) {
  // The second stream would show a name left over from the first, and the fourth a failure left
  // over from the third, whose sink takes only 10 bytes.
  struct Stream {
    const char* name;  // null: none in the header
    uLong time;
    size_t limit;  // what the sink takes
  } streams[] = {{"a.wrl", 1000000000, SIZE_MAX}, {nullptr, 0, SIZE_MAX}, {"b.wrl", 7, 10},
                 {"c.wrl", 42, SIZE_MAX}};
  auto reader = std::make_unique<GzipReader>();
  auto writer = std::make_unique<GzipWriter>();
  bool started = false;
  for (const Stream& stream : streams) {
    SCOPED_TRACE(stream.name == nullptr ? "no name" : stream.name);
    const std::string text = kWorld;
    const std::string packed = gzipBytes(text, Z_DEFAULT_COMPRESSION, stream.name, stream.time);
    MemorySource source{packed, 1000};
    ASSERT_TRUE(startGzipReader(reader.get(), readMemory, &source));
    char block[4096];
    // The writer takes over a header only when header.done is 1, so inflate must have read it
    // before the writer starts.
    ASSERT_GT(readGzip(reader.get(), block, sizeof block), 0);
    MemorySink sink;
    sink.limit = stream.limit;
    if (started) {
      restartGzipWriter(writer.get(), writeMemory, &sink, true, &reader->header);
    } else {
      startGzipWriter(writer.get(), writeMemory, &sink, true, &reader->header);
      started = true;
    }
    // The writer's header points into the reader's name and comment arrays, which the next
    // startGzipReader clears, so the stream must be written within this round.
    const bool written = writeGzip(writer.get(), text.data(), text.size()) && finishGzip(writer.get());
    endGzipReader(reader.get());
    EXPECT_EQ(written, stream.limit == SIZE_MAX);
    if (!written) continue;
    EXPECT_EQ(gunzipBytes(sink.bytes), text);
    // Bytes 4 to 7 hold the time; flag 8 says a zero-ended name follows the ten fixed bytes.
    const auto byte = [&](size_t at) { return static_cast<uLong>(static_cast<unsigned char>(sink.bytes[at])); };
    // The low byte comes first: 1000000000 is 0x3B9ACA00, stored as 00 CA 9A 3B. Going through
    // unsigned char keeps 0xCA from being widened as a negative number.
    EXPECT_EQ(byte(4) | byte(5) << 8 | byte(6) << 16 | byte(7) << 24, stream.time);
    EXPECT_EQ((byte(3) & 8) != 0, stream.name != nullptr);
    if (stream.name != nullptr) {
      EXPECT_STREQ(sink.bytes.c_str() + 10, stream.name);
    }
  }
  // Ending the writer inside the loop would make restartGzipWriter set the compressor up anew
  // instead of resetting it.
  endGzipWriter(writer.get());
}

}  // namespace
