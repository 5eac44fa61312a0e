#include "deflate/raw_deflate.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace vrml_deflate {
namespace {

constexpr size_t kWindow = 32768;        // farthest distance back
// Input bytes a block: two stored blocks' worth, when it does not pack.
constexpr size_t kBlock = 2 * 65535;
constexpr unsigned kMinMatch = 4;        // what the hash of four bytes finds
constexpr unsigned kMaxMatch = 258;
constexpr unsigned kHashBits = 15;
constexpr size_t kHashSize = size_t{1} << kHashBits;
// Matches up to this long have each of their positions hashed; inside longer
// ones the search skips ahead.
constexpr unsigned kInsertLimit = 8;

constexpr unsigned kLitLenCodes = 286;
constexpr unsigned kDistCodes = 30;
constexpr unsigned kEndOfBlock = 256;

constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistBase[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                    33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which the code-length code's lengths are sent.
constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5,
                                          11, 4,  12, 3, 13, 2, 14, 1, 15};

// Lookups from a length or a distance to its code, worked out at compile time.
struct CodeTables {
  uint8_t lengthCode[kMaxMatch + 1] = {};
  uint8_t nearDistCode[256] = {};  // by distance - 1, for distances up to 256
  uint8_t farDistCode[256] = {};   // by (distance - 1) >> 7, beyond that
  constexpr CodeTables() {
    for (unsigned code = 0; code < 29; ++code) {
      unsigned end = code == 28 ? kMaxMatch + 1 : kLengthBase[code + 1];
      for (unsigned length = kLengthBase[code]; length < end; ++length) {
        lengthCode[length] = static_cast<uint8_t>(code);
      }
    }
    for (unsigned code = 0; code < 30; ++code) {
      unsigned end = code == 29 ? 32769 : kDistBase[code + 1];
      for (unsigned distance = kDistBase[code]; distance < end; ++distance) {
        if (distance <= 256) {
          nearDistCode[distance - 1] = static_cast<uint8_t>(code);
        } else {
          farDistCode[(distance - 1) >> 7] = static_cast<uint8_t>(code);
        }
      }
    }
  }
};
constexpr CodeTables kTables;

inline unsigned distCode(unsigned distance) {
  return distance <= 256 ? kTables.nearDistCode[distance - 1]
                         : kTables.farDistCode[(distance - 1) >> 7];
}

inline uint32_t load32(const unsigned char* p) {
  uint32_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

inline uint32_t hashAt(const unsigned char* p) {
  return (load32(p) * 2654435761u) >> (32 - kHashBits);
}

// How many bytes from a and b agree, up to `limit`.
inline unsigned matchLength(const unsigned char* a, const unsigned char* b, unsigned limit) {
  unsigned length = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  while (length + 8 <= limit) {
    uint64_t x, y;
    std::memcpy(&x, a + length, 8);
    std::memcpy(&y, b + length, 8);
    uint64_t differ = x ^ y;
    if (differ != 0) return length + static_cast<unsigned>(__builtin_ctzll(differ) >> 3);
    length += 8;
  }
#endif
  while (length < limit && a[length] == b[length]) ++length;
  return length;
}

// Codes from lengths, the canonical way, bit-reversed for sending.
void canonicalCodes(const uint8_t* lengths, unsigned count, uint16_t* codes) {
  unsigned lengthCount[16] = {};
  for (unsigned i = 0; i < count; ++i) ++lengthCount[lengths[i]];
  lengthCount[0] = 0;
  unsigned next[16] = {};
  unsigned code = 0;
  for (unsigned bits = 1; bits < 16; ++bits) {
    code = (code + lengthCount[bits - 1]) << 1;
    next[bits] = code;
  }
  for (unsigned i = 0; i < count; ++i) {
    unsigned length = lengths[i];
    if (length == 0) {
      codes[i] = 0;
      continue;
    }
    unsigned value = next[length]++;
    unsigned reversed = 0;
    for (unsigned bit = 0; bit < length; ++bit) {
      reversed = (reversed << 1) | ((value >> bit) & 1u);
    }
    codes[i] = static_cast<uint16_t>(reversed);
  }
}

// The code lengths of a dynamic block, run-length coded: each entry is a
// code-length symbol (0..18) in the low byte and its extra bits above.
unsigned runLengthCode(const uint8_t* lengths, unsigned count, uint16_t* out) {
  unsigned n = 0;
  unsigned i = 0;
  while (i < count) {
    uint8_t length = lengths[i];
    unsigned run = 1;
    while (i + run < count && lengths[i + run] == length) ++run;
    i += run;
    if (length == 0) {
      while (run >= 11) {
        unsigned take = std::min(run, 138u);
        out[n++] = static_cast<uint16_t>(18 | ((take - 11) << 8));
        run -= take;
      }
      if (run >= 3) {
        out[n++] = static_cast<uint16_t>(17 | ((run - 3) << 8));
        run = 0;
      }
    } else {
      out[n++] = length;
      --run;
      while (run >= 3) {
        unsigned take = std::min(run, 6u);
        out[n++] = static_cast<uint16_t>(16 | ((take - 3) << 8));
        run -= take;
      }
    }
    while (run > 0) {
      out[n++] = length;
      --run;
    }
  }
  return n;
}

constexpr uint8_t kCodeLengthExtra[19] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                          0, 0, 0, 0, 0, 0, 2, 3, 7};

// The depth of each node of the Huffman tree of `used` (at least two)
// leaves, the symbols `order` in increasing frequency; the leaves are the
// nodes 0..used-1, in that order. Two queues: the leaves in order of
// weight, then the inner nodes in the order made, which is also an order
// of weight.
void treeDepths(const uint32_t* frequencies, const unsigned* order, unsigned used,
                unsigned* depth) {
  uint64_t weight[2 * 288];
  unsigned parent[2 * 288];
  for (unsigned i = 0; i < used; ++i) weight[i] = frequencies[order[i]];
  unsigned leaf = 0;
  unsigned inner = used;
  unsigned nodes = used;
  auto take = [&]() {
    if (leaf < used && (inner >= nodes || weight[leaf] <= weight[inner])) return leaf++;
    return inner++;
  };
  while (nodes < 2 * used - 1) {
    unsigned a = take();
    unsigned b = take();
    weight[nodes] = weight[a] + weight[b];
    parent[a] = nodes;
    parent[b] = nodes;
    ++nodes;
  }
  unsigned root = nodes - 1;
  depth[root] = 0;
  for (unsigned node = root; node-- > 0;) depth[node] = depth[parent[node]] + 1;
}

// How many of the `used` leaves at each length, those too deep clamped to
// maxBits; then the Kraft sum mended: a leaf at maxBits goes, and a
// shorter leaf splits into two one bit longer, until the code is complete
// again. `lengthCount` comes in all zeros.
void countLengths(const unsigned* depth, unsigned used, unsigned maxBits,
                  unsigned* lengthCount) {
  for (unsigned i = 0; i < used; ++i) ++lengthCount[std::min(depth[i], maxBits)];
  uint64_t kraft = 0;
  for (unsigned bits = 1; bits <= maxBits; ++bits) {
    kraft += uint64_t{lengthCount[bits]} << (maxBits - bits);
  }
  while (kraft > (uint64_t{1} << maxBits)) {
    --lengthCount[maxBits];
    for (unsigned bits = maxBits - 1; bits > 0; --bits) {
      if (lengthCount[bits] != 0) {
        --lengthCount[bits];
        lengthCount[bits + 1] += 2;
        break;
      }
    }
    --kraft;
  }
}

}  // namespace

