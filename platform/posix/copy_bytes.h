// POSIX: copying the rest of one descriptor to another, by the kernel where
// the system has a way and it works between these two files.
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

}  // namespace platform
