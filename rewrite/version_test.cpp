#include <gtest/gtest.h>

#include <string>

#include "vrml_finalize/vrml_finalize.h"

namespace {

// The header a program is built with and the library it links agree, and
// both say the project's version, number by number.
TEST(Version, HeaderLibraryAndProjectAgree) {
  const std::string numbers = std::to_string(VRML_FINALIZE_VERSION_MAJOR) + "." +
                              std::to_string(VRML_FINALIZE_VERSION_MINOR) + "." +
                              std::to_string(VRML_FINALIZE_VERSION_PATCH);
  EXPECT_EQ(numbers, VRML_FINALIZE_VERSION);
  EXPECT_EQ(numbers, VRML_PROJECT_VERSION);
  EXPECT_STREQ(vrml_finalize::version(), VRML_FINALIZE_VERSION);
}

}  // namespace
