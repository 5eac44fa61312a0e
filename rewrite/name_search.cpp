#include "rewrite/name_search.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "rewrite/rename_rules.h"
#include "rewrite/tokenizer.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif
#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

namespace {

// Outside the route window only these words do anything: the keyword, and
// the old field names by their exact spelling.
constexpr int kNameCount = kFieldRenameCount + 1;

// What the search takes for granted of these names: one bit each in a
// 16-bit mask by first byte (and one first-byte compare each per block), and
// a first byte to index by.
static_assert(kNameCount <= 16, "more searched names than bits in namesByFirstByte");
constexpr bool everySearchedNameHasAFirstByte() {
  if (kRouteKeyword.empty()) return false;
  for (const RenameRule& rule : kFieldRenames) {
    if (rule.oldName.empty()) return false;
  }
  return true;
}
static_assert(everySearchedNameHasAFirstByte(), "an empty name among the searched ones");

struct CandidateTable {
  std::string_view names[kNameCount];
  std::array<uint16_t, 256> namesByFirstByte;  // bit i: names[i] starts with the byte
};

CandidateTable makeCandidateTable() {
  CandidateTable table{};
  table.names[0] = kRouteKeyword;
  for (int row = 0; row < kFieldRenameCount; ++row) {
    table.names[row + 1] = kFieldRenames[row].oldName;
  }
  for (int i = 0; i < kNameCount; ++i) {
    table.namesByFirstByte[static_cast<unsigned char>(table.names[i][0])] |= uint16_t(1u << i);
  }
  return table;
}

const CandidateTable& candidateTable() {
  static const CandidateTable table = makeCandidateTable();
  return table;
}

bool startsWord(std::string_view text, size_t at) { return at == 0 || isDelimiter(text[at - 1]); }

// The name of the table that the word at `at` spells out whole, or -1.
int matchName(std::string_view text, size_t at) {
  const CandidateTable& table = candidateTable();
  unsigned names = table.namesByFirstByte[static_cast<unsigned char>(text[at])];
  for (; names != 0; names &= names - 1) {
    const std::string_view name = table.names[__builtin_ctz(names)];
    const size_t end = at + name.size();
    if (end <= text.size() && std::memcmp(text.data() + at, name.data(), name.size()) == 0 &&
        (end == text.size() || isDelimiter(text[end]))) {
      return __builtin_ctz(names);
    }
  }
  return -1;
}

size_t findNamePlain(std::string_view text, size_t at, int* name) {
  const CandidateTable& table = candidateTable();
  for (; at < text.size(); ++at) {
    if (table.namesByFirstByte[static_cast<unsigned char>(text[at])] != 0 && startsWord(text, at) &&
        (*name = matchName(text, at)) >= 0) {
      return at;
    }
  }
  return text.size();
}

// The block searches find the candidate first letters exactly and the
// delimiters by a cheap superset (every byte up to '.', and '[' ']' '{' '}'
// folded with their lower-case twins), then check each hit exactly.
constexpr bool supersetHoldsEveryDelimiter() {
  for (char c : kDelimiters) {
    const unsigned byte = static_cast<unsigned char>(c);
    if (byte > '.' && (byte | 0x20) != '{' && (byte | 0x20) != '}') return false;
  }
  return true;
}
static_assert(supersetHoldsEveryDelimiter(), "a delimiter the block searches would miss");

// The 16-byte search, one loop for every instruction set whose vectors hold
// 16 bytes and give a byte mask: SSE2 here, WebAssembly's 128-bit SIMD in
// the browser. `Lanes` is the thin layer of intrinsics: splat, load, eq, or,
// unsigned max and the mask of the bytes' high bits. Neither has an unsigned
// compare, so "up to '.'" is max(byte, '.') == '.'.
template <typename Lanes>
size_t findNameBy16(std::string_view text, size_t at, int* name) {
  using Vector = typename Lanes::Vector;
  const CandidateTable& table = candidateTable();
  Vector letters[kNameCount];
  for (int i = 0; i < kNameCount; ++i) letters[i] = Lanes::splat(table.names[i][0]);
  const Vector lowDelimiters = Lanes::splat('.');
  const Vector caseBit = Lanes::splat(0x20);
  const Vector openBrace = Lanes::splat('{');
  const Vector closeBrace = Lanes::splat('}');
  uint32_t carry = startsWord(text, at) ? 1 : 0;
  for (; at + 16 <= text.size(); at += 16) {
    const Vector block = Lanes::load(text.data() + at);
    Vector letter = Lanes::eq(block, letters[0]);
    for (int i = 1; i < kNameCount; ++i) letter = Lanes::bitOr(letter, Lanes::eq(block, letters[i]));
    const Vector folded = Lanes::bitOr(block, caseBit);
    const Vector delimiter = Lanes::bitOr(
        Lanes::eq(Lanes::maxU8(block, lowDelimiters), lowDelimiters),
        Lanes::bitOr(Lanes::eq(folded, openBrace), Lanes::eq(folded, closeBrace)));
    const uint32_t delimiters = Lanes::mask(delimiter);
    uint32_t starts = Lanes::mask(letter) & ((delimiters << 1) | carry);
    carry = delimiters >> 15;
    for (; starts != 0; starts &= starts - 1) {
      const size_t hit = at + static_cast<size_t>(__builtin_ctz(starts));
      if (startsWord(text, hit) && (*name = matchName(text, hit)) >= 0) return hit;
    }
  }
  return findNamePlain(text, at, name);
}

#if defined(__SSE2__)
struct Sse2Lanes {
  using Vector = __m128i;
  static Vector splat(char byte) { return _mm_set1_epi8(byte); }
  static Vector load(const char* bytes) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  }
  static Vector eq(Vector a, Vector b) { return _mm_cmpeq_epi8(a, b); }
  static Vector bitOr(Vector a, Vector b) { return _mm_or_si128(a, b); }
  static Vector maxU8(Vector a, Vector b) { return _mm_max_epu8(a, b); }
  static uint32_t mask(Vector a) { return static_cast<uint32_t>(_mm_movemask_epi8(a)); }
};

