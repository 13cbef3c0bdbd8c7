#pragma once
// Private to posekit/image: a precondition whose reported text differs from
// the tested expression, for the region rules whose historic wording compares
// an unsigned cast with a signed value (which would not compile warning-free).

#include "posekit/foundation/ContractCheck.h"

#define OV_IMAGE_PRECONDITION_TEXT(cond, text)                                                     \
  do {                                                                                             \
    if (!(cond)) [[unlikely]]                                                                      \
      ::ov::debug::detail::throwPreconditionFailed(text, __LINE__, __FILE__, __PRETTY_FUNCTION__); \
  } while (false)
