#pragma once
// Private to posekit/facedetection: contract checks whose reported text is the
// historic wording (vector helpers this library does not have), not the
// tested expression.

#include "posekit/foundation/ContractCheck.h"

#define PK_FACEDETECTION_PRECONDITION_TEXT(cond, text)                                             \
  do {                                                                                             \
    if (!(cond)) [[unlikely]]                                                                      \
      ::ov::debug::detail::throwPreconditionFailed(text, __LINE__, __FILE__, __PRETTY_FUNCTION__); \
  } while (false)
