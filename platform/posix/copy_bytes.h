// POSIX: copying the rest of one descriptor to another, by the kernel where
// the system has a way and it works between these two files; a whole file
// with its holes.
#pragma once

namespace platform {

enum class CopyStatus { kDone, kReadError, kWriteError };

// How copyBytes moves the bytes; tests pick one to reach every fallback.
enum class CopyMethod { kCopyFileRange, kSendfile, kReadWrite };

// Whether this build can copy with `method` at all.
bool canCopyWith(CopyMethod method);

// Copies from the offset of `fromFd` to its end, to the offset of `toFd`;
// both offsets advance. Starts with `first` and falls back, from where the
// last method stopped, when the kernel cannot copy between these two files.
CopyStatus copyBytes(int fromFd, int toFd, CopyMethod first = CopyMethod::kCopyFileRange);

// Copies the whole file `fromFd`, from its start, to the offset of `toFd`,
// as copyBytes would, except that between two regular files (the copy not
// opened for appending) only the source's data is copied, each run to its
// own place, and its holes stay holes: the copy then ends where the source
// ends, cut or stretched to that length, which keeps a hole at the end. A
// system that cannot tell the holes gets the plain copy. The offsets are
// left where the copy stopped.
CopyStatus copyKeepingHoles(int fromFd, int toFd, CopyMethod first = CopyMethod::kCopyFileRange);

}  // namespace platform
