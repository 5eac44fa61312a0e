// The version compiled into the library, to hold against the header's.
#include "vrml_finalize/vrml_finalize.h"

namespace vrml_finalize {

const char* version() { return VRML_FINALIZE_VERSION; }

}  // namespace vrml_finalize
