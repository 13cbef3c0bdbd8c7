/*
 * Guards the searcher's virtual operations with contract checks, so an implementation can count on
 * what was checked. A call runs its checks, then in track and searchFrames records the frame, and
 * finally returns the virtual operation's answer unchanged. The recorded bounds are tested by
 * track alone and reset by clear, so a video has to be tracked in increasing order, with a clear
 * before starting over.
 */
#include "posekit/facedetection/FaceSearcherInterface.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/ProfileEvent.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/imagetransform/VideoFrame.h"

namespace ov::facesearch {

class FaceSearcherInterface::Impl
{
public:
  // Lower bounds, both inclusive, for the next tracked frame.
  std::uint32_t least_frame_number = 0;
  ov::timer::PreciseTimeValue least_up_time;
};

namespace {

bool hasLensParameters(const ov::camera::VideoFrame& video_frame)
{
  const ov::image::ImagePyramid& source = video_frame.sourceImage();
  // The order matters: the source image is dereferenced only once it is known to exist. A frame
  // without one counts as having no lens parameters.
  return source.hasSourceImage() && source.sourceImage()->transformChain().hasLensParameters();
}

} // namespace

FaceSearcherInterface::FaceSearcherInterface() : _impl(std::make_unique<Impl>()) {}

FaceSearcherInterface::~FaceSearcherInterface() = default;

bool FaceSearcherInterface::videoFrameNewer(const ov::camera::VideoFrame& video_frame) const
{
  // Both bounds must hold. After frame 7 at 2.000000 s they are 8 and 2.000001 s: frame 9 at 2.033
  // s passes, frame 8 at 2.000000 s does not.
  return video_frame.frameNumber() >= _impl->least_frame_number &&
         !(video_frame.upTime() < _impl->least_up_time);
}

void FaceSearcherInterface::rememberFrame(const ov::camera::VideoFrame& video_frame)
{
  // The time first: should it overflow, the memory stays as it was. The number wraps at 2^32:
  // after frame 4294967295 every number passes.
  const ov::timer::PreciseTimeValue least_up_time =
      video_frame.upTime() + ov::timer::PreciseTimeValue::fromMicroseconds(1);
  // After a wrap to 0 the time bound alone still holds back old frames.
  _impl->least_frame_number = video_frame.frameNumber() + 1u;
  _impl->least_up_time = least_up_time;
}

bool FaceSearcherInterface::searchFrames(int search_level,
                                         const std::vector<VideoFramePtr>& video_frames,
                                         FaceSearcherResults& search_results)
{
  OV_PROFILE_CODE_REGION(
      region, "facesearch!facesearch/facesearcherinterface!FaceSearcherInterface::searchFrames!");
  OV_PRECONDITION(!video_frames.empty());
  bool ok = true;
  // Stops at the first bad frame, so when frame i is examined, frame i - 1 is known to be non-null
  // and can be dereferenced.
  for (std::size_t i = 0; ok && i < video_frames.size(); ++i) {
    const VideoFramePtr& frame = video_frames[i];
    ok = frame && hasLensParameters(*frame);
    if (ok && i > 0) {
      const ov::camera::VideoFrame& previous = *video_frames[i - 1];
      // Gaps are fine, repeats are not: numbers 3, 4, 6 pass and 3, 3 fail. A wrap from 4294967295
      // to 0 inside one sequence fails as well.
      ok = frame->frameNumber() > previous.frameNumber() && frame->upTime() > previous.upTime();
    }
  }
  OV_PRECONDITION(ok && "Preconditions violated");
  // The checks above make the last frame the newest of the sequence. Its bounds overwrite the old
  // ones, even with lower values if the sequence is older than what was tracked before.
  rememberFrame(*video_frames.back());
  return doSearchFrames(search_level, video_frames, search_results);
}

void FaceSearcherInterface::clear()
{
  OV_PROFILE_CODE_REGION(
      region, "facesearch!facesearch/facesearcherinterface!FaceSearcherInterface::clear!");
  // Reset ahead of doClear, so the bounds are back at zero even if doClear throws.
  _impl->least_frame_number = 0;
  _impl->least_up_time = ov::timer::PreciseTimeValue();
  doClear();
}

bool FaceSearcherInterface::track(int search_level, const VideoFramePtr& video_frame,
                                  FaceSearcherResults& search_results)
{
  OV_PROFILE_CODE_REGION(
      region, "facesearch!facesearch/facesearcherinterface!FaceSearcherInterface::track!");
  OV_PRECONDITION(video_frame);
  OV_PRECONDITION(hasLensParameters(*video_frame));
  OV_PRECONDITION(videoFrameNewer(*video_frame));
  // Recorded before the work, so a frame whose doTrack returns false or throws is used up all the
  // same; tracking it again needs a clear first.
  rememberFrame(*video_frame);
  return doTrack(search_level, video_frame, search_results);
}

bool FaceSearcherInterface::search(int search_level, const VideoFramePtr& video_frame,
                                   FaceSearcherResults& search_results)
{
  OV_PROFILE_CODE_REGION(
      region, "facesearch!facesearch/facesearcherinterface!FaceSearcherInterface::search!");
  OV_PRECONDITION(video_frame);
  OV_PRECONDITION(hasLensParameters(*video_frame));
  return doSearch(search_level, video_frame, search_results);
}

bool FaceSearcherInterface::update(const VideoFramePtr& video_frame,
                                   FaceSearcherResults& search_results)
{
  OV_PROFILE_CODE_REGION(
      region, "facesearch!facesearch/facesearcherinterface!FaceSearcherInterface::update!");
  OV_PRECONDITION(video_frame);
  OV_PRECONDITION(hasLensParameters(*video_frame));
  OV_PRECONDITION(!search_results.empty());
  return doUpdate(video_frame, search_results);
}

bool FaceSearcherInterface::refine(int search_level, FaceSearcherResults& search_results)
{
  OV_PROFILE_CODE_REGION(
      region, "facesearch!facesearch/facesearcherinterface!FaceSearcherInterface::refine!");
  OV_PRECONDITION(!search_results.empty());
  return doRefine(search_level, search_results);
}

bool FaceSearcherInterface::findPreferredResults(FaceSearcherResults& search_results)
{
  OV_PROFILE_CODE_REGION(
      region,
      "facesearch!facesearch/facesearcherinterface!FaceSearcherInterface::findPreferredResults!");
  // An empty list may be passed here, unlike in update and refine.
  return doFindPreferredResults(search_results);
}

void FaceSearcherInterface::setConstraints(const FaceSearcherConstraints& constraints)
{
  // Tests the width of the range, not its position: -180 to 180 is 360 wide and passes, -180 to
  // 181 fails. An absent range passes.
  OV_PRECONDITION(!constraints.c_roll_deg ||
                  constraints.c_roll_deg->max - constraints.c_roll_deg->min <= 360);
  // Both ends are allowed. A NaN is refused, because its comparisons are false.
  OV_PRECONDITION(constraints.min_level0_head_position_confidence >= 0.0f &&
                  constraints.min_level0_head_position_confidence <= 1.0f);
  doSetConstraints(constraints);
}

void FaceSearcherInterface::setHints(const FaceSearcherHints& hints)
{
  doSetHints(hints);
}

void FaceSearcherInterface::setResultOptions(const FaceSearcherResultOptions& result_options)
{
  doSetResultOptions(result_options);
}

void FaceSearcherInterface::setVersionSpecificSettings(
    const std::shared_ptr<FaceSearcherAlgorithmSettings>& settings)
{
  // The handle goes on as given, null included; the implementation decides what to do with it.
  doSetVersionSpecificSettings(settings);
}

} // namespace ov::facesearch
