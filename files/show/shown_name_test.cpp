#include "files/show/shown_name.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"

namespace {

using namespace std::string_literals;

struct NameCase {
  std::string name;
  std::string shown;
};

// As `ls --quoting-style=shell-escape` shows them.
const NameCase kCases[] = {
    {"tree", "tree"},
    {"my world.wrl", "my world.wrl"},
    {"w\xC3\xB6rld \xE4\xB8\x96\xE7\x95\x8C.wrl", "w\xC3\xB6rld \xE4\xB8\x96\xE7\x95\x8C.wrl"},
    {"a\nb.wrl", "'a'$'\\n''b.wrl'"},
    {"\tlead", "$'\\t''lead'"},
    {"end\r", "'end'$'\\r'"},
    {"two\n\n", "'two'$'\\n\\n'"},
    {"esc\x1b[2J", "'esc'$'\\033''[2J'"},
    {"del\x7f", "'del'$'\\177'"},
    {"latin1 caf\xE9.wrl", "'latin1 caf'$'\\351''.wrl'"},
    {"cut \xE4\xB8", "'cut '$'\\344\\270'"},
    {"overlong \xC0\xAF", "'overlong '$'\\300\\257'"},
    {"c1 \xC2\x9B", "'c1 '$'\\302\\233'"},
    {"it's\n", "'it'\\''s'$'\\n'"},
    {"'\n", "\\'$'\\n'"},
    {"zero\0byte"s, "'zero'$'\\000''byte'"},
};

class ShownNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(ShownNameTest, EscapesWhatATerminalWouldObey) {
  const NameCase& c = GetParam();
  EXPECT_EQ(shownName(c.name), c.shown);
}

INSTANTIATE_TEST_SUITE_P(Names, ShownNameTest, testing::ValuesIn(kCases));

// One kind of separator: the system's own.
TEST(ShownName, Separators) {
  const std::string expected = std::string("tree") + platform::pathSeparator() + "a.wrl";
  EXPECT_EQ(shownName("tree/a.wrl"), expected);
}

}  // namespace
