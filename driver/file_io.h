// Reading and writing file descriptors, every result looked at.
#pragma once

#include <cstddef>
#include <sys/types.h>

// A ReadFunction over `*static_cast<int*>(fd)`; retries interrupted reads.
ssize_t readDescriptor(void* fd, char* buffer, size_t capacity);

// A WriteFunction over `*static_cast<int*>(fd)`; writes every byte or fails.
bool writeDescriptor(void* fd, const char* bytes, size_t length);

// Makes sure descriptors 0, 1 and 2 are open, so that no file of ours takes
// their number; one that was closed is opened so that using it fails.
void guardStandardDescriptors();
