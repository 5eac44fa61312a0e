#include "deflate/raw_deflate.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#if defined(__linux__)
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

using Bytes = std::vector<unsigned char>;

// zlib's own inflate of a raw stream; false when zlib finds it broken, when
// it does not end where the bytes do, or when a byte follows its end.
bool inflateRaw(const Bytes& packed, Bytes* text) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return false;
  z.next_in = const_cast<unsigned char*>(packed.data());
  z.avail_in = static_cast<uInt>(packed.size());
  unsigned char buffer[65536];
  int status;
  do {
    z.next_out = buffer;
    z.avail_out = sizeof buffer;
    status = inflate(&z, Z_NO_FLUSH);
    text->insert(text->end(), buffer, buffer + (sizeof buffer - z.avail_out));
  } while (status == Z_OK);
  bool whole = status == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  return whole;
}

// The encoder's output for `text` fed `piece` bytes a call, the output
// taken after every call.
Bytes deflateInPieces(const Bytes& text, size_t piece) {
  vrml_deflate::RawDeflate encoder;
  Bytes packed;
  auto take = [&] {
    packed.insert(packed.end(), encoder.output(), encoder.output() + encoder.outputSize());
    encoder.clearOutput();
  };
  for (size_t at = 0; at < text.size(); at += piece) {
    size_t size = std::min(piece, text.size() - at);
    EXPECT_TRUE(encoder.write(text.data() + at, size));
    take();
  }
  EXPECT_TRUE(encoder.finish());
  take();
  return packed;
}

Bytes exampleText(size_t size) {
  std::ifstream in(VRML_EXAMPLE_WORLD, std::ios::binary);
  Bytes world((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_FALSE(world.empty());
  Bytes text;
  while (text.size() < size) text.insert(text.end(), world.begin(), world.end());
  text.resize(size);
  return text;
}

Bytes randomBytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (auto& byte : bytes) byte = static_cast<unsigned char>(random() >> 24);
  return bytes;
}

// Bytes 0 to 21, each as often as the next Fibonacci number, shuffled, with a
// random byte of 128 to 255 before each so that matches are rare: within one
// block, the rarest literals then want codes far longer than 15 bits.
Bytes fibonacciBytes() {
  Bytes skewed;
  uint32_t a = 1, b = 1;
  for (unsigned value = 0; value < 22; ++value) {
    skewed.insert(skewed.end(), a, static_cast<unsigned char>(value));
    uint32_t next = a + b;
    a = b;
    b = next;
  }
  std::mt19937 random(24);
  for (size_t i = skewed.size() - 1; i > 0; --i) {
    std::swap(skewed[i], skewed[random() % (i + 1)]);
  }
  Bytes bytes;
  for (unsigned char value : skewed) {
    bytes.push_back(static_cast<unsigned char>(128 + (random() >> 25)));
    bytes.push_back(value);
  }
  return bytes;
}

// Text, then random bytes, then a run, then text again: blocks of each kind
// in one stream, with matches reaching back across block borders.
Bytes mixedBytes() {
  Bytes mix = exampleText(300000);
  Bytes noise = randomBytes(200000, 7);
  mix.insert(mix.end(), noise.begin(), noise.end());
  mix.insert(mix.end(), 100000, 'x');
  Bytes again = exampleText(150001);
  mix.insert(mix.end(), again.begin(), again.end());
  Bytes fib = fibonacciBytes();
  mix.insert(mix.end(), fib.begin(), fib.end());
  return mix;
}

struct Case {
  const char* name;
  Bytes text;
  // The packed size may be no more than this share of the text, plus the
  // allowance for stored blocks.
  double most;
};

std::vector<Case> cases() {
  return {
      {"empty", {}, 0},
      {"one byte", {'A'}, 1},
      {"a run", Bytes(3000000, 0), 0.01},
      {"text", exampleText(3 << 20), 0.05},
      {"random", randomBytes(1 << 20, 1), 1},
      {"fibonacci", fibonacciBytes(), 0.75},
      {"mixed", mixedBytes(), 0.6},
  };
}

TEST(RawDeflate, UnpacksToItsInputWhateverThePieces) {
  for (const Case& c : cases()) {
    Bytes whole;
    for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}, size_t{65537}, size_t{0}}) {
      if (piece == 1 && c.text.size() > 400000) continue;  // too slow a byte at a time
      size_t step = piece == 0 ? std::max<size_t>(c.text.size(), 1) : piece;
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(step));
      Bytes packed = deflateInPieces(c.text, step);
      Bytes unpacked;
      if (!inflateRaw(packed, &unpacked) || unpacked != c.text) {
        ADD_FAILURE() << "does not unpack to its input";
        continue;
      }
      // Stored blocks cost five bytes a 65535, and a byte or two at the end.
      double bound = c.most * static_cast<double>(c.text.size()) +
                     5.0 * static_cast<double>(c.text.size() / 65535 + 1) + 2;
      EXPECT_LE(static_cast<double>(packed.size()), bound);
      // The same bytes however the input came.
      if (whole.empty()) whole = packed;
      EXPECT_TRUE(packed == whole);
    }
  }
}

