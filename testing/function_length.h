// The length of every function defined in a C++ source, for the check that
// holds the product's functions to kMostLines (function_length_main.cpp).
// Not a parser: it skips comments, string and character literals and
// preprocessor lines, follows the braces, and takes a block opened at
// namespace or class scope for a function body when what comes before it
// since the last `;`, `{` or `}` holds a `(` and is neither the head of a
// class, struct, union, enum or namespace nor an `=` initializer. Lambdas
// and local classes inside a function are part of it.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace function_length {

// The most lines a function may take.
constexpr int kMostLines = 60;

struct Function {
  std::string name;  // as written before its parameters: "A::b", "operator==", "~A"
  int line = 0;      // of its name, or of its opening brace when no name is seen
  // From the line of the opening brace to that of the closing brace, both
  // counted: `void f() { g(); }` is 1 line, a body with its braces on lines
  // 3 and 5 is 3.
  int lines = 0;
};

struct Scan {
  std::vector<Function> functions;  // in the order their bodies open
  bool balanced = true;             // false when the braces do not pair up
};

// Every function body defined in `source`.
Scan scan(std::string_view source);

// The source with every comment, string and character literal and
// preprocessor line made spaces, newlines kept, so that only code is left
// and every offset keeps its line.
std::string codeOnly(std::string_view source);

// What the check says of `found`, the scan of `file`: one line
// "FILE:LINE: NAME is N lines (at most 60)" for each longer function, and
// one if its braces do not pair up; none when all is well.
std::vector<std::string> faults(std::string_view file, const Scan& found);

// The check of `files`: what faults() says of each, a line each on `out`,
// or at the end how many functions were measured. 0 when nothing is said,
// 1 when something is, 2 when no file is named or one cannot be read
// (said on `errors`).
int check(const std::vector<std::string>& files, std::FILE* out, std::FILE* errors);

}  // namespace function_length