size_t findNameSse2(std::string_view text, size_t at, int* name) {
  return findNameBy16<Sse2Lanes>(text, at, name);
}

// The wider searches are written out each: GCC does not inline the wider
// instructions into a template compiled for the base processor, and each
// width pays for itself. The 8 MB world of line_loop_bench (findEveryName)
// on an AMD EPYC with AVX2: 2.3 GB/s byte by byte, 4.4 GB/s by 16 bytes,
// 7.9 GB/s by 32.
__attribute__((target("avx2"))) size_t findNameAvx2(std::string_view text, size_t at,
                                                     int* name) {
  const CandidateTable& table = candidateTable();
  __m256i letters[kNameCount];
  for (int i = 0; i < kNameCount; ++i) letters[i] = _mm256_set1_epi8(table.names[i][0]);
  const __m256i lowDelimiters = _mm256_set1_epi8('.');
  const __m256i caseBit = _mm256_set1_epi8(0x20);
  const __m256i openBrace = _mm256_set1_epi8('{');
  const __m256i closeBrace = _mm256_set1_epi8('}');
  uint32_t carry = startsWord(text, at) ? 1 : 0;
  for (; at + 32 <= text.size(); at += 32) {
    const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text.data() + at));
    __m256i letter = _mm256_cmpeq_epi8(block, letters[0]);
    for (int i = 1; i < kNameCount; ++i) {
      letter = _mm256_or_si256(letter, _mm256_cmpeq_epi8(block, letters[i]));
    }
    const __m256i folded = _mm256_or_si256(block, caseBit);
    const __m256i delimiter = _mm256_or_si256(
        _mm256_cmpeq_epi8(_mm256_max_epu8(block, lowDelimiters), lowDelimiters),
        _mm256_or_si256(_mm256_cmpeq_epi8(folded, openBrace),
                        _mm256_cmpeq_epi8(folded, closeBrace)));
    const uint32_t delimiters = static_cast<uint32_t>(_mm256_movemask_epi8(delimiter));
    uint32_t starts =
        static_cast<uint32_t>(_mm256_movemask_epi8(letter)) & ((delimiters << 1) | carry);
    carry = delimiters >> 31;
    for (; starts != 0; starts &= starts - 1) {
      const size_t hit = at + static_cast<size_t>(__builtin_ctz(starts));
      if (startsWord(text, hit) && (*name = matchName(text, hit)) >= 0) return hit;
    }
  }
  return findNamePlain(text, at, name);
}
__attribute__((target("avx512bw"))) size_t findNameAvx512(std::string_view text, size_t at,
                                                          int* name) {
  const CandidateTable& table = candidateTable();
  __m512i letters[kNameCount];
  for (int i = 0; i < kNameCount; ++i) letters[i] = _mm512_set1_epi8(table.names[i][0]);
  const __m512i lowDelimiters = _mm512_set1_epi8('.');
  const __m512i caseBit = _mm512_set1_epi8(0x20);
  const __m512i openBrace = _mm512_set1_epi8('{');
  const __m512i closeBrace = _mm512_set1_epi8('}');
  uint64_t carry = startsWord(text, at) ? 1 : 0;
  for (; at + 64 <= text.size(); at += 64) {
    const __m512i block = _mm512_loadu_si512(text.data() + at);
    uint64_t letter = _mm512_cmpeq_epi8_mask(block, letters[0]);
    for (int i = 1; i < kNameCount; ++i) letter |= _mm512_cmpeq_epi8_mask(block, letters[i]);
    const __m512i folded = _mm512_or_si512(block, caseBit);
    const uint64_t delimiters = _mm512_cmple_epu8_mask(block, lowDelimiters) |
                                _mm512_cmpeq_epi8_mask(folded, openBrace) |
                                _mm512_cmpeq_epi8_mask(folded, closeBrace);
    uint64_t starts = letter & ((delimiters << 1) | carry);
    carry = delimiters >> 63;
    for (; starts != 0; starts &= starts - 1) {
      const size_t hit = at + static_cast<size_t>(__builtin_ctzll(starts));
      if (startsWord(text, hit) && (*name = matchName(text, hit)) >= 0) return hit;
    }
  }
  return findNameAvx2(text, at, name);
}
#endif

