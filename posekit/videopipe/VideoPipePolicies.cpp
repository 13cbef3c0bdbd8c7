/*
 * Moves items between the stages of the pipe. A worker loop obtains an item with getVideoData and
 * passes it on with pushToDestination; a push to a buffered thread ends in that thread's
 * sourceInputData, so one thread fills the FIFO and another empties it. The need for all frames
 * travels the opposite way: the consumer sets the FIFO's full policy and the producer's next push
 * applies it.
 */
#include "posekit/videopipe/VideoPipePolicies.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/videopipe/VideoData.h"
#include "posekit/videopipe/VideoDataMaker.h"
#include "posekit/videopipe/VideoPipeEndPoint.h"
#include "posekit/videopipe/VideoPipeThreadInterface.h"

namespace VideoPipePack::Private {

namespace {

[[noreturn]] void nullPartner(const Debug::CodeLocation& location)
{
  throw Debug::FatalProgramError("Fatal Error", "NULL pointer detected", location);
}

[[noreturn]] void notImplemented(const Debug::CodeLocation& location)
{
  throw Debug::FatalProgramError("Fatal Error", "Not implemented", location);
}

void releaseFrames(const VideoDataHandle& item)
{
  if (item)
    item->releaseVideoFrames();
}

} // namespace

VideoDataMaker& DataMakerSourcePolicy::maker() const
{
  if (!_maker)
    nullPartner(DEBUG_CODE_LOCATION);
  return *_maker;
}

void DataMakerSourcePolicy::setUpDataSource()
{
  maker().resetStartTime();
}

void DataMakerSourcePolicy::setDataSourceEnabled(bool enabled)
{
  maker().setEnabled(enabled);
}

void DataMakerSourcePolicy::getVideoData(VideoDataHandle& item, int& buffered, bool)
{
  item = maker().process();
  buffered = 0;
}

void DataMakerSourcePolicy::sourceInputData(const VideoDataHandle&)
{
  notImplemented(DEBUG_CODE_LOCATION);
}

void BufferSourcePolicy::getVideoData(VideoDataHandle& item, int& buffered, bool all_frames_required)
{
  _fifo.setFullPolicy(all_frames_required ? Fifo::WaitForRoom : defaultFullPolicy());
  item.reset();
  // The limit is the largest 32-bit int, about 24.8 days, so in practice the wait ends with an
  // item or with the FIFO closing.
  _fifo.pop(item, kWaitMs);
  // Counted after the pop, so the item in hand is excluded: 3 queued and no push meanwhile gives
  // 2.
  buffered = int(_fifo.size());
}

void BufferSourcePolicy::sourceInputData(const VideoDataHandle& item)
{
  if (!_fifo.push(item, _fifo.fullPolicy(), kWaitMs))
    releaseFrames(item);
}

void NextDestinationPolicy::pushToDestination(const VideoDataHandle& item)
{
  // Loaded once, so that the check and the calls below use the same thread even if setNext runs
  // meanwhile.
  VideoPipeThreadInterface* following = next();
  if (!following)
    nullPartner(DEBUG_CODE_LOCATION);
  // Must precede inputData, after which the next thread may already be working on the item. The
  // look-ahead covers one thread only.
  if (releasesVideoFrames())
    releaseFrames(item);
  else if (following->numProcessors() == 0 && following->releasesVideoFrames())
    releaseFrames(item);
  following->inputData(item);
}

VideoPipeEndPoint& EndPointDestinationPolicy::endPointRef() const
{
  if (!_endPoint)
    nullPartner(DEBUG_CODE_LOCATION);
  return *_endPoint;
}

void EndPointDestinationPolicy::setNext(VideoPipeThreadInterface*)
{
  notImplemented(DEBUG_CODE_LOCATION);
}

void EndPointDestinationPolicy::setUpDataDestination()
{
  endPointRef().setUp();
}

void EndPointDestinationPolicy::setDataDestinationEnabled(bool enabled)
{
  endPointRef().setEnabled(enabled);
}

void EndPointDestinationPolicy::cleanUpDataDestination()
{
  endPointRef().cleanUp();
}

void EndPointDestinationPolicy::pushToDestination(const VideoDataHandle& item)
{
  if (releasesVideoFrames())
    releaseFrames(item);
  endPointRef().inputData(item);
}

} // namespace VideoPipePack::Private
