// The spool: a temporary file that holds the whole converted text until the
// input is read and closed, so that the input may be the output.
#pragma once

#include "driver/copy_bytes.h"

// Creates an unnamed temporary file in TMPDIR, else /tmp; returns its
// descriptor, open for reading and writing, or -1.
int createSpool();

// Creates a new file in `directory` that nobody else can reach by a name
// while it is written: unnamed where the file system allows it, else under a
// hidden name recorded as the leftover. Sets *unnamed accordingly; returns
// its descriptor, open for reading and writing with the mode a new output
// would get, or -1 with errno set.
int createSpoolIn(const char* directory, bool* unnamed);

// Gives the unnamed spool a hidden name in `directory`, recorded as the
// leftover; false with errno set if it cannot.
bool nameSpool(int spoolFd, const char* directory);

// Copies the spool from its start to `outputFd`.
CopyStatus copySpool(int spoolFd, int outputFd);
