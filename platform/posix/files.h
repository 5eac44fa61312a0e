// POSIX: reading and writing descriptors, every result looked at.
#pragma once

#include <cstddef>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

#include "platform/output_policy.h"

namespace platform {

// Follows symbolic links from `path` to the file they lead to, in *target.
Target followLinks(const char* path, std::string* target);

// The folder part of `path` ("." when there is none), and the last name.
std::string folderOf(const std::string& path);
std::string lastNameOf(const std::string& path);

// Reads up to `capacity` bytes from `fd`, retrying interrupted reads; bytes
// read, 0 at the end, or -1 with errno set.
ssize_t readDescriptor(int fd, char* buffer, size_t capacity);

// Writes every byte to `fd` or fails with errno set.
bool writeDescriptor(int fd, const char* bytes, size_t length);

// Whether a call that failed with `error` is worth another try because the
// process or the system has too many files open: others close theirs, so
// this waits a while (longer each time, `*waits` counting) and says yes,
// until it has waited some seconds in all.
bool waitForDescriptor(int error, int* waits);

// `open` relative to `folderFd`, waiting for a descriptor when there are
// too many open; -1 with errno set.
int openIn(int folderFd, const char* name, int flags, mode_t mode = 0);

// The process's umask, as startProcess read it (before any thread could
// make a file meanwhile: reading it means setting it).
mode_t processUmask();

// The access and modification times `fstat` gave in `status`.
FileTimes timesOf(const struct stat& status);

// `times`' access and modification times as futimens and utimensat take them.
struct TimePair {
  timespec both[2];
};
TimePair timespecsOf(const FileTimes& times);

// A duplicate of `fd` (close-on-exec), waiting for a descriptor as openIn
// does; -1 with errno set.
int duplicateOf(int fd);

}  // namespace platform
