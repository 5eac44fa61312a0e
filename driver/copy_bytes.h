// Copying the rest of one descriptor to another, by the kernel where it can.
#pragma once

enum class CopyStatus { kDone, kReadError, kWriteError };

// How copyBytes moves the bytes; tests pick one to reach every fallback.
enum class CopyMethod { kCopyFileRange, kSendfile, kReadWrite };

// Copies from the offset of `fromFd` to its end, to the offset of `toFd`;
// both offsets advance. Starts with `first` and falls back, from where the
// last method stopped, when the kernel cannot copy between these two files.
CopyStatus copyBytes(int fromFd, int toFd, CopyMethod first = CopyMethod::kCopyFileRange);
