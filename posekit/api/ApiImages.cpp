// The ovImage family: images from client memory (copied or used in place, with
// the client's release callback), from PNG files and by conversion; their
// descriptions, references and saving.
//
// The exports take no interface lock; the registry, the user data table and
// the release callback each have a recursive lock of their own (see
// ApiImages.h for their order).
#include "posekit/api/ApiImages.h"

#include "posekit/api/ApiFrame.h"
#include "posekit/api/ApiRegistries.h"
#include "posekit/api/ApiStrings.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/foundation/String.h"
#include "posekit/image/ImageBase.h"
#include "posekit/image/ops/Convert.h"
#include "posekit/image/ops/Create.h"
#include "posekit/image/png/PngLoad.h"
#include "posekit/image/png/PngSave.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ov::miravue {

namespace {

using ov::image::ImageBase;
using ov::image::ImageCode;

constexpr int kPlaneSlots = 4;

// The locks and the tables are made on first use and never destroyed, so that
// an image released by a library thread during exit still finds them.
std::recursive_mutex& userDataMutex()
{
  static auto* mutex = new std::recursive_mutex;
  return *mutex;
}

/// The client's user_data of each image made from an ovImageInfo, by handle.
std::map<ovImageHandle, void*>& userDataTable()
{
  static auto* table = new std::map<ovImageHandle, void*>;
  return *table;
}

std::recursive_mutex& callbackMutex()
{
  static auto* mutex = new std::recursive_mutex;
  return *mutex;
}

ovImageReleasedCallback g_releaseCallback = nullptr; // guarded by callbackMutex

/// Images that share client memory and have not been released yet.
std::atomic<long> g_sharedImagesAlive{0};

/// Clears the release callback with its log line; a warning tells how many
/// shared images will go unreported.
void clearReleaseCallback(const ApiSite& site)
{
  std::lock_guard<std::recursive_mutex> lock(callbackMutex());
  if (!g_releaseCallback)
    return;
  g_releaseCallback = nullptr;
  site.note("Ok (unregistered)");
  if (const long alive = g_sharedImagesAlive.load())
    site.warn("Release callback cleared while " + std::to_string(alive) +
              " shared images are alive: their releases will not be reported");
}

/// Holds the copy of the client's record for one ovImageCreateFromInfo call and
/// reports the client's memory free when it goes: at once in copy mode, with
/// the image in share mode (the image keeps it as its memory owner).
class UserImageMemoryToken
{
public:
  explicit UserImageMemoryToken(const ovImageInfo& info) noexcept : _info(info) {}
  UserImageMemoryToken(const UserImageMemoryToken&) = delete;
  UserImageMemoryToken& operator=(const UserImageMemoryToken&) = delete;

  /// Counts the image among the shared ones until the token goes.
  void markShared() noexcept
  {
    _shared = true;
    ++g_sharedImagesAlive;
  }

  ~UserImageMemoryToken()
  {
    if (_shared)
      --g_sharedImagesAlive;
    ovImageReleasedCallback callback;
    {
      std::lock_guard<std::recursive_mutex> lock(callbackMutex());
      callback = g_releaseCallback;
    }
    if (!callback)
      return;
    try {
      ClientCallbackScope scope;
      callback(_info);
    } catch (...) {
      OV_API_SITE.warn("Unknown exception occured in user ovImageReleasedCallback function");
    }
  }

private:
  const ovImageInfo _info;
  bool _shared = false;
};

/// Every check of the record; the gathered text is logged once, plain.
bool validInfo(const ApiSite& site, const ovImageInfo& info)
{
  std::string faults;
  const bool known = isApiImageCode(info.format);
  if (!known)
    faults += "Unknown ovImageCode. ";
  if (info.res.w < 1 || info.res.h < 1)
    faults += "Negative image resolution. ";
  int planes = 0;
  for (int slot = 0; slot < kPlaneSlots; ++slot) {
    const bool stepped = info.step_bytes[slot] != 0;
    const bool addressed = info.plane_addr[slot] != nullptr;
    if (stepped && !addressed)
      faults += "Non-zero step_bytes but null image plane_addr at plane index " + std::to_string(slot) + ". ";
    if (!stepped && addressed)
      faults += "Zero step_bytes but non-null plane_addr at plane index " + std::to_string(slot) + ". ";
    planes += stepped ? 1 : 0;
  }
  if (known && info.format == OV_API_IMAGECODE_I420 && planes != 3)
    faults += "Expected 3 image planes for I420 image. ";
  if (known && info.format != OV_API_IMAGECODE_I420 && planes != 1)
    faults += "Incorrect number of planes specified - should only be 1 plane for the specified ovImageCode. ";
  if (faults.empty())
    return true;
  site.note(faults);
  return false;
}

/// Registers a new image of the library's own memory with one owner.
void registerOwnImage(std::shared_ptr<const ImageBase> image, ovImageHandle* out)
{
  *out = imageRegistry().add(std::move(image));
}

} // namespace

