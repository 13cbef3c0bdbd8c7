/*
 * Puts the main controls, then any extra ones, to their defaults, and names the type a traits
 * record holds.
 */
#include "posekit/videopipe/VideoSource.h"

#include <cxxabi.h>

#include <cstdlib>

namespace VideoSourcePack {

void VideoSource::applyControlDefaults()
{
  controlInterface().setDefaults();
  if (VideoSourceControlInterface* extra = extraControlInterface())
    extra->setDefaults();
}

std::string heldTypeName(const std::any& traits)
{
  int status = 0;
  char* name = abi::__cxa_demangle(traits.type().name(), nullptr, nullptr, &status);
  // When demangling fails, the raw type name is returned instead.
  std::string text = status == 0 && name ? name : traits.type().name();
  std::free(name);
  return text;
}

} // namespace VideoSourcePack
