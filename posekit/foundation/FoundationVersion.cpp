/*
 * Returns a string literal, so the pointer stays valid and is not to be freed.
 */
#include "posekit/foundation/FoundationVersion.h"

namespace ov {

const char* foundationVersion() { return "4.0"; }

} // namespace ov
