/*
 * Holds what the pipeline knows about one captured instant and checks each access to it. The
 * constructor fixes the number of cameras and sizes the frame list and the overlay rows by it, and
 * nothing later changes those lengths, so the accessors can check an index and then use it. Frames
 * arrive in one call and can be released early, while output records are only appended.
 */
#include "posekit/videopipe/VideoData.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/PooledAllocation.h"
#include "posekit/imagetransform/VideoFrame.h"
#include "posekit/outputdata/EngineOutputData.h"
#include "posekit/outputdata/SerializableFactory.h"
#include "posekit/videopipe/OverlayData.h"

#include <stdexcept>

namespace VideoPipePack {

namespace {

// Line and function are passed in so that the error's location names the calling method and not
// this helper.
[[noreturn]] void raiseFatal(const char* message, int line, const char* function)
{
  throw Debug::FatalProgramError("Fatal Error", message, Debug::CodeLocation(line, __FILE__, function));
}

[[noreturn]] void raiseSubscript()
{
  throw std::out_of_range("invalid vector<T> subscript");
}

template <class List>
void checkSubscript(const List& list, int index)
{
  if (index < 0 || static_cast<std::size_t>(index) >= list.size())
    raiseSubscript();
}

} // namespace

VideoData::VideoData(int num_cameras) : _numCameras(num_cameras)
{
  // Has to precede the cast, which would turn -1 into a huge list length.
  DEBUG_PRECONDITION(num_cameras >= 0);
  const auto cameras = static_cast<std::size_t>(num_cameras);
  _frames.resize(cameras);
  // Two cameras give 15 rows of 2, so 30 separate lists.
  _overlayLayers.resize(kOverlayLayers);
  for (auto& layer : _overlayLayers) {
    layer.reserve(cameras);
    for (std::size_t i = 0; i < cameras; ++i)
      layer.push_back(std::allocate_shared<videoLib::OverlayData>(
          ov::memory::PoolAllocator<videoLib::OverlayData>()));
  }
  // The cast gives an empty handle if the factory returns nothing or another type. It is stored
  // all the same, so entry 0 exists in every item.
  _outputData.push_back(std::dynamic_pointer_cast<ov::eod::EngineOutputData>(
      ov::eod::SerializableFactory::instance().createObject(ov::eod::EngineOutputData::OBJECT_ID)));
}

std::shared_ptr<VideoData> VideoData::create(int num_cameras)
{
  return std::allocate_shared<VideoData>(ov::memory::PoolAllocator<VideoData>(), num_cameras);
}

VideoData::~VideoData()
{
  // Cleared by hand because members are otherwise destroyed after the body, outside the guard.
  DEBUG_DESTRUCTOR_GUARD_BEGIN
  _overlayLayers.clear();
  _extraData.clear();
  DEBUG_DESTRUCTOR_GUARD_END
}

// Serves a plain new expression; create gets its block through the allocator it hands to
// allocate_shared.
void* VideoData::operator new(std::size_t size)
{
  return ov::memory::poolAllocate<VideoData>(size);
}

void VideoData::operator delete(void* block, std::size_t size) noexcept
{
  ov::memory::poolDeallocate<VideoData>(block, size);
}

void VideoData::setVideoFrames(const FrameList& frames)
{
  if (frames.size() != _frames.size())
    raiseFatal("Different number of cameras", __LINE__, "VideoPipePack::VideoData::setVideoFrames");
  _frames = frames;
  // With no cameras, or an empty first handle, the frames are taken but number, times and ticks
  // keep their former values.
  if (_frames.empty() || !_frames.front())
    return;
  const ov::camera::VideoFrame& first = *_frames.front();
  frameNumber = static_cast<int>(first.frameNumber());
  utcTime = first.utcTime();
  upTime = first.upTime();
  captureTicks = first.sourceImageTicks();
}

const std::shared_ptr<ov::camera::VideoFrame>& VideoData::videoFramePtr(int camera) const
{
  // _numCameras is also the length of _frames: the constructor sets it, setVideoFrames refuses
  // another count, and a release only empties handles.
  if (camera < 0 || camera >= _numCameras)
    raiseFatal("Invalid camera number", __LINE__, "VideoPipePack::VideoData::videoFramePtr");
  const std::shared_ptr<ov::camera::VideoFrame>& frame = _frames[static_cast<std::size_t>(camera)];
  if (!frame)
    raiseFatal("VideoFrame not set, or has been released.", __LINE__,
               "VideoPipePack::VideoData::videoFramePtr");
  return frame;
}

ov::camera::VideoFrame& VideoData::videoFrame(int camera) const
{
  return *videoFramePtr(camera);
}

bool VideoData::holdsVideoFrame(int camera) const noexcept
{
  // The range tests must come first, as they guard the index into _frames.
  return camera >= 0 && camera < _numCameras && _frames[static_cast<std::size_t>(camera)] != nullptr;
}

void VideoData::releaseVideoFrames()
{
  for (auto& frame : _frames)
    frame.reset();
}

const std::shared_ptr<videoLib::OverlayData>& VideoData::sharedItemPtr(int camera, int layer) const
{
  // The layer is checked first because it selects the row the camera is checked against. The
  // arguments are camera, layer but the storage is layer, camera: (0, 3) reads row 3, entry 0.
  checkSubscript(_overlayLayers, layer);
  const auto& row = _overlayLayers[static_cast<std::size_t>(layer)];
  checkSubscript(row, camera);
  return row[static_cast<std::size_t>(camera)];
}

videoLib::OverlayData& VideoData::sharedItem(int camera, int layer) const
{
  return *sharedItemPtr(camera, layer);
}

const std::shared_ptr<ov::eod::Serializable>& VideoData::outputDataAt(int index) const
{
  checkSubscript(_outputData, index);
  return _outputData[static_cast<std::size_t>(index)];
}

std::shared_ptr<ov::eod::EngineOutputData> VideoData::engineOutputData() const
{
  // The unchecked cast holds because the constructor stores an engine output record or an empty
  // handle at 0, and addOutputData only appends behind it.
  return std::static_pointer_cast<ov::eod::EngineOutputData>(outputDataAt(0));
}

void VideoData::addOutputData(const std::shared_ptr<ov::eod::Serializable>& record)
{
  _outputData.push_back(record);
}

} // namespace VideoPipePack