void huffmanLengths(const uint32_t* frequencies, unsigned count, unsigned maxBits,
                    uint8_t* lengths) {
  unsigned order[288];
  unsigned used = 0;
  for (unsigned i = 0; i < count; ++i) {
    lengths[i] = 0;
    if (frequencies[i] != 0) order[used++] = i;
  }
  if (used < 2) {
    // Two codes of one bit: the used one, if any, and the lowest unused.
    for (unsigned i = 0; i < count && used < 2; ++i) {
      if (frequencies[i] == 0) order[used++] = i;
    }
    lengths[order[0]] = 1;
    lengths[order[1]] = 1;
    return;
  }
  std::stable_sort(order, order + used,
                   [&](unsigned a, unsigned b) { return frequencies[a] < frequencies[b]; });
  unsigned depth[2 * 288];
  treeDepths(frequencies, order, used, depth);
  unsigned lengthCount[64] = {};
  countLengths(depth, used, maxBits, lengthCount);
  // The longest codes to the rarest symbols.
  unsigned next = 0;
  for (unsigned bits = maxBits; bits > 0; --bits) {
    for (unsigned k = 0; k < lengthCount[bits]; ++k) {
      lengths[order[next++]] = static_cast<uint8_t>(bits);
    }
  }
}

RawDeflate::RawDeflate() = default;