TEST(RawDeflate, EmptyInputIsOneEmptyFinalBlock) {
  vrml_deflate::RawDeflate encoder;
  ASSERT_TRUE(encoder.finish());
  Bytes packed(encoder.output(), encoder.output() + encoder.outputSize());
  // A final block of fixed codes with nothing but its end.
  EXPECT_EQ(packed, (Bytes{0x03, 0x00}));
  EXPECT_FALSE(encoder.write(packed.data(), 1)) << "the stream has ended";
}

// The code lengths of a table of frequencies: never longer than the limit,
// a complete prefix code, and no dearer than it must be.
TEST(RawDeflate, HuffmanLengthsAreCompleteAndWithinTheLimit) {
  struct LengthCase {
    std::vector<uint32_t> frequencies;
    unsigned maxBits;
    std::vector<uint8_t> expected;  // empty: not checked symbol by symbol
  };
  std::vector<uint32_t> fibonacci;
  for (uint32_t a = 1, b = 1; fibonacci.size() < 30; std::swap(a, b), b += a) {
    fibonacci.push_back(a);
  }
  std::vector<uint32_t> fibonacci19(fibonacci.begin(), fibonacci.begin() + 19);
  std::vector<LengthCase> table = {
      {{0, 0, 0, 0}, 15, {1, 1, 0, 0}},
      {{0, 0, 9, 0}, 15, {1, 0, 1, 0}},
      {{5, 5}, 15, {1, 1}},
      {{1, 1, 2, 4}, 15, {3, 3, 2, 1}},
      {{4, 2, 1, 1}, 15, {1, 2, 3, 3}},
      {fibonacci, 15, {}},
      {fibonacci19, 7, {}},
      {std::vector<uint32_t>(286, 1), 15, {}},
  };
  for (const LengthCase& c : table) {
    auto count = static_cast<unsigned>(c.frequencies.size());
    std::vector<uint8_t> lengths(count);
    vrml_deflate::huffmanLengths(c.frequencies.data(), count, c.maxBits, lengths.data());
    if (!c.expected.empty()) {
      EXPECT_EQ(lengths, c.expected);
    }
    uint64_t kraft = 0;
    unsigned longest = 0;
    for (unsigned i = 0; i < count; ++i) {
      if (c.frequencies[i] != 0) {
        EXPECT_NE(lengths[i], 0) << "symbol " << i;
      }
      if (lengths[i] != 0) kraft += uint64_t{1} << (32 - lengths[i]);
      longest = std::max<unsigned>(longest, lengths[i]);
    }
    EXPECT_LE(longest, c.maxBits);
    EXPECT_EQ(kraft, uint64_t{1} << 32) << "not a complete code";
  }
  // Unlimited, the Fibonacci weights make a code as deep as it has symbols
  // less one, which is what the limit above had to mend.
  std::vector<uint8_t> deep(fibonacci.size());
  vrml_deflate::huffmanLengths(fibonacci.data(), 30, 40, deep.data());
  EXPECT_EQ(*std::max_element(deep.begin(), deep.end()), 29);
}

// Out of memory, write and finish say so, and do not throw or end the
// process: in a child whose address space may grow only a little further,
// once before the encoder's first allocation and once when its output
// outgrows what is left.
TEST(RawDeflate, ReportsMemoryRunningOut) {
#if !defined(__linux__)
  GTEST_SKIP() << "needs fork and /proc/self/statm";
#else
  if (VRML_SANITIZED) GTEST_SKIP() << "the sanitizers reserve more address space than any limit";
  if (VRML_TESTS_EMULATED) GTEST_SKIP() << "under an emulator the address space is the emulator's";
  struct MemoryCase {
    const char* name;
    size_t headroom;  // address space allowed beyond what the child has
    size_t inputSize;
  };
  const MemoryCase table[] = {
      {"first allocation", 64 * 1024, 1000},
      {"output growing", 8 << 20, 48 << 20},
  };
  // Each child is a fresh run of this test alone, so that no free memory
  // left in the heap by other tests lets an allocation through.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const MemoryCase& c : table) {
    SCOPED_TRACE(c.name);
    Bytes input = randomBytes(c.inputSize, 3);
    EXPECT_EXIT(
        {
          long pages = 0;
          FILE* statm = std::fopen("/proc/self/statm", "r");
          if (statm == nullptr || std::fscanf(statm, "%ld", &pages) != 1) _exit(3);
          std::fclose(statm);
          rlimit limit{};
          limit.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) +
                           c.headroom;
          limit.rlim_max = RLIM_INFINITY;
          if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
          vrml_deflate::RawDeflate encoder;
          bool wrote = encoder.write(input.data(), input.size());
          bool finished = encoder.finish();
          _exit(!wrote && !finished ? 0 : 1);
        },
        testing::ExitedWithCode(0), "")
        << "1: a call succeeded, 3: the limit could not be set";
  }
#endif
}

}  // namespace
