// Searching text for the words that matter outside the route window:
// "ROUTE" and the old field names, whole. Byte by byte, or by blocks where
// the processor has the instructions for it.
#pragma once

#include <cstddef>
#include <string_view>

// The ways of searching: byte by byte, and by blocks of 16, 32 and 64
// bytes where the processor has the instructions; in WebAssembly, by 16
// bytes with its 128-bit SIMD.
enum class ScanKind { kPlain, kSse2, kAvx2, kAvx512, kWasmSimd128 };

// True if this build and processor can search with `kind`.
bool canScanWith(ScanKind kind);

// The first position from `from` on where "ROUTE" or an old field name
// stands as a whole word (after position 0 or a delimiter, before the end or
// a delimiter), with the name's index in *name (0: "ROUTE", else the field
// table row + 1); the size of `text` when there is none. Searches with the
// fastest kind that canScanWith, or with `kind`.
size_t findName(std::string_view text, size_t from, int* name);
size_t findNameWith(ScanKind kind, std::string_view text, size_t from, int* name);

// The name that findName reports as `name`.
std::string_view searchedName(int name);
