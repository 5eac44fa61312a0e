/*
 * Tests the function-length scanner at three levels: the blanking of non-code text, the finding
 * and measuring of functions, and the messages and exit status built from them. Scan results are
 * flattened into one short string, so a table of C++ snippets can be compared with plain expected
 * text. The limit is probed with generated functions of exact length. The last test runs the whole
 * check on real files in a scratch folder, capturing both output streams in temporary files.
 */
#include "testing/function_length.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "testing/scratch_folder.h"

namespace {

using function_length::check;
using function_length::codeOnly;
using function_length::faults;
using function_length::scan;

// The functions found in `source`, as "NAME@LINE:LINES" one after another,
// and "unbalanced" at the end when the braces do not pair up.
std::string found(const std::string& source) {
  const function_length::Scan result = scan(source);
  std::string said;
  for (const function_length::Function& function : result.functions) {
    // The separator goes before each entry except the first, so the expected strings need no
    // trailing space.
    if (!said.empty()) said += ' ';
    said += function.name + "@" + std::to_string(function.line) + ":" +
            std::to_string(function.lines);
  }
  // With no function found the word stands alone, without a leading space, as the case of a body
  // left open expects.
  if (!result.balanced) said += said.empty() ? "unbalanced" : " unbalanced";
  return said;
}

struct Case {
  // Printed when the case fails, since the loop over the table does not otherwise say which
  // snippet it was on.
  const char* what;
  const char* source;
  // In the format found() returns, compared exactly, so order and spacing count.
  const char* functions;
};

const Case kCases[] = {
    {"braces in string and character literals",
     "void f() {\n"
     "  const char* a = \"}{\";\n"
     "  const char* b = \"\\\"}\";\n"
     "  char c = '}';\n"
     "  char d = '\\'';\n"
     "  const wchar_t* e = L\"}\";\n"
     "}\n"
     "void g() {}\n",
     "f@1:7 g@8:1"},
    {"braces in comments",
     "// void h() {\n"
     "/* } */ void f() {\n"
     "  /* { */ int x = 1; // }\n"
     "  /* {\n"
     "  */\n"
     "}\n",
     "f@2:5"},
    {"braces in raw strings, one holding )\" before its end",
     "void f() {\n"
     "  auto s = R\"x(})\" {)x\";\n"
     "  auto t = u8R\"({\n"
     "  })\";\n"
     "}\n"
     "void g() {\n"
     "}\n",
     "f@1:5 g@6:2"},
    {"a digit separator is no character literal",
     "int f() {\n"
     "  return 1'000 + '{';\n"
     "}\n",
     "f@1:3"},
    {"preprocessor lines, continued or not",
     "#define OPEN {\n"
     "#define BLOCK(x) \\\n"
     "  } x {\n"
     "/* first */ #define CLOSE }\n"
     "void f() {\n"
     "#if 1 // {\n"
     "  int x = 0;\n"
     "#endif  // no /* here\n"
     "}\n"
     "void g() {}  // */\n",
     "f@5:5 g@10:1"},
    {"a class with member functions, a nested struct and one defined outside",
     "class A {\n"
     " public:\n"
     "  int size() const { return n_; }\n"
     "  A() {}\n"
     "  ~A() {\n"
     "  }\n"
     "  void grow();\n"
     " private:\n"
     "  struct Inner {\n"
     "    void f() {\n"
     "    }\n"
     "  };\n"
     "  int n_ = 0;\n"
     "};\n"
     "void A::grow() {\n"
     "  ++n_;\n"
     "}\n"
     "template <class T>\n"
     "A<T>::~A() {\n"
     "}\n",
     "size@3:1 A@4:1 ~A@5:2 f@10:2 A::grow@15:3 A<T>::~A@19:2"},
    {"constructors whose initializer lists use braces",
     "struct B {\n"
     "  B(int x) : x_{x}, y_{} {\n"
     "    x_ += y_;\n"
     "  }\n"
     "  int x_;\n"
     "  std::vector<int> y_;\n"
     "};\n"
     "B::B(long y)\n"
     "    : x_(1), y_{int(y), [] { return 2; }()}, Base<int>{} {\n"
     "}\n",
     "B@2:3 B::B@8:2"},
    {"lambdas and local classes inside a function are part of it",
     "int f() {\n"
     "  auto g = [](int x) {\n"
     "    return x;\n"
     "  };\n"
     "  struct Local {\n"
     "    int h() { return 1; }\n"
     "  };\n"
     "  return g(1);\n"
     "}\n",
     "f@1:9"},
    {"a lambda assigned at namespace scope is no function",
     "namespace a {\n"
     "const auto g = [](int x) {\n"
     "  return x;\n"
     "};\n"
     "int h() { return g(1); }\n"
     "}  // namespace a\n",
     "h@5:1"},
    {"default arguments, templates and operators",
     "template <class T = int, int N = 3>\n"
     "T f(Options o = {}, int n = N) {\n"
     "  return T{};\n"
     "}\n"
     "bool operator==(const A& a, const A& b) {\n"
     "  return a < b;\n"
     "}\n"
     "A& A::operator=(const A&) {\n"
     "  return *this;\n"
     "}\n"
     "int A::operator()(int x) const {\n"
     "  return x;\n"
     "}\n"
     "bool operator<(A a, A b) { return true; }\n"
     "[[nodiscard]] std::function<void()> make() noexcept {\n"
     "}\n"
     "decltype(auto) twice(int x) {}\n",
     "f@2:3 operator==@5:3 A::operator=@8:3 A::operator()@11:3 operator<@14:1 make@15:2 "
     "twice@17:1"},
    {"enums, initializer lists, extern \"C\" and class heads with parentheses",
     "enum class E : int { a = 1, b = (2) };\n"
     "int table[] = {f(1), 2};\n"
     "extern \"C\" {\n"
     "int c_call(int x) {\n"
     "  return x;\n"
     "}\n"
     "}\n"
     "struct alignas(8) D : Base<decltype(g())> {\n"
     "  std::function<void()> hook{[] { run(); }};\n"
     "  int e{int(3)};\n"
     "  void run() {}\n"
     "};\n",
     "c_call@4:3 run@11:1"},
    {"a body left open", "void f() {\n  if (x) {\n}\n", "unbalanced"},
    {"a brace closed twice", "void f() {\n}\n}\nvoid g() {}\n", "f@1:2 g@4:1 unbalanced"},
};

TEST(FunctionLength, FindsEveryFunctionAndItsLines) {
  for (const Case& c : kCases) {
    // EXPECT rather than ASSERT, so one failing snippet does not hide the results of those after
    // it.
    EXPECT_EQ(found(c.source), c.functions) << c.what;
  }
}

TEST(FunctionLength, LeavesOnlyCodeInItsPlace) {
  // Quotes, the R prefix and the raw string's parentheses are blanked along with the contents: "{"
  // becomes three spaces. The newline inside the raw string stays, which keeps the later lines at
  // their numbers.
  EXPECT_EQ(codeOnly("a = \"{\"; // }\nb = '}' + R\"(\n)\";\n# x {\nc"),
            "a =    ;     \nb =     +    \n  ;\n     \nc");
}

// A function of `lines` lines whose name is on line 3.
std::string functionOf(int lines) {
  std::string source = "int x;\n\nvoid f()\n{\n";
  for (int line = 2; line < lines; ++line) source += "  g();\n";
  return source + "}\n";
}

TEST(FunctionLength, SixtyLinesPassSixtyOneFail) {
  EXPECT_EQ(found(functionOf(60)), "f@3:60");
  EXPECT_EQ(faults("a.cpp", scan(functionOf(60))), std::vector<std::string>{});
  EXPECT_EQ(faults("a.cpp", scan(functionOf(61))),
            std::vector<std::string>{"a.cpp:3: f is 61 lines (at most 60)"});
}

TEST(FunctionLength, SaysWhenTheBracesDoNotPairUp) {
  // The open body yields no function, so this message is the only one, and it carries no line
  // number.
  EXPECT_EQ(faults("b.h", scan("void f() {\n")),
            std::vector<std::string>{
                "b.h: its braces do not pair up; its functions cannot be measured"});
}

// What check() said on each stream, and its status.
struct Said {
  int status;
  std::string out;
  std::string errors;
};

// EXPECT_EQ needs this to compare two results as a whole.
bool operator==(const Said& a, const Said& b) {
  return a.status == b.status && a.out == b.out && a.errors == b.errors;
}

// Lets a failed EXPECT_EQ print readable values; the brackets make an empty stream visible.
std::ostream& operator<<(std::ostream& stream, const Said& said) {
  return stream << said.status << " [" << said.out << "] [" << said.errors << "]";
}

std::string allOf(std::FILE* file) {
  // The stream was just written to, so it must be repositioned before it can be read, and reading
  // has to start at the first byte.
  std::rewind(file);
  std::string text;
  // c is an int so that EOF stays distinct from every byte value.
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) text += static_cast<char>(c);
  // Closing a tmpfile() stream also deletes it, so each stream can be passed here only once.
  std::fclose(file);
  return text;
}

