#include "testing/function_length.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <optional>
#include <utility>

namespace function_length {
namespace {

constexpr size_t kNone = std::string_view::npos;

bool isWordChar(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return std::isalnum(byte) != 0 || c == '_' || byte >= 0x80;
}

// Whether the newline at `at` is spliced onto the line before by a backslash.
bool continued(std::string_view s, size_t at) {
  if (at >= 1 && s[at - 1] == '\\') return true;
  return at >= 2 && s[at - 1] == '\r' && s[at - 2] == '\\';
}

// The newline that ends the line holding `at`, backslash continuations
// followed, or the end of the text.
size_t lineEnd(std::string_view s, size_t at) {
  for (size_t i = at; i < s.size(); ++i) {
    if (s[i] == '\n' && !continued(s, i)) return i;
  }
  return s.size();
}

size_t blockCommentEnd(std::string_view s, size_t at) {
  const size_t end = s.find("*/", at + 2);
  return end == kNone ? s.size() : end + 2;
}

// Past the literal that the quote at `at` opens, escapes skipped; one left
// open ends with its line.
size_t quotedEnd(std::string_view s, size_t at) {
  const char quote = s[at];
  for (size_t i = at + 1; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == quote) {
      return i + 1;
    } else if (s[i] == '\n') {
      return i;
    }
  }
  return s.size();
}

// Past the raw string whose quote is at `at`: R"delimiter( ... )delimiter".
size_t rawEnd(std::string_view s, size_t at) {
  const size_t open = s.find('(', at + 1);
  if (open == kNone) return s.size();
  std::string close = ")";
  close.append(s.substr(at + 1, open - at - 1));
  close += '"';
  const size_t end = s.find(close, open + 1);
  return end == kNone ? s.size() : end + close.size();
}

// Past the number that starts at `at`, with its digit separators (1'000)
// and suffixes; the sign of an exponent is left to the next number.
size_t numberEnd(std::string_view s, size_t at) {
  size_t i = at + 1;
  while (i < s.size()) {
    if (isWordChar(s[i]) || s[i] == '.') {
      ++i;
    } else if (s[i] == '\'' && i + 1 < s.size() && isWordChar(s[i + 1])) {
      i += 2;
    } else {
      break;
    }
  }
  return i;
}

size_t wordEnd(std::string_view s, size_t at) {
  while (at < s.size() && isWordChar(s[at])) ++at;
  return at;
}

// Past the preprocessor line whose `#` is at `at`, with its continuations
// and the comments and literals on it.
size_t directiveEnd(std::string_view s, size_t at) {
  size_t i = at;
  while (i < s.size()) {
    if (s.compare(i, 2, "//") == 0) return lineEnd(s, i);
    if (s.compare(i, 2, "/*") == 0) {
      i = blockCommentEnd(s, i);
    } else if (s[i] == '"' || s[i] == '\'') {
      i = quotedEnd(s, i);
    } else if (s[i] == '\n' && !continued(s, i)) {
      return i;
    } else {
      ++i;
    }
  }
  return s.size();
}

// Past the word at `at`, or past the raw string when the word prefixes
// one (R"(...)", u8R"x(...)x"); `literal` tells which. Other prefixes
// (u8"...", L'x') need nothing: the quote after them is read as any other.
size_t wordOrRawEnd(std::string_view s, size_t at, bool* literal) {
  const size_t end = wordEnd(s, at);
  const std::string_view word = s.substr(at, end - at);
  const bool raw = word == "R" || word == "LR" || word == "uR" || word == "UR" || word == "u8R";
  *literal = raw && end < s.size() && s[end] == '"';
  return *literal ? rawEnd(s, end) : end;
}

// Past the piece of the text at `at` (a comment, literal, directive, word,
// number or single character); `code` tells whether it is code. Outside
// literals and directives a `#` only ever begins a directive.
size_t pieceEnd(std::string_view s, size_t at, bool* code) {
  const char c = s[at];
  *code = false;
  if (s.compare(at, 2, "//") == 0) return lineEnd(s, at);
  if (s.compare(at, 2, "/*") == 0) return blockCommentEnd(s, at);
  if (c == '#') return directiveEnd(s, at);
  if (c == '"' || c == '\'') return quotedEnd(s, at);
  *code = true;
  if (std::isdigit(static_cast<unsigned char>(c)) != 0) return numberEnd(s, at);
  if (!isWordChar(c)) return at + 1;
  bool literal = false;
  const size_t end = wordOrRawEnd(s, at, &literal);
  *code = !literal;
  return end;
}

// The text before a block, in tokens.
struct Token {
  std::string_view text;
  size_t offset = 0;  // in the code
  bool top = false;   // outside every bracket of the head, angle brackets too
};

bool isWord(const Token& token) { return isWordChar(token.text[0]); }

// The length of the punctuator at `at`: `::`, `->` and the operators
// ending in `=` are one, the rest single characters.
size_t punctuatorLength(std::string_view s, size_t at) {
  if (s.compare(at, 2, "::") == 0 || s.compare(at, 2, "->") == 0) return 2;
  const bool assigns = at + 1 < s.size() && s[at + 1] == '=';
  return assigns && std::string_view("=!<>+-*/%&|^").find(s[at]) != kNone ? 2 : 1;
}

// The depth of brackets while a head is read. Angle brackets count only
// after a word (template arguments, not `operator<`) and outside the others.
class Depth {
 public:
  bool top() const { return round_ == 0 && angle_ == 0; }
  bool open() const { return round_ > 0; }