// WebAssembly's 128-bit SIMD. A 100 MB world of the example's kind fed to
// the converter in node 20 (bench/large_world.mjs), AMD EPYC: 0.58 s of CPU
// byte by byte, 0.47 s so.
#if defined(__wasm_simd128__)
struct WasmSimd128Lanes {
  using Vector = v128_t;
  static Vector splat(char byte) { return wasm_i8x16_splat(byte); }
  static Vector load(const char* bytes) { return wasm_v128_load(bytes); }
  static Vector eq(Vector a, Vector b) { return wasm_i8x16_eq(a, b); }
  static Vector bitOr(Vector a, Vector b) { return wasm_v128_or(a, b); }
  static Vector maxU8(Vector a, Vector b) { return wasm_u8x16_max(a, b); }
  static uint32_t mask(Vector a) { return wasm_i8x16_bitmask(a); }
};

size_t findNameWasmSimd128(std::string_view text, size_t at, int* name) {
  return findNameBy16<WasmSimd128Lanes>(text, at, name);
}
#endif

}  // namespace

bool canScanWith(ScanKind kind) {
  switch (kind) {
    case ScanKind::kPlain:
      return true;
#if defined(__SSE2__)
    case ScanKind::kSse2:
      return true;
    case ScanKind::kAvx2:
      return __builtin_cpu_supports("avx2");
    case ScanKind::kAvx512:
      return __builtin_cpu_supports("avx512bw");
#endif
#if defined(__wasm_simd128__)
    case ScanKind::kWasmSimd128:
      return true;
#endif
    default:
      return false;
  }
}

size_t findNameWith(ScanKind kind, std::string_view text, size_t from, int* name) {
  if (from >= text.size()) return text.size();
#if defined(__SSE2__)
  if (kind == ScanKind::kAvx512) return findNameAvx512(text, from, name);
  if (kind == ScanKind::kAvx2) return findNameAvx2(text, from, name);
  if (kind == ScanKind::kSse2) return findNameSse2(text, from, name);
#endif
#if defined(__wasm_simd128__)
  if (kind == ScanKind::kWasmSimd128) return findNameWasmSimd128(text, from, name);
#endif
  (void)kind;
  return findNamePlain(text, from, name);
}

size_t findName(std::string_view text, size_t from, int* name) {
  static const ScanKind kFastest = canScanWith(ScanKind::kWasmSimd128) ? ScanKind::kWasmSimd128
                                   : canScanWith(ScanKind::kAvx512)    ? ScanKind::kAvx512
                                   : canScanWith(ScanKind::kAvx2) ? ScanKind::kAvx2
                                   : canScanWith(ScanKind::kSse2) ? ScanKind::kSse2
                                                                  : ScanKind::kPlain;
  return findNameWith(kFastest, text, from, name);
}

std::string_view searchedName(int name) { return candidateTable().names[name]; }
