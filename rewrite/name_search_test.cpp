#include "rewrite/name_search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rewrite/rename_rules.h"
#include "rewrite/tokenizer.h"

namespace {

// The names that matter outside the route window, in findName's order.
std::vector<std::string> names() {
  std::vector<std::string> all = {"ROUTE"};
  for (const RenameRule& rule : kFieldRenames) all.emplace_back(rule.oldName);
  return all;
}

// findName read plainly: a name as a whole word.
size_t plainFindName(const std::string& text, size_t from, int* name) {
  static const std::vector<std::string> all = names();
  for (size_t at = from; at < text.size(); ++at) {
    if (at > 0 && !isDelimiter(text[at - 1])) continue;
    for (size_t i = 0; i < all.size(); ++i) {
      const size_t end = at + all[i].size();
      if (text.compare(at, all[i].size(), all[i]) == 0 &&
          (end == text.size() || isDelimiter(text[end]))) {
        *name = static_cast<int>(i);
        return at;
      }
    }
  }
  return text.size();
}

// Every search kind against the plain reading, with every byte value
// before a name, after it, and in place of its first letter, at places on
// both sides of the block edges.
TEST(FindName, EveryKindAgreesWithThePlainReading) {
  const ScanKind kinds[] = {ScanKind::kPlain, ScanKind::kSse2, ScanKind::kAvx2, ScanKind::kAvx512,
                            ScanKind::kWasmSimd128};
  for (ScanKind kind : kinds) {
    if (!canScanWith(kind)) continue;
    SCOPED_TRACE(static_cast<int>(kind));
    for (const std::string& name : names()) {
      for (size_t place : {1u, 15u, 16u, 17u, 31u, 32u, 33u, 63u, 64u, 65u}) {
        for (int byte = 0; byte < 256; ++byte) {
          for (int where : {-1, 0, 1}) {
            std::string text(100, 'x');
            text[place - 1] = ' ';
            text.replace(place, name.size(), name);
            text[place + name.size()] = ' ';
            text[where < 0 ? place - 1 : where == 0 ? place : place + name.size()] =
                static_cast<char>(byte);
            for (size_t from : {size_t{0}, place}) {
              int expectedName = -1, foundName = -1;
              const size_t expected = plainFindName(text, from, &expectedName);
              ASSERT_EQ(findNameWith(kind, text, from, &foundName), expected)
                  << name << " at " << place << ", byte " << byte << " at " << where;
              if (expected < text.size()) {
                ASSERT_EQ(foundName, expectedName);
              }
            }
          }
        }
      }
    }
  }
  int name = -1;
  EXPECT_EQ(findName("keys", 0, &name), 0u);
  EXPECT_EQ(name, 5);
  EXPECT_EQ(findName(std::string(40, ' ') + "rgbx ROUTE", 3, &name), 45u);
  EXPECT_EQ(name, 0);
  EXPECT_EQ(findName("xkeys keysx", 0, &name), 11u);
}

}  // namespace
