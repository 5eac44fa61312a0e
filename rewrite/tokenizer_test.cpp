/*
 * Runs whole strings through nextToken until it returns false and compares the token lists, with
 * delimiters in angle brackets to tell them from words.
 */
#include "rewrite/tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// The tokens of `chunk`: words as they are, delimiters as "<c>".
std::vector<std::string> tokens(const std::string& chunk) {
  std::vector<std::string> result;
  size_t position = 0;
  std::string_view word;
  while (nextToken(chunk, &position, &word)) {
    if (word.empty()) {
      result.push_back("<" + std::string(1, chunk[position]) + ">");
      ++position;
    } else {
      result.emplace_back(word);
    }
  }
  return result;
}

using Tokens = std::vector<std::string>;

TEST(NextToken, SplitsWordsFromSingleDelimiters) {
  EXPECT_EQ(tokens("Transform {\n"), (Tokens{"Transform", "< >", "<{>", "<\n>"}));
  EXPECT_EQ(tokens("  translation 0.5 -1,2\n"),
            (Tokens{"< >", "< >", "translation", "< >", "0", "<.>", "5", "< >", "-1", "<,>",
                    "2", "<\n>"}));
  EXPECT_EQ(tokens("],}\r\n"), (Tokens{"<]>", "<,>", "<}>", "<\r>", "<\n>"}));
  // Quotes are word bytes, so a quoted string is split at its space and dot like other text.
  EXPECT_EQ(tokens("url \"a b.wrl\"\n"),
            (Tokens{"url", "< >", "\"a", "< >", "b", "<.>", "wrl\"", "<\n>"}));
  EXPECT_EQ(tokens("#Shape\t[x]"), (Tokens{"<#>", "Shape", "<\t>", "<[>", "x", "<]>"}));
  EXPECT_EQ(tokens("a\xC3\xA9z %s"), (Tokens{"a\xC3\xA9z", "< >", "%s"}));
  EXPECT_EQ(tokens(""), Tokens{});
}

TEST(NextToken, ZeroByteIsADelimiter) {
  // The s suffix keeps the bytes after the zero, where a plain literal would end the string.
  EXPECT_EQ(tokens("Shape\0 Box\n"s), (Tokens{"Shape", "<\0>"s, "< >", "Box", "<\n>"}));
}

TEST(NextToken, EveryOtherByteIsAWordByte) {
  // Zero is left out because kDelimiters does not list it, though it separates words too.
  for (int byte = 1; byte < 256; ++byte) {
    const std::string text(1, static_cast<char>(byte));
    const bool delimiter = kDelimiters.find(static_cast<char>(byte)) != std::string_view::npos;
    // With a comma the tokens are a, <,> and b; with x they are the one word axb.
    EXPECT_EQ(tokens("a" + text + "b").size(), delimiter ? 3u : 1u) << byte;
  }
}

}  // namespace
