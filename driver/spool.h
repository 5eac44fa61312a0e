// The spool: a temporary file that holds the whole converted text until the
// input is read and closed, so that the input may be the output.
#pragma once

// Creates an unnamed temporary file in TMPDIR, else /tmp; returns its
// descriptor, open for reading and writing, or -1.
int createSpool();

enum class CopyStatus { kDone, kReadError, kWriteError };

// Copies the spool from its start to `outputFd`.
CopyStatus copySpool(int spoolFd, int outputFd);
