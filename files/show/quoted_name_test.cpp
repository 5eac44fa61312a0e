#include "files/show/quoted_name.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "testing/scratch_folder.h"

namespace {

using namespace std::string_literals;

struct NameCase {
  std::string name;
  std::string quoted;
};

// What GNU diff 3.8 writes on its `+++` line for each name.
const NameCase kNames[] = {
    {"plain-name_1.wrl", "plain-name_1.wrl"},
    {"sub/dir/w.wrl", "sub/dir/w.wrl"},
    {"it's $x?*.wrl", "\"it's $x?*.wrl\""},  // a space quotes, and stays a space
    {"del\x7f.wrl", "del\x7f.wrl"},           // DEL is no reason to quote
    {"a\n--- .bashrc\n+++ .bashrc\n@@ -0,0 +1 @@\n+echo INJECTED\n\nz.wrl",
     "\"a\\n--- .bashrc\\n+++ .bashrc\\n@@ -0,0 +1 @@\\n+echo INJECTED\\n\\nz.wrl\""},
    {"t\tb\\q\"", "\"t\\tb\\\\q\\\"\""},
    {"\a\b\v\f\r", "\"\\a\\b\\v\\f\\r\""},
    {"esc\x1b\x01", "\"esc\\033\\001\""},
    {"caf\xc3\xa9 \xff\x80", "\"caf\\303\\251 \\377\\200\""},
};

TEST(QuotedName, AsDiffQuotesIt) {
  for (const NameCase& c : kNames) EXPECT_EQ(quotedName(c.name), c.quoted) << c.quoted;
}

#ifndef _WIN32
// Byte for byte what the GNU diff here writes, where there is one.
TEST(QuotedName, SameAsTheDiffHere) {
  if (std::system("diff --version 2>/dev/null | grep -q GNU") != 0) GTEST_SKIP() << "no GNU diff";
  const ScratchFolder scratch;
  std::ofstream(scratch.folder + "/old") << "a\n";
  for (const NameCase& c : kNames) {
    if (c.name.find('/') != std::string::npos) continue;
    std::ofstream(scratch.folder + "/" + c.name) << "b\n";
    // `diff -u old NAME` run in the folder, so that the label is the name.
    const std::string listing = scratch.folder + "/listing";
    std::ofstream(scratch.folder + "/name", std::ios::binary) << c.name;
    // $(...) drops trailing line feeds: the x keeps them, and is taken off.
    const std::string script = "n=\"$(cat name; printf x)\"; diff -u old \"${n%x}\" > listing";
    ASSERT_NE(std::system(("cd '" + scratch.folder + "' && sh -c '" + script + "'").c_str()), -1);
    std::ifstream in(listing, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string diff = text.str();
    const size_t plus = diff.find("\n+++ ");
    ASSERT_NE(plus, std::string::npos) << c.quoted;
    const size_t tab = diff.find('\t', plus);
    EXPECT_EQ(diff.substr(plus + 5, tab - plus - 5), quotedName(c.name));
  }
}
#endif

}  // namespace
