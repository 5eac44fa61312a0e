// POSIX: who may do what with a replaced file. The new file takes over the
// old one's owner, group, mode and extended attributes, access lists
// included, as far as this process may give them, and never ends up with
// more access than the old file had: file capabilities are not copied.
#pragma once

#include <sys/stat.h>

#include <string>

namespace platform {

// Gives the file `toFd` (whose fstat is `spool`) what `old` (the fstat of
// the old file) says and the extended attributes of the old file open as
// `fromFd` (-1: none to read).
// The set-user-ID and set-group-ID bits are kept only where both owner and
// group were. An access list that cannot be kept leaves the group no more
// than the list gave it, and *note says so. False with errno set when the
// mode cannot be set.
bool takeOverAccess(int fromFd, const struct stat& old, int toFd, const struct stat& spool,
                    std::string* note);

// The permission bits a file with the access list `acl` (the bytes of its
// system.posix_acl_access attribute) and mode `mode` keeps when the list
// is lost: the group bits become what the owning group had under the
// mask; named users and groups lose theirs.
mode_t modeWithoutAccessList(const std::string& acl, mode_t mode);

}  // namespace platform
