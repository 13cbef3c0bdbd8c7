#pragma once
// A precondition reported in a historic wording rather than as the tested
// expression: for checks whose wording names helpers or casts the code does
// not use. Otherwise as OV_PRECONDITION (ContractCheck.h).

#include "posekit/foundation/ContractCheck.h"

#define OV_PRECONDITION_TEXT(cond, text)                                                           \
  do {                                                                                             \
    if (!(cond)) [[unlikely]]                                                                      \
      ::ov::debug::detail::throwPreconditionFailed(text, __LINE__, __FILE__, __PRETTY_FUNCTION__); \
  } while (false)
