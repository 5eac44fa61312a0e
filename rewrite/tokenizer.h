// Splitting a chunk of text into words and single delimiter bytes.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

// The bytes that separate words. The zero byte separates words as well: it
// is copied through like a delimiter and is never part of a word.
constexpr std::string_view kDelimiters = " \t[]{}#,.\n\r";

constexpr std::array<bool, 256> makeDelimiterTable() {
  std::array<bool, 256> table{};
  for (char c : kDelimiters) table[static_cast<unsigned char>(c)] = true;
  table[0] = true;
  return table;
}

// True for the delimiters and the zero byte, indexed by byte value.
inline constexpr std::array<bool, 256> kDelimiterTable = makeDelimiterTable();

// True for the bytes that end a word.
inline bool isDelimiter(char byte) { return kDelimiterTable[static_cast<unsigned char>(byte)]; }

// Returns false at the end of `chunk`; else true with either the word that
// starts at *position (and *position moved past it) or, at a delimiter, an
// empty `word` and *position left on the delimiter for the caller to consume.
bool nextToken(std::string_view chunk, size_t* position, std::string_view* word);
