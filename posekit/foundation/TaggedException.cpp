/*
 * Hands out one title, built on first call and kept until exit.
 */
#include "posekit/foundation/TaggedException.h"

namespace ov::exception::detail {

const ov::string::String& internalErrorTitle()
{
  static const ov::string::String title("An internal error has occured");
  return title;
}

} // namespace ov::exception::detail