Said checked(const std::vector<std::string>& files) {
  std::FILE* out = std::tmpfile();
  std::FILE* errors = std::tmpfile();
  // Has to run before the streams are read back, hence the separate variable.
  const int status = check(files, out, errors);
  return {status, allOf(out), allOf(errors)};
}

TEST(FunctionLength, ChecksFilesAndSaysHowItWent) {
  const ScratchFolder scratch;
  const std::string fits = scratch.path("fits.cpp");
  const std::string tooLong = scratch.path("long.h");
  // The temporary stream is closed at the end of the statement, so the text is on disk before
  // check() opens the file.
  std::ofstream(fits) << functionOf(60) << "int g() { return 0; }\n";
  std::ofstream(tooLong) << functionOf(61);
  EXPECT_EQ(checked({fits}), (Said{0, "1 files, 2 functions, none longer than 60 lines\n", ""}));
  // Once there is a fault, the closing count is not printed, and the file that fits goes
  // unmentioned.
  EXPECT_EQ(checked({fits, tooLong}),
            (Said{1, tooLong + ":3: f is 61 lines (at most 60)\n", ""}));
  // The readable file has no faults, yet the output stays empty: a file that cannot be read also
  // suppresses the count.
  EXPECT_EQ(checked({fits, scratch.path("gone.cpp")}),
            (Said{2, "", "function_length: cannot read " + scratch.path("gone.cpp") + "\n"}));
  EXPECT_EQ(checked({}), (Said{2, "", "function_length: no file to check\n"}));
}

}  // namespace
