// The texts of this program's own failures (platform.h), the same on
// every system.
#pragma once

#include <string>

namespace platform {

// The text for one of the k... failures of platform.h.
std::string ownErrorText(int error);

}  // namespace platform