RawDeflate::~RawDeflate() {
  std::free(buffer_);
  std::free(head_);
  std::free(symbols_);
  std::free(out_);
}

bool RawDeflate::allocate() {
  if (buffer_ != nullptr) return true;
  buffer_ = static_cast<unsigned char*>(std::malloc(kWindow + kBlock));
  head_ = static_cast<uint32_t*>(std::calloc(kHashSize, sizeof(uint32_t)));
  symbols_ = static_cast<uint32_t*>(std::malloc(kBlock * sizeof(uint32_t)));
  if (buffer_ == nullptr || head_ == nullptr || symbols_ == nullptr) {
    std::free(buffer_);
    std::free(head_);
    std::free(symbols_);
    buffer_ = nullptr;
    head_ = nullptr;
    symbols_ = nullptr;
    return false;
  }
  return true;
}

bool RawDeflate::reserve(size_t more) {
  if (outCapacity_ - outSize_ >= more) return true;
  size_t capacity = std::max(outCapacity_ * 2, outSize_ + more);
  auto* grown = static_cast<unsigned char*>(std::realloc(out_, capacity));
  if (grown == nullptr) return false;
  out_ = grown;
  outCapacity_ = capacity;
  return true;
}

inline void RawDeflate::putBits(uint32_t bits, unsigned count) {
  bitBuffer_ |= uint64_t{bits} << bitCount_;
  bitCount_ += count;
  if (bitCount_ >= 32) {
    unsigned char* p = out_ + outSize_;
    p[0] = static_cast<unsigned char>(bitBuffer_);
    p[1] = static_cast<unsigned char>(bitBuffer_ >> 8);
    p[2] = static_cast<unsigned char>(bitBuffer_ >> 16);
    p[3] = static_cast<unsigned char>(bitBuffer_ >> 24);
    outSize_ += 4;
    bitBuffer_ >>= 32;
    bitCount_ -= 32;
  }
}

// Writes out every whole byte of the bit buffer.
void RawDeflate::flushBits() {
  while (bitCount_ >= 8) {
    out_[outSize_++] = static_cast<unsigned char>(bitBuffer_);
    bitBuffer_ >>= 8;
    bitCount_ -= 8;
  }
}

// Pads the bits to a whole byte with zeros and writes them out.
void RawDeflate::alignToByte() {
  bitCount_ = (bitCount_ + 7) & ~7u;
  flushBits();
}

void RawDeflate::writeStored(const unsigned char* data, size_t size, bool last) {
  do {
    size_t piece = std::min<size_t>(size, 65535);
    bool final = last && piece == size;
    putBits(final ? 1u : 0u, 3);
    alignToByte();
    unsigned char* p = out_ + outSize_;
    p[0] = static_cast<unsigned char>(piece);
    p[1] = static_cast<unsigned char>(piece >> 8);
    p[2] = static_cast<unsigned char>(~piece);
    p[3] = static_cast<unsigned char>(~piece >> 8);
    if (piece != 0) std::memcpy(p + 4, data, piece);
    outSize_ += 4 + piece;
    data += piece;
    size -= piece;
  } while (size > 0);
}