  // Takes in `token`, after `previous` (null at the start); returns whether
  // it lies at the top: an opening bracket before it opens, a closing one
  // after it closes.
  bool take(std::string_view token, const Token* previous) {
    const char c = token.size() == 1 ? token[0] : '\0';
    const bool before = top();
    const bool opens = c == '(' || c == '[' || c == '{';
    if (opens) {
      ++round_;
    } else if (c == ')' || c == ']' || c == '}') {
      --round_;
    } else if (c == '<' && round_ == 0 && previous != nullptr && isWord(*previous) &&
               previous->text != "operator") {
      ++angle_;
      return before;
    } else if (c == '>' && round_ == 0 && angle_ > 0) {
      --angle_;
    }
    return opens ? before : top();
  }

 private:
  int round_ = 0;
  int angle_ = 0;
};

// The tokens of a head, code[from, to), and whether a bracket is left open
// at its end (a `{` in a default argument).
struct Head {
  std::vector<Token> tokens;
  bool open = false;
};

Head headOf(std::string_view code, size_t from, size_t to) {
  Head head;
  Depth depth;
  size_t i = from;
  while (i < to) {
    if (std::isspace(static_cast<unsigned char>(code[i])) != 0) {
      ++i;
      continue;
    }
    const size_t end = isWordChar(code[i]) ? wordEnd(code, i) : i + punctuatorLength(code, i);
    const std::string_view text = code.substr(i, std::min(end, to) - i);
    const bool top = depth.take(text, head.tokens.empty() ? nullptr : &head.tokens.back());
    head.tokens.push_back({text, i, top});
    i = end;
  }
  head.open = depth.open();
  return head;
}

bool isTop(const Token& token, std::string_view text) { return token.top && token.text == text; }

bool anyTop(const std::vector<Token>& tokens, std::string_view text) {
  return std::any_of(tokens.begin(), tokens.end(),
                     [&](const Token& token) { return isTop(token, text); });
}

// Words that take parentheses without being the name of a function.
bool namesNoFunction(std::string_view word) {
  for (const std::string_view other :
       {"decltype", "alignas", "__attribute__", "__declspec", "noexcept", "throw", "sizeof",
        "alignof", "requires", "typeof", "__typeof__", "asm"}) {
    if (word == other) return true;
  }
  return false;
}

// The `(` that opens the parameter list of a function head, or kNone.
size_t parameterList(const std::vector<Token>& tokens) {
  for (size_t k = 0; k < tokens.size(); ++k) {
    if (isTop(tokens[k], "operator")) {
      size_t j = k + 1;
      if (j + 1 < tokens.size() && tokens[j].text == "(" && tokens[j + 1].text == ")") j += 2;
      while (j < tokens.size() && tokens[j].text != "(") ++j;
      return j < tokens.size() ? j : kNone;
    }
    if (isTop(tokens[k], "(") && k > 0 && isWord(tokens[k - 1]) &&
        !namesNoFunction(tokens[k - 1].text)) {
      return k;
    }
  }
  return kNone;
}

// The word that a qualifier ending at tokens[k] names, back over its
// template arguments: the `B` of `B<T>::`.
size_t qualifierWord(const std::vector<Token>& tokens, size_t k) {
  int angles = 0;
  for (; k > 0 && tokens[k].text == ">"; --k) {
    ++angles;
  }
  for (; k > 0 && angles > 0; --k) {
    if (tokens[k].text == ">") ++angles;
    if (tokens[k].text == "<") --angles;
  }
  return k;
}

// The first token of the name whose last token is `last`, going back over
// `operator`, a `~` and qualifiers (`A::`, `B<T>::`).
size_t nameStart(const std::vector<Token>& tokens, size_t last) {
  size_t first = last;
  for (size_t k = 0; k < last; ++k) {
    if (isTop(tokens[k], "operator")) first = k;
  }
  if (first > 0 && tokens[first - 1].text == "~") --first;
  while (first >= 2 && tokens[first - 1].text == "::") {
    const size_t k = qualifierWord(tokens, first - 2);
    if (!isWord(tokens[k])) break;
    first = k;
  }
  return first;
}

std::string nameOf(const std::vector<Token>& tokens, size_t first, size_t parameters) {
  std::string name;
  for (size_t k = first; k < parameters; ++k) {
    if (!name.empty() && isWordChar(name.back()) && isWord(tokens[k])) name += ' ';
    name.append(tokens[k].text);
  }
  return name;
}

enum class Kind {
  kScope,        // namespace, extern "C", class, struct or union: may hold functions
  kFunction,     // a function body
  kOther,        // enum, initializer list, anything else at scope
  kInitializer,  // braces within a head (a default argument, a member initializer)
  kInner,        // any block inside one of the others
};

// What the head of a class, struct, union, enum or namespace (or an
// extern "C") opens; nothing for any other head.
std::optional<Kind> typeHead(const std::vector<Token>& tokens) {
  if (parameterList(tokens) != kNone) return std::nullopt;
  if (anyTop(tokens, "enum")) return Kind::kOther;
  for (const std::string_view word : {"namespace", "class", "struct", "union"}) {
    if (anyTop(tokens, word)) return Kind::kScope;
  }
  if (!tokens.empty() && tokens[0].text == "extern" && !anyTop(tokens, "(")) return Kind::kScope;
  return std::nullopt;
}

// Whether a `{` after `tokens` opens a member's initializer in a
// constructor's list (`A() : x_{1}, y_{} {`) rather than the body.
bool inInitializerList(const std::vector<Token>& tokens) {
  if (tokens.empty()) return false;
  const Token& last = tokens.back();
  if (!(isWord(last) && last.text != "try") && last.text != ">") return false;
  bool closed = false;
  for (const Token& token : tokens) {
    closed = closed || isTop(token, ")");
    if (closed && isTop(token, ":")) return true;
  }
  return false;
}

// Whether the head assigns (`auto f = [] {`); `operator=` does not.
bool assigns(const std::vector<Token>& tokens) {
  for (size_t k = 0; k < tokens.size(); ++k) {
    if (isTop(tokens[k], "=") && (k == 0 || tokens[k - 1].text != "operator")) return true;
  }
  return false;
}

// What a `{` after `head`, at namespace or class scope, opens.
Kind opened(const Head& head) {
  if (head.open) return Kind::kInitializer;
  if (const std::optional<Kind> type = typeHead(head.tokens)) return *type;
  if (inInitializerList(head.tokens)) return Kind::kInitializer;
  if (assigns(head.tokens) || !anyTop(head.tokens, "(")) return Kind::kOther;
  return Kind::kFunction;
}

// The line of each offset, counted from 1.
class Lines {
 public:
  explicit Lines(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n') newlines_.push_back(i);
    }
  }
  int at(size_t offset) const {
    const auto before = std::lower_bound(newlines_.begin(), newlines_.end(), offset);
    return static_cast<int>(before - newlines_.begin()) + 1;
  }

