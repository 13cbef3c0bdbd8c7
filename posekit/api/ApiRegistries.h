#pragma once
// The handle registries of the C interface, one per kind of handle, with the
// accessors that turn a handle into its object.
//
// Each registry is made once and kept until the library is unloaded
// (KeptObjects.h): ovAPIQuit empties it, or the exit hook does for a client that
// forgot. Those reached from library threads or from exports without
// the interface lock have a lock of their own; the others rely on apiMutex:
//
//   registry                  handle                object                               lock
//   cameraRegistry            ovCameraHandle        CameraPack::Camera                   apiMutex
//   cameraInfoListRegistry    key of ovCameraInfoList  the ovCameraInfo records of a list  apiMutex
//   videoFormatListRegistry   key of ovCameraInfo   a camera's ovCameraVideoFormat records apiMutex
//   engineRegistry            ovEngineHandle        ov::engine::EngineInterface          apiMutex
//   engineDataRegistry        key of ovEngineData   ov::miravue::EngineDataHolder        own
//   imageRegistry             ovImageHandle         ov::image::ImageBase (read-only)     own
//   stringRegistry            ovStringHandle        ov::string::String                   own
//   displayRegistry           ovVideoDisplayHandle  ov::miravue::VideoDisplayOSAdapter   apiMutex
//   fileTrackerRegistry       ovFileTrackerHandle   ov::miravue::FileTracker             own
//   faceSearchResultRegistry  key of a result list  ov::miravue::FaceSearchResultHolderList apiMutex
//
// Object types of families that come later are declared here and completed by
// their own headers; the registries only keep shared owners of them. The C
// records (ovCameraInfo, ovCameraVideoFormat) are the public header's structs of
// those tags.

#include "posekit/api/MemoryRegistry.h"
#include "posekit/ov_api.h"

#include <memory>
#include <vector>

struct ovCameraInfo;
struct ovCameraVideoFormat;

namespace CameraPack {
class Camera;
}
namespace ov::engine {
class EngineInterface;
}
namespace ov::image {
class ImageBase;
}
namespace ov::string {
class String;
}

namespace ov::miravue {

class EngineDataHolder;
class VideoDisplayOSAdapter;
class FileTracker;
class FaceSearchResultHolderList;

using ov::thread::policy::ObjectLevelLockable;
using ov::thread::policy::SingleThreaded;

using CameraRegistry = MemoryRegistry<std::shared_ptr<CameraPack::Camera>, ovCameraHandle, SingleThreaded>;
using CameraInfoListRegistry =
    MemoryRegistry<std::shared_ptr<std::vector<ovCameraInfo>>, void*, SingleThreaded>;
using VideoFormatListRegistry =
    MemoryRegistry<std::shared_ptr<std::vector<ovCameraVideoFormat>>, void*, SingleThreaded>;
using EngineRegistry =
    MemoryRegistry<std::shared_ptr<ov::engine::EngineInterface>, ovEngineHandle, SingleThreaded>;
using EngineDataRegistry = MemoryRegistry<std::shared_ptr<EngineDataHolder>, void*, ObjectLevelLockable>;
using ImageRegistry =
    MemoryRegistry<std::shared_ptr<const ov::image::ImageBase>, ovImageHandle, ObjectLevelLockable>;
using StringRegistry = MemoryRegistry<std::shared_ptr<ov::string::String>, ovStringHandle, ObjectLevelLockable>;
using DisplayRegistry =
    MemoryRegistry<std::shared_ptr<VideoDisplayOSAdapter>, ovVideoDisplayHandle, SingleThreaded>;
using FileTrackerRegistry =
    MemoryRegistry<std::shared_ptr<FileTracker>, ovFileTrackerHandle, ObjectLevelLockable>;
using FaceSearchResultRegistry =
    MemoryRegistry<std::shared_ptr<FaceSearchResultHolderList>, void*, SingleThreaded>;

CameraRegistry& cameraRegistry();
CameraInfoListRegistry& cameraInfoListRegistry();
VideoFormatListRegistry& videoFormatListRegistry();
EngineRegistry& engineRegistry();
EngineDataRegistry& engineDataRegistry();
ImageRegistry& imageRegistry();
StringRegistry& stringRegistry();
DisplayRegistry& displayRegistry();
FileTrackerRegistry& fileTrackerRegistry();
FaceSearchResultRegistry& faceSearchResultRegistry();

/// Makes the registries that exist from load (engine data, images, strings);
/// the library's start-up calls it. The others are made on first use.
void makeLoadTimeRegistries();

/// The object of a registered handle. A handle that is not registered is the
/// fatal program error "Camera not found in registry." (and its kin): the
/// families test the handle with exists first, so that means the registries
/// have become inconsistent.
std::shared_ptr<CameraPack::Camera> cameraInterfacePtr(ovCameraHandle handle);
std::shared_ptr<ov::engine::EngineInterface> engineInterfacePtr(ovEngineHandle handle);
std::shared_ptr<const ov::image::ImageBase> imageInterfacePtr(ovImageHandle handle);

/// Gives an engine's frame image a handle with one owner.
ovImageHandle registerFrameImage(std::shared_ptr<const ov::image::ImageBase> image);
/// Removes one owner of the handle; the handle goes with its last owner.
/// Whether the handle was registered (a null one never is).
bool unregisterImage(ovImageHandle handle);
/// Whether the image registry holds the handle.
bool imageExists(ovImageHandle handle);
/// Whether the handle is a registered string.
bool isValidStringHandle(ovStringHandle handle);

} // namespace ov::miravue
