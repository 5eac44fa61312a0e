// A streaming encoder of raw deflate (no zlib or gzip wrapper around it), of
// the fast kind: greedy matching with one candidate a position, dynamic
// Huffman blocks, and a stored block wherever that is smaller. Blocks start
// at fixed multiples of the input, so the output is the same byte for byte
// however the input is cut into pieces. Memory stays bounded: the window,
// one block of input, its symbols, and the output not yet cleared.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vrml_deflate {

class RawDeflate {
 public:
  RawDeflate();
  ~RawDeflate();
  RawDeflate(const RawDeflate&) = delete;
  RawDeflate& operator=(const RawDeflate&) = delete;

  // Adds input; false when memory ran out (the stream is unusable then) or
  // the stream has ended. Memory is allocated at the first call.
  bool write(const unsigned char* bytes, size_t size);
  // Ends the stream with its final block; false only when memory ran out.
  // Again after the end, it does nothing.
  bool finish();

  // The bytes produced so far and not yet cleared.
  const unsigned char* output() const { return out_; }
  size_t outputSize() const { return outSize_; }
  void clearOutput() { outSize_ = 0; }

 private:
  struct Symbols;
  struct DynamicCodes;

  bool allocate();
  bool encodeBlock(bool last);
  void findSymbols(Symbols* block);
  uint64_t storedBits() const;
  void writeDynamicHeader(const DynamicCodes& codes);
  void writeSymbols(size_t count, const uint8_t* litLen, const uint8_t* dist);
  void slideWindow();
  bool reserve(size_t more);
  void putBits(uint32_t bits, unsigned count);
  void flushBits();
  void alignToByte();
  void writeStored(const unsigned char* data, size_t size, bool last);

  unsigned char* buffer_ = nullptr;  // the window, then the block's input
  size_t windowSize_ = 0;            // bytes of window before the block
  size_t pending_ = 0;               // bytes of the block not yet encoded
  uint32_t* head_ = nullptr;         // per hash: a position + 1, or 0
  uint32_t* symbols_ = nullptr;      // literal, or length | distance << 16
  bool failed_ = false;
  bool finished_ = false;

  unsigned char* out_ = nullptr;
  size_t outSize_ = 0;
  size_t outCapacity_ = 0;
  uint64_t bitBuffer_ = 0;
  unsigned bitCount_ = 0;
};

// Code lengths for `count` symbols of the given frequencies, none longer than
// `maxBits`: always a complete prefix code of at least two symbols (when
// fewer than two are used, the lowest unused ones make up the two, with
// length 1). Deterministic: ties go by symbol number. `count` is 2 to 288,
// and 2^maxBits at least `count`.
void huffmanLengths(const uint32_t* frequencies, unsigned count, unsigned maxBits,
                    uint8_t* lengths);

}  // namespace vrml_deflate
