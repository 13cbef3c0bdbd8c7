#pragma once
// Private to posekit/image: how the older image utilities (ov::image::proto)
// report failures, in the diagnostics layer's family: Debug::FatalProgramError
// titled "Fatal Error", with "Precondition failure: " and the expression, or
// "IPP function call failed: " and the primitive's status text as details.

#include "posekit/diagnostics/CodeLocation.h"
#include "posekit/diagnostics/ProgramError.h"

namespace ov::image::detail {

/// Raises a negative primitive status (warnings pass, as they always have for these callers).
[[noreturn]] void throwOlderIppStatus(int status, const Debug::CodeLocation& location);

} // namespace ov::image::detail

#define OV_OLDER_IMAGE_CHECK_STATUS(...)                                                           \
  do {                                                                                             \
    if (const int ovOlderImageStatus = (__VA_ARGS__); ovOlderImageStatus < 0) [[unlikely]]         \
      ::ov::image::detail::throwOlderIppStatus(ovOlderImageStatus, DEBUG_CODE_LOCATION);           \
  } while (false)

/// A precondition whose reported text differs from the tested expression (historic wordings
/// that would not compile warning-free as they read).
#define OV_OLDER_IMAGE_PRECONDITION_TEXT(cond, text)                                               \
  do {                                                                                             \
    if (!(cond)) [[unlikely]]                                                                      \
      ::Debug::Private::raiseContractFailure("Precondition failure: ", text, DEBUG_CODE_LOCATION); \
  } while (false)