 private:
  std::vector<size_t> newlines_;
};

struct Block {
  Kind kind = Kind::kInner;
  Function function;  // of a kFunction: its name and line
  int openLine = 0;
};

// The block that the `{` at `brace` opens at scope, its head being
// code[from, brace).
Block blockAt(std::string_view code, size_t from, size_t brace, const Lines& lines) {
  const Head head = headOf(code, from, brace);
  Block block{opened(head), {}, lines.at(brace)};
  if (block.kind != Kind::kFunction) return block;
  block.function.name = "a function";
  block.function.line = block.openLine;
  const size_t parameters = parameterList(head.tokens);
  if (parameters != kNone) {
    const size_t first = nameStart(head.tokens, parameters - 1);
    block.function.name = nameOf(head.tokens, first, parameters);
    block.function.line = lines.at(head.tokens[first].offset);
  }
  return block;
}

}  // namespace

std::string codeOnly(std::string_view source) {
  std::string code(source);
  size_t i = 0;
  while (i < source.size()) {
    bool isCode = false;
    const size_t end = pieceEnd(source, i, &isCode);
    for (size_t k = i; k < end && !isCode; ++k) {
      if (code[k] != '\n') code[k] = ' ';
    }
    i = end;
  }
  return code;
}

Scan scan(std::string_view source) {
  const std::string code = codeOnly(source);
  const Lines lines(code);
  Scan result;
  std::vector<Block> open;
  size_t head = 0;  // where the text before the next block at scope starts
  for (size_t i = 0; i < code.size(); ++i) {
    const bool atScope = open.empty() || open.back().kind == Kind::kScope;
    if (code[i] == '{') {
      open.push_back(atScope ? blockAt(code, head, i, lines) : Block{});
      if (open.back().kind == Kind::kScope) head = i + 1;
    } else if (code[i] == '}' && open.empty()) {
      result.balanced = false;
      head = i + 1;
    } else if (code[i] == '}') {
      Block block = std::move(open.back());
      open.pop_back();
      if (block.kind == Kind::kFunction) {
        block.function.lines = lines.at(i) - block.openLine + 1;
        result.functions.push_back(std::move(block.function));
      }
      if (block.kind != Kind::kInner && block.kind != Kind::kInitializer) head = i + 1;
    } else if (code[i] == ';' && atScope) {
      head = i + 1;
    }
  }
  if (!open.empty()) result.balanced = false;
  return result;
}

