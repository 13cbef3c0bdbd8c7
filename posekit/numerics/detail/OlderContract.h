#pragma once
// Folder-private: the alignment checks of the older computation library. They
// test the address as an unsigned integer but report the condition in the
// library's historic form ("reinterpret_cast<int>(a)%16 == 0").

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/AlignedAllocator.h"

#define PK_OLD_REQUIRE_ALIGNED(pointer, text)                                                      \
  (::ov::memory::isAligned16(pointer)                                                              \
       ? void(0)                                                                                   \
       : ::Debug::Private::raiseContractFailure("Precondition failure: ", text, DEBUG_CODE_LOCATION))