bool isApiImageCode(std::int32_t code) noexcept
{
  switch (code) {
  case OV_API_IMAGECODE_BGRA_32U:
  case OV_API_IMAGECODE_ARGB_32U:
  case OV_API_IMAGECODE_BGR_24U:
  case OV_API_IMAGECODE_RGB_24U:
  case OV_API_IMAGECODE_GRAY_16U:
  case OV_API_IMAGECODE_GRAY_8U:
  case OV_API_IMAGECODE_I420:
  case OV_API_IMAGECODE_YUY2:
    return true;
  default:
    return false;
  }
}

void clearImageRegistry()
{
  imageRegistry().clear();
  std::lock_guard<std::recursive_mutex> lock(userDataMutex());
  userDataTable().clear();
  clearReleaseCallback(OV_API_SITE);
}

} // namespace ov::miravue

using namespace ov::miravue;
using ov::image::ImageBase;
using ov::image::ImageCode;

extern "C" {

ovReturnCode ovImageCreateFromInfo(const ovImageInfo* info, ovImageMemoryCopyMode* copy_mode, ovImageHandle* image)
{
  const ApiSite site = OV_API_SITE;
  return unlockedFrame(site, [&]() -> ovReturnCode {
    if (ovReturnCode rc = checkPointers(site, {info, copy_mode, image}))
      return rc;
    if (ovReturnCode rc = checkNewHandle(site, imageRegistry(), image))
      return rc;
    if (!validInfo(site, *info))
      return OV_API_RC_INVALID_ARGUMENT;
    const ovImageMemoryCopyMode requested = *copy_mode;
    if (requested < OV_API_IMAGE_MEMORY_COPY || requested > OV_API_IMAGE_MEMORY_AUTO) {
      site.note("Invalid ovImageMemoryCopyMode");
      return OV_API_RC_INVALID_ARGUMENT;
    }

    std::vector<unsigned char*> rows;
    std::vector<int> steps;
    ovImageMemoryCopyMode mode = requested;
    for (int slot = 0; slot < kPlaneSlots; ++slot)
      if (info->step_bytes[slot] != 0) {
        rows.push_back(static_cast<unsigned char*>(info->plane_addr[slot]));
        steps.push_back(info->step_bytes[slot]);
        // Rows that run upwards are never shared automatically.
        if (info->step_bytes[slot] < 0 && mode == OV_API_IMAGE_MEMORY_AUTO)
          mode = OV_API_IMAGE_MEMORY_COPY;
      }

    // From here on the token exists: a failure releases the client's memory
    // (runs the callback) while it unwinds.
    auto token = std::make_shared<UserImageMemoryToken>(*info);
    std::shared_ptr<ImageBase> made =
        ov::image::ops::create::create(static_cast<ImageCode>(info->format), ov::vector::iVector2(0, 0));
    const int used = made->setMemory(ov::vector::iVector2(info->res.w, info->res.h), rows, steps, mode,
                                     std::shared_ptr<void>(token));
    if (used == OV_API_IMAGE_MEMORY_SHARE)
      token->markShared();
    {
      std::lock_guard<std::recursive_mutex> lock(userDataMutex());
      const ovImageHandle handle = imageRegistry().add(made);
      userDataTable()[handle] = info->user_data;
      *image = handle;
    }
    *copy_mode = used;
    // In copy mode the token goes with these locals: the callback runs on return.
    return OV_API_RC_OK;
  });
}

ovReturnCode ovImageCreateFromPNG(ovStringHandle file_name, ovImageHandle* image)
{
  const ApiSite site = OV_API_SITE;
  return unlockedFrame(site, [&]() -> ovReturnCode {
    if (ovReturnCode rc = checkNewHandle(site, imageRegistry(), image))
      return rc;
    std::shared_ptr<ov::string::String> name;
    if (ovReturnCode rc = checkString(site, file_name, name))
      return rc;
    std::shared_ptr<ImageBase> loaded;
    try {
      loaded = ov::image::io::png::load(*name);
    } catch (const ov::exception::LoadException& e) {
      site.note(e.message().toStdString());
      return OV_API_RC_FILE_NOT_READABLE;
    }
    registerOwnImage(std::move(loaded), image);
    return OV_API_RC_OK;
  });
}

ovReturnCode ovImageCreateConvert(ovImageHandle source, ovImageHandle* new_image, ovImageCode code)
{
  const ApiSite site = OV_API_SITE;
  return unlockedFrame(site, [&]() -> ovReturnCode {
    if (ovReturnCode rc = checkHandle(site, imageRegistry(), source))
      return rc;
    if (ovReturnCode rc = checkNewHandle(site, imageRegistry(), new_image))
      return rc;
    const std::shared_ptr<const ImageBase> from = imageInterfacePtr(source);
    std::shared_ptr<ImageBase> converted =
        ov::image::ops::create::create(static_cast<ImageCode>(code), ov::vector::iVector2(0, 0));
    ov::image::ops::convert::convertImageBase(*from, *converted, ov::image::ops::convert::SCALE);
    registerOwnImage(std::move(converted), new_image);
    return OV_API_RC_OK;
  });
}

ovReturnCode ovImageAddRef(ovImageHandle image)
{
  const ApiSite site = OV_API_SITE;
  return unlockedFrame(site, [&]() -> ovReturnCode {
    if (ovReturnCode rc = checkPointer(site, image))
      return rc;
    std::shared_ptr<const ImageBase> owner;
    if (!imageRegistry().find(image, owner)) {
      site.warn("Invalid ovImageHandle.");
      return OV_API_RC_INVALID_ARGUMENT;
    }
    imageRegistry().add(std::move(owner));
    return OV_API_RC_OK;
  });
}

ovReturnCode ovImageDestroy(ovImageHandle* image)
{
  const ApiSite site = OV_API_SITE;
  return unlockedFrame(site, [&]() -> ovReturnCode {
    if (ovReturnCode rc = checkPointer(site, image))
      return rc;
    if (ovReturnCode rc = checkHandle(site, imageRegistry(), *image))
      return rc;
    std::shared_ptr<const ImageBase> removed;
    {
      std::lock_guard<std::recursive_mutex> lock(userDataMutex());
      if (!imageRegistry().remove(*image, removed)) {
        site.warn("Invalid ovImageHandle pointer passed.");
        return OV_API_RC_INVALID_ARGUMENT;
      }
      if (!imageRegistry().exists(*image))
        userDataTable().erase(*image);
    }
    *image = nullptr;
    // The last owner of a shared image reports the client's memory free here.
    removed.reset();
    return OV_API_RC_OK;
  });
}

ovReturnCode ovImageGetInfo(ovImageHandle image, ovImageInfo* info)
{
  const ApiSite site = OV_API_SITE;
  return unlockedFrame(site, [&]() -> ovReturnCode {
    if (ovReturnCode rc = checkPointer(site, info))
      return rc;
    if (ovReturnCode rc = checkHandle(site, imageRegistry(), image))
      return rc;
    const std::shared_ptr<const ImageBase> described = imageInterfacePtr(image);
    ovImageInfo out{};
    out.format = static_cast<int32_t>(described->imageCode());
    out.res.w = described->cols();
    out.res.h = described->rows();
    for (unsigned p = 0; p < described->numPlanes() && p < 4u; ++p) {
      out.step_bytes[p] = described->plane(p).stepBytes();
      out.plane_addr[p] = const_cast<unsigned char*>(described->plane(p).scanline0());
    }
    {
      std::lock_guard<std::recursive_mutex> lock(userDataMutex());
      const auto entry = userDataTable().find(image);
      out.user_data = entry == userDataTable().end() ? nullptr : entry->second;
    }
    *info = out;
    return OV_API_RC_OK;
  });
}

ovReturnCode ovImageIsValid(ovImageHandle image, int32_t* valid)
{
  const ApiSite site = OV_API_SITE;
  return unlockedFrame(site, [&]() -> ovReturnCode {
    if (ovReturnCode rc = checkPointer(site, valid))
      return rc;
    *valid = imageExists(image) ? 1 : 0;
    return OV_API_RC_OK;
  });
}

ovReturnCode ovImageSaveToPNG(ovImageHandle image, ovStringHandle file_name)
{
  const ApiSite site = OV_API_SITE;
  return unlockedFrame(site, [&]() -> ovReturnCode {
    if (ovReturnCode rc = checkHandle(site, imageRegistry(), image))
      return rc;
    std::shared_ptr<ov::string::String> name;
    if (ovReturnCode rc = checkString(site, file_name, name))
      return rc;
    const std::shared_ptr<const ImageBase> saved = imageInterfacePtr(image);
    try {
      ov::image::io::png::save(*name, *saved);
    } catch (const ov::exception::SaveException& e) {
      site.note(e.message().toStdString());
      return OV_API_RC_FILE_NOT_WRITABLE;
    }
    return OV_API_RC_OK;
  });
}

ovReturnCode ovRegisterImageReleaseCallback(ovImageReleasedCallback callback)
{
  const ApiSite site = OV_API_SITE;
  return unlockedFrame(site, [&]() -> ovReturnCode {
    std::lock_guard<std::recursive_mutex> lock(callbackMutex());
    if (!callback) {
      clearReleaseCallback(site);
      return OV_API_RC_OK;
    }
    site.note(g_releaseCallback ? "Ok (re-registered)" : "Ok (registered)");
    g_releaseCallback = callback;
    return OV_API_RC_OK;
  });
}

} // extern "C"
