/*
 * Makes the process's handle registries and looks objects up in them. Each registry accessor goes
 * through one template that builds its registry on the first call; the handle functions fetch a
 * registry that way, then search it, add to it or remove from it. A failed lookup of an object
 * throws, while the exists and remove functions answer with a bool.
 */
#include "posekit/api/ApiRegistries.h"

#include "posekit/api/KeptObjects.h"
#include "posekit/diagnostics/CodeLocation.h"
#include "posekit/diagnostics/ProgramError.h"

namespace ov::miravue {

namespace {

// The accessor passes its own line and function name, so the error points there and not at this
// helper. The returned owner keeps the object alive even if its handle is removed meanwhile.
template <class Registry>
typename Registry::OwnerType registered(const Registry& registry, typename Registry::HandleType handle,
                                        const char* missing, int line, const char* function)
{
  typename Registry::OwnerType owner;
  if (!handle || !registry.find(handle, owner))
    throw Debug::FatalProgramError("Fatal Error", missing, Debug::CodeLocation(line, __FILE__, function));
  return owner;
}

/// One registry of each type for the process, made on first use and kept until unload
/// (KeptObjects.h).
template <class Registry>
Registry& processWide()
{
  // The static belongs to the template instance, so registries are told apart by type alone: the
  // camera info and video format lists, both keyed by void*, stay separate only through their
  // record types.
  static Registry& registry = keptUntilUnload(new Registry);
  return registry;
}

} // namespace

CameraRegistry& cameraRegistry() { return processWide<CameraRegistry>(); }
CameraInfoListRegistry& cameraInfoListRegistry() { return processWide<CameraInfoListRegistry>(); }
VideoFormatListRegistry& videoFormatListRegistry() { return processWide<VideoFormatListRegistry>(); }
EngineRegistry& engineRegistry() { return processWide<EngineRegistry>(); }
EngineDataRegistry& engineDataRegistry() { return processWide<EngineDataRegistry>(); }
ImageRegistry& imageRegistry() { return processWide<ImageRegistry>(); }
StringRegistry& stringRegistry() { return processWide<StringRegistry>(); }
DisplayRegistry& displayRegistry() { return processWide<DisplayRegistry>(); }
FileTrackerRegistry& fileTrackerRegistry() { return processWide<FileTrackerRegistry>(); }
FaceSearchResultRegistry& faceSearchResultRegistry() { return processWide<FaceSearchResultRegistry>(); }

// The calls serve only to construct the registries; a repeated call makes nothing new.
void makeLoadTimeRegistries()
{
  engineDataRegistry();
  imageRegistry();
  stringRegistry();
}

std::shared_ptr<CameraPack::Camera> cameraInterfacePtr(ovCameraHandle handle)
{
  return registered(cameraRegistry(), handle, "Camera not found in registry.", __LINE__,
                    "ov::miravue::cameraInterfacePtr");
}

std::shared_ptr<ov::engine::EngineInterface> engineInterfacePtr(ovEngineHandle handle)
{
  return registered(engineRegistry(), handle, "Engine not found in registry.", __LINE__,
                    "ov::miravue::engineInterfacePtr");
}

std::shared_ptr<const ov::image::ImageBase> imageInterfacePtr(ovImageHandle handle)
{
  return registered(imageRegistry(), handle, "Image not found in registry.", __LINE__,
                    "ov::miravue::imageInterfacePtr");
}

ovImageHandle registerFrameImage(std::shared_ptr<const ov::image::ImageBase> image)
{
  return imageRegistry().add(std::move(image));
}

bool unregisterImage(ovImageHandle handle)
{
  if (!handle)
    return false;
  // Outlives the remove call, so an owner handed out through it is let go only after remove has
  // finished.
  std::shared_ptr<const ov::image::ImageBase> released;
  return imageRegistry().remove(handle, released);
}

bool imageExists(ovImageHandle handle) { return imageRegistry().exists(handle); }

bool isValidStringHandle(ovStringHandle handle) { return stringRegistry().exists(handle); }

} // namespace ov::miravue
