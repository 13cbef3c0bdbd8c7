#pragma once
// The text of the exception in flight, whichever family it is of. Call only inside a catch
// block.

#include <string>

namespace FaceTrackerPack::detail {

std::string currentErrorText();

} // namespace FaceTrackerPack::detail
