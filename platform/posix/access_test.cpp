// The mode a file keeps when its access list cannot be: never more access
// than the list gave.
#include "platform/posix/access.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The bytes of a system.posix_acl_access attribute: version 2, then each
// entry's tag, permissions and id, little-endian.
std::string accessList(const std::vector<std::pair<unsigned, unsigned>>& entries) {
  std::string bytes("\x02\0\0\0", 4);
  for (const auto& [tag, permissions] : entries) {
    const char entry[8] = {static_cast<char>(tag), 0, static_cast<char>(permissions), 0,
                           static_cast<char>(0xff), static_cast<char>(0xff),
                           static_cast<char>(0xff), static_cast<char>(0xff)};
    bytes.append(entry, sizeof entry);
  }
  return bytes;
}

constexpr unsigned kUserObject = 0x01, kUser = 0x02, kGroupObject = 0x04, kGroup = 0x08,
                   kMask = 0x10, kOther = 0x20;

TEST(AccessList, LostListLeavesTheGroupNoMoreThanItHad) {
  const struct {
    const char* name;
    std::string acl;
    mode_t mode, expected;
  } cases[] = {
      // The mode's group bits are the mask: the group itself had nothing.
      {"group none, mask read",
       accessList({{kUserObject, 6}, {kUser, 4}, {kGroupObject, 0}, {kMask, 4}, {kOther, 0}}),
       0640, 0600},
      {"group read-write under a read mask",
       accessList({{kUserObject, 6}, {kGroupObject, 6}, {kGroup, 4}, {kMask, 4}, {kOther, 4}}),
       0644, 0644},
      {"set-group-ID bit kept beside", accessList({{kUserObject, 7}, {kGroupObject, 5}, {kMask, 7}, {kOther, 0}}),
       02770, 02750},
      {"a list that could not be read", std::string(), 0664, 0604},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::modeWithoutAccessList(c.acl, c.mode), c.expected);
  }
}

}  // namespace
