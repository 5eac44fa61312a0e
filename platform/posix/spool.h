// POSIX: the spool, a file that holds the whole converted text until the
// input is read and closed, so that the input may be the output.
#pragma once

#include <string>

#include "platform/posix/stop.h"

namespace platform {

// Creates a spool in TMPDIR, else /tmp, that has no name by the time this
// returns; returns its descriptor, open for reading and writing, or -1
// with errno set.
int createTemporarySpool();

// Whether the folder open as `folderFd` is append-only (chattr +a on
// Linux, chflags uappnd or sappnd on the BSDs and macOS): entries can be
// added there, but neither renamed over nor removed. False where the
// system cannot tell.
bool isAppendOnlyFolder(int folderFd);

// Creates a spool in the folder open as `folderFd` that nobody else can
// reach by a name while it is written: unnamed where the system and file
// system allow it (sets *unnamed), else under a hidden name recorded in
// `leftover`. Returns its descriptor, open for reading and writing with
// the mode a new output would get, or -1 with errno set (EPERM for an
// append-only folder, before anything is made there).
int createSpoolIn(int folderFd, Leftover* leftover, bool* unnamed);

// Gives the unnamed spool a hidden name in the folder `folderFd`, recorded
// in `leftover`, with `suffix` (see exchangeSuffix) at its end; false with
// errno set if it cannot.
bool nameSpool(int spoolFd, int folderFd, Leftover* leftover, const char* suffix = "");

// The end of a spool's hidden name that lets it stand in an exchange with
// the file it replaces: "-NEW-OLD", the numbers (inodes) of the spool and
// of that file. A sweep removes a spool so named only while it holds one
// of those two files (see Folder::removeLeftSpool): a kill between the
// exchange and its undoing may leave a file swapped in by someone else
// there, which is theirs. Empty if the suffix would not fit.
std::string exchangeSuffix(unsigned long long spoolNumber, unsigned long long oldNumber);

// Adds `suffix` to the hidden name of the named spool recorded in
// `leftover`, in one rename; false with errno set, the spool keeping its
// name, if it cannot.
bool addToSpoolName(Leftover* leftover, const char* suffix);

// Exchanges the entries `first` and `second` of the folder `folderFd` in
// one step, each taking the other's name; both must exist. False with
// errno set otherwise: ENOSYS where the system has no such step, EINVAL
// or EOPNOTSUPP where the file system has not.
bool exchangeEntries(int folderFd, const char* first, const char* second);

// Renames the entry `from` of the folder `folderFd` to `to` only while
// nothing has that name (renameat2 RENAME_NOREPLACE); false with errno set
// (EEXIST: something has it; ENOSYS or EINVAL: this system or file system
// cannot tell, and a plain rename is all there is).
bool renameIfFree(int folderFd, const char* from, const char* to);

// Gives the unnamed spool the name `name` in the folder `folderFd`, only
// if nothing has it; false with errno set (EEXIST) otherwise.
bool linkSpoolAs(int spoolFd, int folderFd, const char* name);

// Gives the entry `fromName` of the folder `fromFolderFd` (itself, were it
// a link) a hidden name in `folderFd` by a hard link, recorded in
// `leftover`; false with errno set if it cannot.
bool linkUnderHiddenName(int fromFolderFd, const char* fromName, int folderFd,
                         Leftover* leftover);

}  // namespace platform
