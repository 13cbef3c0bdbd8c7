#pragma once
// Private to posekit/image: a precondition whose reported text differs from
// the tested expression, for the region rules whose historic wording compares
// an unsigned cast with a signed value (which would not compile warning-free).

#include "posekit/foundation/PreconditionText.h"

#define OV_IMAGE_PRECONDITION_TEXT(cond, text) OV_PRECONDITION_TEXT(cond, text)
