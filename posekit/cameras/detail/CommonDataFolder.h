#pragma once
// Private to posekit/cameras: the maker's folder in the common
// application-data folder, where camfovs.txt and the "Cal" folder live.

#include <QString>

#include <optional>

namespace CameraPack::detail {

/// Platform::FileSystem::commonAppDataPath(true), or nothing when that folder cannot be
/// found or made; the first such failure of the process is logged as one warning, later
/// ones quietly. Thread-safe.
std::optional<QString> commonMakerFolder();

} // namespace CameraPack::detail