std::vector<std::string> faults(std::string_view file, const Scan& found) {
  std::vector<std::string> said;
  if (!found.balanced) {
    said.push_back(std::string(file) +
                   ": its braces do not pair up; its functions cannot be measured");
  }
  for (const Function& function : found.functions) {
    if (function.lines <= kMostLines) continue;
    said.push_back(std::string(file) + ":" + std::to_string(function.line) + ": " + function.name +
                   " is " + std::to_string(function.lines) + " lines (at most " +
                   std::to_string(kMostLines) + ")");
  }
  return said;
}

int check(const std::vector<std::string>& files, std::FILE* out, std::FILE* errors) {
  if (files.empty()) {
    std::fprintf(errors, "function_length: no file to check\n");
    return 2;
  }
  size_t functions = 0;
  bool said = false;
  for (const std::string& file : files) {
    std::ifstream in(file, std::ios::binary);
    const std::string source{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!in.is_open() || in.bad()) {
      std::fprintf(errors, "function_length: cannot read %s\n", file.c_str());
      return 2;
    }
    const Scan found = scan(source);
    functions += found.functions.size();
    for (const std::string& fault : faults(file, found)) {
      std::fprintf(out, "%s\n", fault.c_str());
      said = true;
    }
  }
  if (!said) {
    std::fprintf(out, "%zu files, %zu functions, none longer than %d lines\n", files.size(),
                 functions, kMostLines);
  }
  return said ? 1 : 0;
}

}  // namespace function_length
