#include "platform/posix/access.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#if VRML_HAVE_FLISTXATTR
#include <sys/xattr.h>
#endif

namespace platform {
namespace {

constexpr char kAccessList[] = "system.posix_acl_access";
// File capabilities: a privilege given to the old program, which new
// content does not inherit (cp and install drop them too).
constexpr char kCapabilities[] = "security.capability";

#if VRML_HAVE_FLISTXATTR
// The value of the attribute `name` of `fd`; false if it has none or it
// cannot be read.
bool readAttribute(int fd, const char* name, std::string* value) {
  for (int tries = 0; tries < 4; ++tries) {
    const ssize_t size = fgetxattr(fd, name, nullptr, 0);
    if (size < 0) return false;
    value->assign(static_cast<size_t>(size), '\0');
    const ssize_t got = fgetxattr(fd, name, value->data(), value->size());
    if (got >= 0) {
      value->resize(static_cast<size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;  // grown meanwhile: asked again
  }
  return false;
}

// The names of the attributes of `fd`; empty if none or unreadable.
std::vector<std::string> attributeNames(int fd) {
  std::vector<std::string> names;
  const ssize_t size = flistxattr(fd, nullptr, 0);
  if (size <= 0) return names;
  std::string list(static_cast<size_t>(size), '\0');
  const ssize_t got = flistxattr(fd, list.data(), list.size());
  if (got <= 0) return names;
  for (size_t at = 0; at < static_cast<size_t>(got);) {
    const size_t end = list.find('\0', at);
    if (end == std::string::npos) break;
    if (end > at) names.push_back(list.substr(at, end - at));
    at = end + 1;
  }
  return names;
}

// Copies every attribute of `fromFd` that this process may set to `toFd`,
// except its file capabilities;
// *acl gets the old file's access list, *aclLost whether it could not be
// set. An access list the new file got from its folder's default, where
// the old file had none, is taken away.
void copyAttributes(int fromFd, int toFd, std::string* acl, bool* aclLost) {
  bool hadAcl = false;
  for (const std::string& name : attributeNames(fromFd)) {
    if (name == kCapabilities) continue;
    std::string value;
    const bool isAcl = name == kAccessList;
    if (!readAttribute(fromFd, name.c_str(), &value)) {
      if (isAcl) *aclLost = hadAcl = true;
      continue;
    }
    const bool set = fsetxattr(toFd, name.c_str(), value.data(), value.size(), 0) == 0;
    if (isAcl) {
      hadAcl = true;
      *acl = value;
      *aclLost = !set;
    }
    // Others (trusted.*, security.* for another label) only as far as allowed.
  }
  if (!hadAcl && fremovexattr(toFd, kAccessList) != 0) {
    // None there, or none possible: the mode alone says who may read.
  }
}
#else
void copyAttributes(int, int, std::string*, bool*) {}
#endif

}  // namespace

mode_t modeWithoutAccessList(const std::string& acl, mode_t mode) {
  // A version word, then entries of a 16-bit tag, 16-bit permissions and a
  // 32-bit id, little-endian.
  constexpr unsigned kGroupObject = 0x04, kMask = 0x10;
  // A list that could not even be read: the group keeps nothing.
  if (acl.size() < 4) return mode & ~static_cast<mode_t>(070);
  unsigned group = 7, mask = 7;
  bool sawGroup = false;
  for (size_t at = 4; at + 8 <= acl.size(); at += 8) {
    const auto byte = [&](size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(acl[at + i])); };
    const unsigned tag = byte(0) | byte(1) << 8;
    const unsigned permissions = (byte(2) | byte(3) << 8) & 7;
    if (tag == kGroupObject) group = permissions, sawGroup = true;
    if (tag == kMask) mask = permissions;
  }
  if (!sawGroup) group = (mode >> 3) & 7;
  return (mode & ~static_cast<mode_t>(070)) | static_cast<mode_t>((group & mask) << 3);
}

bool takeOverAccess(int fromFd, const struct stat& old, int toFd, const struct stat& spool,
                    std::string* note) {
  // Owner first: changing it clears the set-user-ID and set-group-ID bits.
  if ((spool.st_uid != old.st_uid || spool.st_gid != old.st_gid) &&
      fchown(toFd, old.st_uid, old.st_gid) != 0 &&
      fchown(toFd, static_cast<uid_t>(-1), old.st_gid) != 0) {
    // Neither owner nor group is ours to give: the file is simply ours, as
    // with any program that rewrites a file it may write but not own.
  }
  std::string acl;
  bool aclLost = false;
  if (fromFd >= 0) copyAttributes(fromFd, toFd, &acl, &aclLost);

  struct stat now;
  if (fstat(toFd, &now) != 0) return false;
  mode_t mode = old.st_mode & 07777;
  if (now.st_uid != old.st_uid || now.st_gid != old.st_gid) {
    mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
  }
  if (aclLost) {
    mode = modeWithoutAccessList(acl, mode);
    *note = "its access list could not be kept: only its owner, group and others keep access, "
            "no more than before";
  }
  // Most spools already have the mode they need: no fchmod then. With an
  // access list set, the mode's group bits are its mask, as they were.
  if ((now.st_mode & 07777) == mode) return true;
  return fchmod(toFd, mode) == 0;
}

}  // namespace platform
