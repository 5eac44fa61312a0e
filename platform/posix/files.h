// POSIX: reading and writing descriptors, every result looked at.
#pragma once

#include <cstddef>
#include <sys/types.h>

namespace platform {

// Reads up to `capacity` bytes from `fd`, retrying interrupted reads; bytes
// read, 0 at the end, or -1 with errno set.
ssize_t readDescriptor(int fd, char* buffer, size_t capacity);

// Writes every byte to `fd` or fails with errno set.
bool writeDescriptor(int fd, const char* bytes, size_t length);

}  // namespace platform
