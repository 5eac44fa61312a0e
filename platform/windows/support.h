// Windows: what the platform layer's files share.
#pragma once

#include <windows.h>

#include <string>

#include "platform/output_policy.h"

namespace platform {

// `text` (UTF-8) as UTF-16, for the wide system calls.
std::wstring widen(const char* text);

// The full path of `path`, relative ones taken from the current folder;
// false with GetLastError() set.
bool fullPathOf(const std::wstring& path, std::wstring* full);

// Finds what `path` leads to; for the first two kinds, its full path.
Target findTarget(const std::wstring& path, std::wstring* target);

// A spool file, marked for deletion while it is written.
struct Spool {
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::wstring path;
  bool marked = false;  // it goes when its handle is closed
};

// Creates a spool in `folder`; `temporary` ones never become an output.
// False with error set when it cannot.
bool createSpool(const std::wstring& folder, bool temporary, Spool* spool, std::error_code& error);

// Creates a temporary spool in the folder of TMP or TEMP.
bool createTemporarySpool(Spool* spool, std::error_code& error);

// Marks `spool` for deletion when closed, or takes the mark away.
bool markForDeletion(Spool* spool, bool marked);

// Closes `spool`, which leaves nothing behind; no-op when it is not open.
void closeSpool(Spool* spool);

}  // namespace platform