// How often each literal or length code and each distance code comes in a
// block, and the block's symbols: a literal, or length | distance << 16.
struct RawDeflate::Symbols {
  uint32_t litLenFreq[kLitLenCodes] = {};
  uint32_t distFreq[kDistCodes] = {};
  size_t count = 0;
};

// A block's dynamic codes and their header: the code lengths sent, run-length
// coded, and the code-length code that sends them.
struct RawDeflate::DynamicCodes {
  uint8_t litLen[288] = {};
  uint8_t dist[32] = {};
  unsigned litLenSent = kLitLenCodes;
  unsigned distSent = kDistCodes;
  uint16_t runs[kLitLenCodes + kDistCodes] = {};  // symbol | extra bits << 8
  unsigned runCount = 0;
  uint32_t codeLengthFreq[19] = {};
  uint8_t codeLength[19] = {};
  unsigned codeLengthSent = 19;

  explicit DynamicCodes(const Symbols& symbols) {
    huffmanLengths(symbols.litLenFreq, kLitLenCodes, 15, litLen);
    huffmanLengths(symbols.distFreq, kDistCodes, 15, dist);
    while (litLenSent > 257 && litLen[litLenSent - 1] == 0) --litLenSent;
    while (distSent > 1 && dist[distSent - 1] == 0) --distSent;
    uint8_t sent[kLitLenCodes + kDistCodes];
    std::memcpy(sent, litLen, litLenSent);
    std::memcpy(sent + litLenSent, dist, distSent);
    runCount = runLengthCode(sent, litLenSent + distSent, runs);
    for (unsigned i = 0; i < runCount; ++i) ++codeLengthFreq[runs[i] & 0xff];
    huffmanLengths(codeLengthFreq, 19, 7, codeLength);
    while (codeLengthSent > 4 && codeLength[kCodeLengthOrder[codeLengthSent - 1]] == 0) --codeLengthSent;
  }

  // The header's size in bits, after the three of the block type.
  uint64_t headerBits() const {
    uint64_t bits = 5 + 5 + 4 + 3 * uint64_t{codeLengthSent};
    for (unsigned symbol = 0; symbol < 19; ++symbol) {
      bits += uint64_t{codeLengthFreq[symbol]} * (codeLength[symbol] + kCodeLengthExtra[symbol]);
    }
    return bits;
  }
};

namespace {

// The fixed codes' lengths.
struct FixedCodes {
  uint8_t litLen[288] = {};
  uint8_t dist[32] = {};
  constexpr FixedCodes() {
    for (unsigned i = 0; i < 288; ++i) litLen[i] = static_cast<uint8_t>(i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8);
    for (unsigned i = 0; i < 32; ++i) dist[i] = 5;
  }
};
constexpr FixedCodes kFixed;

// The bits the block's symbols take with the given code lengths, extra bits
// included.
uint64_t symbolBits(const uint32_t* litLenFreq, const uint32_t* distFreq, const uint8_t* litLen,
                    const uint8_t* dist) {
  uint64_t bits = 0;
  for (unsigned symbol = 0; symbol < kLitLenCodes; ++symbol) {
    unsigned extra = symbol >= 257 ? kLengthExtra[symbol - 257] : 0;
    bits += uint64_t{litLenFreq[symbol]} * (litLen[symbol] + extra);
  }
  for (unsigned symbol = 0; symbol < kDistCodes; ++symbol) {
    bits += uint64_t{distFreq[symbol]} * (dist[symbol] + kDistExtra[symbol]);
  }
  return bits;
}

}  // namespace

