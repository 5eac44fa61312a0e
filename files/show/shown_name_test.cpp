#include "files/show/shown_name.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/platform.h"
#include "testing/scratch_folder.h"

namespace {

using namespace std::string_literals;

struct NameCase {
  std::string name;
  std::string inUtf8;  // shown where the locale's characters are UTF-8
  std::string inC;     // shown in the C locale, where no byte from 0x80 up is printable
};

// As `ls --quoting-style=shell-escape` shows them, except that a name it
// would quote only for the shell (a space, a quote) is shown as it is.
const NameCase kCases[] = {
    {"tree", "tree", "tree"},
    {"my world.wrl", "my world.wrl", "my world.wrl"},
    {"it's.wrl", "it's.wrl", "it's.wrl"},
    {"w\xC3\xB6rld \xE4\xB8\x96\xE7\x95\x8C.wrl", "w\xC3\xB6rld \xE4\xB8\x96\xE7\x95\x8C.wrl",
     "'w'$'\\303\\266''rld '$'\\344\\270\\226\\347\\225\\214''.wrl'"},
    {"a\nb.wrl", "'a'$'\\n''b.wrl'", "'a'$'\\n''b.wrl'"},
    {"\tlead", "$'\\t''lead'", "$'\\t''lead'"},
    {"end\r", "'end'$'\\r'", "'end'$'\\r'"},
    {"two\n\n", "'two'$'\\n\\n'", "'two'$'\\n\\n'"},
    {"esc\x1b[2J", "'esc'$'\\033''[2J'", "'esc'$'\\033''[2J'"},
    {"del\x7f", "'del'$'\\177'", "'del'$'\\177'"},
    {"latin1 caf\xE9.wrl", "'latin1 caf'$'\\351''.wrl'", "'latin1 caf'$'\\351''.wrl'"},
    {"cut \xE4\xB8", "'cut '$'\\344\\270'", "'cut '$'\\344\\270'"},
    {"overlong \xC0\xAF", "'overlong '$'\\300\\257'", "'overlong '$'\\300\\257'"},
    {"c1 \xC2\x9B", "'c1 '$'\\302\\233'", "'c1 '$'\\302\\233'"},
    {"\xC3\xBC\n", "'\xC3\xBC'$'\\n'", "$'\\303\\274\\n'"},
    {"it's\n", "'it'\\''s'$'\\n'", "'it'\\''s'$'\\n'"},
    {"'\n", "\\'$'\\n'", "\\'$'\\n'"},
    {"zero\0byte"s, "'zero'$'\\000''byte'", "'zero'$'\\000''byte'"},
};

class ShownNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(ShownNameTest, EscapesWhatTheLocaleCannotPrint) {
  const NameCase& c = GetParam();
  EXPECT_EQ(shownText(c.name, true), c.inUtf8);
  EXPECT_EQ(shownText(c.name, false), c.inC);
}

INSTANTIATE_TEST_SUITE_P(Names, ShownNameTest, testing::ValuesIn(kCases));

#ifndef _WIN32
// What the shell makes of a shown name: the name itself.
std::string unquoted(const ScratchFolder& scratch, const std::string& shown) {
  std::ofstream(scratch.folder + "/shown", std::ios::binary) << "printf %s " << shown;
  const std::string command =
      "bash '" + scratch.folder + "/shown' > '" + scratch.folder + "/unquoted'";
  if (std::system(command.c_str()) != 0) return "(bash failed)";
  std::ifstream in(scratch.folder + "/unquoted", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every name that needs quoting is shown where the ls here, in the same
// locale, quotes it too, and both give the shell back the name itself (ls
// at times adds an empty '' that changes nothing).
TEST(ShownName, QuotedWhereLsQuotesAndReadBackByTheShell) {
  if (std::system("ls --version 2>/dev/null | grep -q GNU") != 0) GTEST_SKIP() << "no GNU ls";
  if (std::system("command -v bash >/dev/null 2>&1") != 0) GTEST_SKIP() << "no bash";
  if (std::system("locale -a 2>/dev/null | grep -qix 'C.utf-\\?8'") != 0) {
    GTEST_SKIP() << "no C.UTF-8 locale";
  }
  const ScratchFolder scratch;
  const std::string names = scratch.folder + "/names";
  std::filesystem::create_directory(names);
  for (const NameCase& c : kCases) {
    // A file name holds no zero byte.
    if (c.name.find('\0') != std::string::npos) continue;
    for (const bool utf8 : {true, false}) {
      const std::string shown = utf8 ? c.inUtf8 : c.inC;
      SCOPED_TRACE((utf8 ? "UTF-8: " : "C: ") + shown);
      if (shown == c.name) continue;  // ls quotes spaces for the shell; we do not
      std::ofstream(names + "/" + c.name) << "x";
      const std::string command = "cd '" + names + "' && LC_ALL=" + (utf8 ? "C.UTF-8" : "C") +
                                  " ls --quoting-style=shell-escape > ../listing";
      ASSERT_EQ(std::system(command.c_str()), 0);
      std::ifstream in(scratch.folder + "/listing", std::ios::binary);
      std::stringstream listing;
      listing << in.rdbuf();
      std::string byLs = listing.str();
      ASSERT_FALSE(byLs.empty());
      byLs.pop_back();  // its line feed
      EXPECT_NE(byLs, c.name);
      EXPECT_EQ(unquoted(scratch, byLs), c.name);
      EXPECT_EQ(unquoted(scratch, shown), c.name);
      std::remove((names + "/" + c.name).c_str());
    }
  }
}
#endif

// One kind of separator: the system's own, never doubled.
TEST(ShownName, Separators) {
  const char separator = platform::pathSeparator();
  EXPECT_EQ(shownName("tree/a.wrl"), std::string("tree") + separator + "a.wrl");
  EXPECT_EQ(checkListEntry("Worlds Archive/sub/comp.WRZ", false),
            std::string("Worlds Archive") + separator + "sub" + separator + "comp.WRZ\n");
}

TEST(CheckListEntry, ShownLineOrNameAndZeroByte) {
  EXPECT_EQ(checkListEntry("a\nb.wrl", false), shownText("a\nb.wrl", false) + "\n");
  EXPECT_EQ(checkListEntry("a\nb.wrl", true), "a\nb.wrl\0"s);
}

}  // namespace
