#pragma once
// Version of the tracking library's foundation.

namespace ov {

/// "major.minor" of the tracking library this foundation belongs to.
const char* foundationVersion();

} // namespace ov