// Greedy matching over the pending input: one candidate a position, the last
// one with its hash.
void RawDeflate::findSymbols(Symbols* block) {
  const unsigned char* base = buffer_;
  const size_t end = windowSize_ + pending_;
  size_t p = windowSize_;
  while (p + kMinMatch <= end) {
    uint32_t hash = hashAt(base + p);
    uint32_t candidate = head_[hash];
    head_[hash] = static_cast<uint32_t>(p + 1);
    if (candidate != 0) {
      size_t from = candidate - 1;
      size_t distance = p - from;
      if (distance <= kWindow && load32(base + from) == load32(base + p)) {
        unsigned limit = static_cast<unsigned>(std::min<size_t>(kMaxMatch, end - p));
        unsigned length = kMinMatch + matchLength(base + from + kMinMatch, base + p + kMinMatch,
                                                  limit - kMinMatch);
        symbols_[block->count++] = length | static_cast<uint32_t>(distance << 16);
        ++block->litLenFreq[257 + kTables.lengthCode[length]];
        ++block->distFreq[distCode(static_cast<unsigned>(distance))];
        if (length <= kInsertLimit) {
          size_t stop = std::min(p + length, end - kMinMatch + 1);
          for (size_t q = p + 1; q < stop; ++q) {
            head_[hashAt(base + q)] = static_cast<uint32_t>(q + 1);
          }
        }
        p += length;
        continue;
      }
    }
    symbols_[block->count++] = base[p];
    ++block->litLenFreq[base[p]];
    ++p;
  }
  for (; p < end; ++p) {
    symbols_[block->count++] = base[p];
    ++block->litLenFreq[base[p]];
  }
  block->litLenFreq[kEndOfBlock] = 1;
}

// The bits the pending input takes as stored blocks, from where the bit
// buffer stands.
uint64_t RawDeflate::storedBits() const {
  uint64_t bits = bitCount_;
  size_t left = pending_;
  do {
    size_t piece = std::min<size_t>(left, 65535);
    bits = ((bits + 3 + 7) & ~uint64_t{7}) + 32 + 8 * uint64_t{piece};
    left -= piece;
  } while (left > 0);
  return bits - bitCount_;
}

void RawDeflate::writeDynamicHeader(const DynamicCodes& codes) {
  putBits(codes.litLenSent - 257, 5);
  putBits(codes.distSent - 1, 5);
  putBits(codes.codeLengthSent - 4, 4);
  for (unsigned i = 0; i < codes.codeLengthSent; ++i) putBits(codes.codeLength[kCodeLengthOrder[i]], 3);
  uint16_t codeLengthCodes[19];
  canonicalCodes(codes.codeLength, 19, codeLengthCodes);
  for (unsigned i = 0; i < codes.runCount; ++i) {
    unsigned symbol = codes.runs[i] & 0xff;
    putBits(codeLengthCodes[symbol], codes.codeLength[symbol]);
    if (kCodeLengthExtra[symbol] != 0) putBits(codes.runs[i] >> 8, kCodeLengthExtra[symbol]);
  }
}

// The block's symbols in the codes of the given lengths, and its end.
void RawDeflate::writeSymbols(size_t count, const uint8_t* litLen, const uint8_t* dist) {
  uint16_t litLenCodes[288];
  uint16_t distCodes[32];
  canonicalCodes(litLen, 288, litLenCodes);
  canonicalCodes(dist, 32, distCodes);
  for (size_t i = 0; i < count; ++i) {
    uint32_t symbol = symbols_[i];
    unsigned distance = symbol >> 16;
    if (distance == 0) {
      putBits(litLenCodes[symbol], litLen[symbol]);
      continue;
    }
    unsigned length = symbol & 0xffff;
    unsigned lc = kTables.lengthCode[length];
    putBits(litLenCodes[257 + lc], litLen[257 + lc]);
    if (kLengthExtra[lc] != 0) putBits(length - kLengthBase[lc], kLengthExtra[lc]);
    unsigned dc = distCode(distance);
    putBits(distCodes[dc], dist[dc]);
    if (kDistExtra[dc] != 0) putBits(distance - kDistBase[dc], kDistExtra[dc]);
  }
  putBits(litLenCodes[kEndOfBlock], litLen[kEndOfBlock]);
}

