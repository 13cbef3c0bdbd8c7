#include "posekit/cameras/detail/CommonDataFolder.h"

#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/PlatformInfo.h"
#include "posekit/diagnostics/ProgramError.h"

#include <atomic>

namespace CameraPack::detail {

std::optional<QString> commonMakerFolder()
{
  static std::atomic<bool> warned{false};
  try {
    return Platform::FileSystem::commonAppDataPath(true);
  } catch (const Debug::Error<Platform::FileSystem>& error) {
    // Without the folder there is no field-of-view table and only "./Cal" holds
    // calibration files; say so once, not at every camera description.
    if (!warned.exchange(true))
      Debug::logMessage("WARNING: No common application-data folder, so no camfovs.txt and no "
                        "application-data Cal folder: " +
                            error.messageText(),
                        DEBUG_CODE_LOCATION);
    return std::nullopt;
  }
}

} // namespace CameraPack::detail
