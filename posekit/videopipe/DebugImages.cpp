/*
 * Looks up and replaces the entries of a frame's two maps, whose image and overlay under one id
 * are independent of each other.
 */
#include "posekit/videopipe/DebugImages.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/PooledAllocation.h"
#include "posekit/image/ImageBase.h"
#include "posekit/videopipe/OverlayData.h"

#include <string>

namespace videoLib {

// Tells only that the key exists; a null pointer stored under it also counts.
bool DebugImages::hasImage(int id) const
{
  return images.find(id) != images.end();
}

std::shared_ptr<ov::image::ImageBase> DebugImages::image(int id) const
{
  // find leaves the map as it is, where operator[] would insert a null entry and could not be used
  // in a const method.
  const auto found = images.find(id);
  if (found == images.end())
    throw Debug::Error<DebugImages>("DebugImages", "Image not found: ", std::to_string(id), DEBUG_CODE_LOCATION);
  return found->second;
}

bool DebugImages::hasOverlay(int id) const
{
  return overlays.find(id) != overlays.end();
}

std::shared_ptr<OverlayData> DebugImages::overlay(int id) const
{
  const auto found = overlays.find(id);
  if (found == overlays.end())
    throw Debug::Error<DebugImages>("DebugImages", "Overlay not found: ", std::to_string(id), DEBUG_CODE_LOCATION);
  return found->second;
}

void DebugImages::newOverlay(int id)
{
  overlays[id] = std::allocate_shared<OverlayData>(ov::memory::PoolAllocator<OverlayData>());
}

} // namespace videoLib