// Keeps the last window's worth of input; positions move down with it.
void RawDeflate::slideWindow() {
  const size_t end = windowSize_ + pending_;
  size_t keep = std::min(kWindow, end);
  size_t shift = end - keep;
  if (shift != 0) {
    std::memmove(buffer_, buffer_ + shift, keep);
    for (size_t i = 0; i < kHashSize; ++i) {
      head_[i] = head_[i] > shift ? static_cast<uint32_t>(head_[i] - shift) : 0;
    }
  }
  windowSize_ = keep;
  pending_ = 0;
}

// The pending input as one block (or stored blocks), whichever way is smallest.
bool RawDeflate::encodeBlock(bool last) {
  Symbols block;
  findSymbols(&block);
  const DynamicCodes dynamic(block);
  const uint64_t dynamicBits =
      3 + dynamic.headerBits() + symbolBits(block.litLenFreq, block.distFreq, dynamic.litLen, dynamic.dist);
  const uint64_t fixedBits = 3 + symbolBits(block.litLenFreq, block.distFreq, kFixed.litLen, kFixed.dist);
  const uint64_t stored = storedBits();
  const uint64_t bestBits = std::min({dynamicBits, fixedBits, stored});
  // Room for any block of this input, whatever the estimates say: a symbol
  // takes at most 48 bits (a length and a distance, with their extra bits)
  // for at least 3 bytes, a literal at most 15 for one, so no encoding of
  // the symbols needs more than 2 bytes a byte; a dynamic header takes at
  // most 316 code lengths of 7 + 7 bits and 19 of 3; stored pieces add 5
  // bytes each, which 2 a byte covers beyond 5 bytes of input. The bit
  // buffer may hold 4 bytes more before they are written.
  if (!reserve(2 * pending_ + 1024)) return false;
  const uint64_t bitsBefore = 8 * uint64_t{outSize_} + bitCount_;

  const unsigned final = last ? 1u : 0u;
  if (stored == bestBits) {
    writeStored(buffer_ + windowSize_, pending_, last);
  } else if (fixedBits == bestBits) {
    putBits(final | (1u << 1), 3);
    writeSymbols(block.count, kFixed.litLen, kFixed.dist);
  } else {
    putBits(final | (2u << 1), 3);
    writeDynamicHeader(dynamic);
    writeSymbols(block.count, dynamic.litLen, dynamic.dist);
  }
  // The block chosen as the smallest must have been as large as estimated:
  // a wrong estimate is a fault of ours, which fails the stream (the room
  // reserved held the block all the same).
  if (8 * uint64_t{outSize_} + bitCount_ - bitsBefore != bestBits) return false;
  flushBits();
  slideWindow();
  return true;
}

bool RawDeflate::write(const unsigned char* bytes, size_t size) {
  if (failed_ || finished_) return false;
  if (size == 0) return true;
  if (!allocate()) {
    failed_ = true;
    return false;
  }
  while (size > 0) {
    // A full block is encoded only once more input comes, so that the last
    // block of the stream is the one finish() marks final.
    if (pending_ == kBlock && !encodeBlock(false)) {
      failed_ = true;
      return false;
    }
    size_t take = std::min(size, kBlock - pending_);
    std::memcpy(buffer_ + windowSize_ + pending_, bytes, take);
    pending_ += take;
    bytes += take;
    size -= take;
  }
  return true;
}

bool RawDeflate::finish() {
  if (failed_) return false;
  if (finished_) return true;
  if (!allocate() || !encodeBlock(true) || !reserve(1)) {
    failed_ = true;
    return false;
  }
  alignToByte();
  finished_ = true;
  return true;
}

}  // namespace vrml_deflate
