// The ovFaceSearch functions: faces in still images and short image sequences,
// found by the version-2 face searcher on the caller's thread, and the result
// lists that hold them for the client.
//
// A result list's arrays live in a FaceSearchResultHolderList, registered in
// faceSearchResultRegistry under its own address (the list's holder_key) until
// the client destroys the list or the interface shuts down. Every export holds
// apiMutex for the whole call, which is the registry's only lock.

#include "posekit/api/ApiCamera.h"
#include "posekit/api/ApiEngineData.h"
#include "posekit/api/ApiFrame.h"
#include "posekit/api/ApiRegistries.h"
#include "posekit/cameras/CameraFactory.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/engines/HeadTrackerEngineV2.h"
#include "posekit/facedetection/FaceSearcherResult.h"
#include "posekit/facedetection/RangeBounds.h"
#include "posekit/facesearchv2/FaceSearcherV2.h"
#include "posekit/facesearchv2/FaceSearcherV2AlgorithmSettings.h"
#include "posekit/foundation/PreciseTimeValue.h"
#include "posekit/foundation/String.h"
#include "posekit/image/ImageBase.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/LensParameters.h"
#include "posekit/imagetransform/VideoFrame.h"
#include "posekit/outputdata/FaceSetOutputData.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace ov::miravue {

/// The memory behind one result list: the records handed to the client, the output record
/// of each result, and the storage that each record's face data points into. They go in
/// the reverse order.
class FaceSearchResultHolderList
{
public:
  // The client's list points straight into this array, so it must not grow once faceSearch has
  // taken its data().
  std::vector<ovFaceSearchResult> results;
  // Entry k belongs to results[k], as in faceData; the three arrays are always filled together.
  std::vector<std::shared_ptr<ov::eod::FaceSetOutputData>> outputData;
  // Entry k owns the memory that the pointers in results[k].face_data lead to, so it has to live
  // as long as the client may read that record.
  std::vector<std::shared_ptr<ovEngineFaceDataHolder>> faceData;
};

namespace {

using ov::image::coords::LensParameters;

// Inclusive: 20 images are accepted, 21 are refused. The last frame of a full sequence is
// therefore stamped 19 * 16667 = 316673 microseconds.
constexpr std::uint32_t kMostImages = 20;
// Signed like the members of ovSize2i, so that a zero or negative width or height fails the same
// comparison.
constexpr int kSmallestConstrainedSize = 24;
// Applies to both the lower and the upper face width, and only when the client switches the width
// limits on.
constexpr std::uint32_t kSmallestFaceWidth = 24;
// Used for level 0 only; at level 1 the searcher keeps the settings it was built with.
constexpr int kLevel0RawResponsesPerFace = 30;
/// Frame i of a sequence is taken i sixtieths of a second (rounded to microseconds) after the first.
constexpr std::int64_t kFramePeriodMicroseconds = 16667;

/// The pin-hole lens of a 55 degree horizontal field of view at the size.
LensParameters defaultLens(ovSize2i size)
{
  LensParameters lens;
  CameraPack::CameraFactory::createLensParameters(55, size.w, size.h, lens);
  return lens;
}

// The pair is (nearest, farthest); callers unpack it by position and narrow it to the client's
// float metres.
std::pair<double, double> rangeBounds(ovSize2i size, const LensParameters& lens)
{
  return ov::facesearch::findRangeBounds(ov::vector::iVector2(size.w, size.h), lens);
}

/// ovFaceSearchConstraintsInitialize's body, whose warnings are the site's.
ovReturnCode initializeConstraints(const ApiSite& site, ovSize2i image_size, const ovCameraLensParams* lens_params,
                                   std::uint32_t constraints_size, ovFaceSearchConstraints* constraints)
{
  // Every refusal, and the computation of the bounds, comes before the first write to
  // *constraints, so a failed call leaves the client's record as it was.
  if (ovReturnCode rc = checkPointer(site, constraints))
    return rc;
  // Both sides must reach the limit: 24 x 24 passes, 640 x 23 does not. faceSearch comes through
  // here when it is given no constraints, so small images are refused there too in that case.
  if (image_size.w < kSmallestConstrainedSize || image_size.h < kSmallestConstrainedSize) {
    site.warn("Invalid image_size");
    return OV_API_RC_INVALID_ARGUMENT;
  }
  // The size must match exactly, because the assignment below writes a whole record and would run
  // past the end of a shorter one.
  if (constraints_size != sizeof(ovFaceSearchConstraints)) {
    site.warn("Invalid constraints_size");
    return OV_API_RC_INVALID_ARGUMENT;
  }
  // The lens given is not tested here: a lens the chain refuses fails the bounds.
  const auto [nearest, farthest] =
      rangeBounds(image_size, lens_params ? toLensParameters(*lens_params) : defaultLens(image_size));
  *constraints = {};
  // The zeroing leaves use_face_width at 0, so searcherConstraints ignores the pixel widths of a
  // default record.
  constraints->constraints_size = sizeof(ovFaceSearchConstraints);
  // The angles are limits to either side of zero: 30 becomes the range -30 to 30 in
  // searcherConstraints.
  constraints->max_roll_deg = 30.0f;
  constraints->max_pitch_deg = 45.0f;
  constraints->max_yaw_deg = 25.0f;
  constraints->min_face_range_m = static_cast<float>(nearest);
  constraints->max_face_range_m = static_cast<float>(farthest);
  return OV_API_RC_OK;
}

ovFaceSearchResultOptions defaultOptions()
{
  // The values are matched to the fields by position, so a change to the field order of
  // ovFaceSearchResultOptions changes these defaults without any error.
  return {sizeof(ovFaceSearchResultOptions), 1, 1, 1, 0};
}

/// "value is not below 0" in the form that a NaN fails.
bool notNegative(float value) { return value >= 0.0f; }

ovReturnCode refuse(const ApiSite& site, const char* message)
{
  site.warn(message);
  return OV_API_RC_INVALID_ARGUMENT;
}

/// The searcher's constraints from the client's, checked in their order.
ovReturnCode searcherConstraints(const ApiSite& site, const ovFaceSearchConstraints& given,
                                 ov::facesearch::FaceSearcherConstraints& made)
{
  // Ties each limit to its message and to the range it fills, so that one loop can check the three
  // in a fixed order and write through the pointer.
  struct Angle
  {
    float limit;
    const char* refusal;
    std::optional<ov::facesearch::dRange>* range;
  };
  // Ranges are written as the checks pass, so a later refusal leaves made partly filled; the
  // caller must drop it unless the return code is OV_API_RC_OK. A limit of 25 gives -25 to 25, and
  // 0 is accepted as a range of zero width.
  for (const Angle& angle : {Angle{given.max_roll_deg, "Invalid max_roll_deg.", &made.c_roll_deg},
                             Angle{given.max_pitch_deg, "Invalid max_pitch_deg.", &made.c_pitch_deg},
                             Angle{given.max_yaw_deg, "Invalid max_yaw_deg.", &made.c_yaw_deg}}) {
    if (!notNegative(angle.limit))
      return refuse(site, angle.refusal);
    *angle.range = ov::facesearch::dRange(-angle.limit, angle.limit);
  }
  if (!notNegative(given.min_face_range_m))
    return refuse(site, "Invalid min_face_range_m");
  if (!notNegative(given.max_face_range_m))
    return refuse(site, "Invalid max_face_range_m");
  // Equal bounds are allowed: 0.5 and 0.5 pass, 0.6 and 0.5 do not.
  if (!(given.max_face_range_m >= given.min_face_range_m))
    return refuse(site, "Invalid min_face_range_m,max_face_range_m");
  made.c_z = ov::facesearch::dRange(given.min_face_range_m, given.max_face_range_m);
  // Only the lowest bit counts: a value of 2 leaves the width limits off, and the two pixel fields
  // are then not looked at.
  if ((given.use_face_width & 1u) != 0) {
    if (given.min_face_width_pixels < kSmallestFaceWidth)
      return refuse(site, "Invalid min_face_width_pixels");
    // A maximum of 0 does not mean "no limit"; it is refused like any other value below 24.
    if (given.max_face_width_pixels < kSmallestFaceWidth)
      return refuse(site, "Invalid max_face_width_pixels");
    if (given.min_face_width_pixels > given.max_face_width_pixels)
      return refuse(site, "Invalid min_face_width_pixels,max_face_width_pixels");
    made.l_face_width_pixels = ov::facesearch::dRange(given.min_face_width_pixels, given.max_face_width_pixels);
  }
  return OV_API_RC_OK;
}

/// Searches the frames; a non-fatal program error is logged and leaves the results gathered
/// so far. Every other error goes to the frame's ladder.
ov::facesearch::FaceSearcherResults search(const ApiSite& site, std::uint32_t level,
                                           const ov::facesearch::FaceSearcherConstraints& constraints,
                                           const ov::facesearch::FaceSearcherResultOptions& options,
                                           const std::vector<ov::facesearch::VideoFramePtr>& frames)
{
  // Declared outside the try block, because the searcher fills it by reference and its contents
  // must survive the catch.
  ov::facesearch::FaceSearcherResults results;
  try {
    // Built anew for each call, so no constraints, options or settings carry over from one search
    // to the next.
    ov::facesearchv2::FaceSearcherV2 searcher(
        ov::string::String(ov::engine::HeadTrackerEngineV2::faceSearcherCoefficientString(false)));
    searcher.setConstraints(constraints);
    searcher.setHints(ov::facesearch::FaceSearcherHints{});
    searcher.setResultOptions(options);
    if (level == OV_API_FACE_SEARCH_LEVEL_0) {
      // The cast gives null for settings of another type, which is why it is tested before the
      // write. The changed settings are then handed back to the searcher before the search starts.
      const auto settings = std::dynamic_pointer_cast<ov::facesearchv2::FaceSearcherV2AlgorithmSettings>(
          searcher.algorithmSettings());
      DEBUG_CONDITION(settings);
      settings->min_raw_responses_per_face = kLevel0RawResponsesPerFace;
      searcher.setVersionSpecificSettings(settings);
    }
    searcher.searchFrames(static_cast<int>(level), frames, results);
  } catch (const Debug::ProgramError& error) {
    // The call goes on after this warning. If nothing had been found yet, faceSearch reports no
    // faces and returns OV_API_RC_OK, so the warning is the only trace of the error.
    site.warn(error.messageText());
  }
  return results;
}

/// ovFaceSearch's body.
ovReturnCode faceSearch(const ApiSite& site, const ovImageHandle* images, std::uint32_t num_images,
                        std::uint32_t search_level, const ovFaceSearchConstraints* constraints,
                        const ovFaceSearchResultOptions* options, const ovCameraLensParams* lens_params,
                        ovFaceSearchResultList* result_list)
{
  // Only these two pointers are required; null constraints, options or lens_params each select a
  // default.
  if (ovReturnCode rc = checkPointers(site, {images, result_list}))
    return rc;
  // Must come before images[0] is read, since an empty sequence has no first element.
  if (num_images == 0 || num_images > kMostImages)
    return refuse(site, "Invalid image sequence length.");
  if (!imageExists(images[0]))
    return refuse(site, "Invalid ovImageHandle.");
  // The first image sets the size that all the others must have; the default lens and default
  // constraints are made from that size as well.
  const std::shared_ptr<const ov::image::ImageBase> first = imageInterfacePtr(images[0]);
  const ovSize2i size{first->cols(), first->rows()};
  for (std::uint32_t i = 1; i < num_images; ++i) {
    if (!imageExists(images[i]))
      return refuse(site, "Invalid ovImageHandle.");
    const std::shared_ptr<const ov::image::ImageBase> image = imageInterfacePtr(images[i]);
    if (image->cols() != size.w || image->rows() != size.h)
      return refuse(site, "Invalid image sequence: images must all be the same size.");
  }
  if (search_level > OV_API_FACE_SEARCH_LEVEL_1)
    return refuse(site, "Invalid search_level.");
  // Holds the images for the rest of the call; sequence[i] and frames[i] stay paired, which the
  // lookup of each result's image relies on.
  std::vector<std::shared_ptr<const ov::image::ImageBase>> sequence;
  for (std::uint32_t i = 0; i < num_images; ++i)
    sequence.push_back(imageInterfacePtr(images[i]));

  // Lives outside the block below because constraints may point to it until the checks are done.
  ovFaceSearchConstraints defaults{};
  if (!constraints) {
    // The defaults of the sequence's size with the default lens, whatever lens is given.
    if (ovReturnCode rc = initializeConstraints(site, size, nullptr, sizeof(ovFaceSearchConstraints), &defaults))
      return rc;
    constraints = &defaults;
  }
  const ovFaceSearchResultOptions given_options = options ? *options : defaultOptions();
  ov::facesearch::FaceSearcherResultOptions searcher_options;
  // Any non-zero value switches these options on, unlike use_face_width, where only the lowest bit
  // is read.
  searcher_options.detect_glasses = given_options.search_glasses != 0;
  searcher_options.define_lip_points = given_options.search_lips != 0;
  searcher_options.define_eyebrow_points = given_options.search_eyebrows != 0;
  searcher_options.max_faces = given_options.max_num_results;
  ov::facesearch::FaceSearcherConstraints searcher_constraints;
  if (ovReturnCode rc = searcherConstraints(site, *constraints, searcher_constraints))
    return rc;
  if (lens_params && !isValidLensParams(*lens_params))
    return refuse(site, "Invalid lens_params in ovFaceSearchSettings.");
  // Used only for images without a lens of their own. An image that got its lens in an earlier
  // call keeps that one, even when another lens_params is given now.
  const LensParameters lens = lens_params ? toLensParameters(*lens_params) : defaultLens(size);

  std::vector<ov::facesearch::VideoFramePtr> frames;
  // Starts only after every argument has been accepted, so a refused call never changes the
  // client's images.
  for (std::uint32_t i = 0; i < num_images; ++i) {
    // The client's own image gets the lens, and keeps it.
    if (!sequence[i]->transformChain().hasLensParameters())
      std::const_pointer_cast<ov::image::ImageBase>(sequence[i])->setLensParameters(lens);
    const auto frame = std::make_shared<ov::camera::VideoFrame>();
    // Times count from the start of the sequence, not from a real clock: frame 0 is at 0, frame 3
    // at 50001 microseconds. Both clocks of the frame get the same value.
    const auto time = ov::timer::PreciseTimeValue::fromMicroseconds(static_cast<std::int64_t>(i) * kFramePeriodMicroseconds);
    frame->setFrameNumber(i);
    frame->setUpTime(time);
    frame->setUtcTime(time);
    frame->setSourceImage(sequence[i]);
    frames.push_back(frame);
  }

  *result_list = {};
  // The list has just been zeroed, so a search without faces leaves it empty, while the refusals
  // above leave it untouched. Destroy a list that still holds results before passing it again:
  // zeroing loses its holder_key, and the holder then stays registered until shutdown.
  const ov::facesearch::FaceSearcherResults results =
      search(site, search_level, searcher_constraints, searcher_options, frames);
  // Nothing is registered in this case, so the list has no holder and needs no destroying.
  if (results.empty()) {
    site.note("No faces were found");
    return OV_API_RC_OK;
  }
  const auto holder = std::make_shared<FaceSearchResultHolderList>();
  for (const auto& result : results) {
    // Looks for the frame itself, not its image, because the same handle may occur twice in a
    // sequence while each position has its own frame.
    const auto found = std::find(frames.begin(), frames.end(), result->videoFrame);
    DEBUG_CONDITION(found != frames.end());
    // The position in frames is also the position in the client's images: a face in the third
    // image gets index 2.
    const auto index = static_cast<std::size_t>(found - frames.begin());
    ovFaceSearchResult record{};
    record.image_index = static_cast<std::int32_t>(index);
    record.head_pose = makeHeadPoseData(result->headOutputData.get());
    std::shared_ptr<ovEngineFaceDataHolder> face_data;
    // The chain must be that of the image the face was found in, as images may have different
    // lenses. makeFaceData hands back the owner of the record's memory through face_data.
    record.face_data = makeFaceData(result->faceOutputData.get(), result->headOutputData.get(),
                                    projectionOf(*sequence[index]), face_data);
    // Copying the record is harmless to its pointers: they lead into the separately allocated face
    // holder, which does not move when this vector grows.
    holder->results.push_back(record);
    holder->outputData.push_back(result->outputData);
    holder->faceData.push_back(std::move(face_data));
  }
  // Count and pointer are taken only after the last push_back, since growth could move the array.
  result_list->num_results = static_cast<std::int32_t>(holder->results.size());
  result_list->results = holder->results.data();
  // The registry's share keeps the holder alive after the local pointer goes; the key is what the
  // destroy functions need to find it.
  result_list->holder_key = faceSearchResultRegistry().add(holder);
  site.note("Found " + std::to_string(result_list->num_results) + " faces");
  return OV_API_RC_OK;
}

ovReturnCode destroyResultList(const ApiSite& site, ovFaceSearchResultList* result_list)
{
  if (ovReturnCode rc = checkPointer(site, result_list))
    return rc;
  // True for a list that was zeroed, came from a search without faces, or is a copy of one already
  // destroyed. That is only warned about: the list is still cleared and the call succeeds.
  if (!faceSearchResultRegistry().exists(result_list->holder_key)) {
    site.warn("No ovFaceSearchResultList was created, cannot destroy.");
  } else {
    // Takes over the registry's share, so the arrays are freed at the end of this block. Pointers
    // the client copied out of the list are invalid from then on.
    std::shared_ptr<FaceSearchResultHolderList> removed;
    // The key was found just above under the same lock, so a failure here means the registry
    // contradicts itself; the list is then left as it is.
    if (!faceSearchResultRegistry().remove(result_list->holder_key, removed))
      return OV_API_RC_INTERNAL_INCONSISTENCY;
  }
  *result_list = {};
  return OV_API_RC_OK;
}

} // namespace

} // namespace ov::miravue

using namespace ov::miravue;

extern "C" {

ovReturnCode ovFaceSearchConstraintsInitialize(ovSize2i image_size, const ovCameraLensParams* lens_params,
                                               uint32_t constraints_size, ovFaceSearchConstraints* constraints)
{
  // Taken in the export and handed down, so that the shared bodies warn on behalf of the function
  // the client called.
  const ApiSite site = OV_API_SITE;
  return fullFrame(site, [&] { return initializeConstraints(site, image_size, lens_params, constraints_size, constraints); });
}

ovReturnCode ovFaceSearchResultOptionsInitialize(uint32_t options_size, ovFaceSearchResultOptions* options)
{
  const ApiSite site = OV_API_SITE;
  return fullFrame(site, [&]() -> ovReturnCode {
    if (ovReturnCode rc = checkPointer(site, options))
      return rc;
    // Checked before the write, for the same reason as constraints_size: the whole record is
    // assigned.
    if (options_size != sizeof(ovFaceSearchResultOptions))
      return refuse(site, "Invalid options_size");
    *options = defaultOptions();
    return OV_API_RC_OK;
  });
}

ovReturnCode ovFaceSearchGetRangeBounds(ovSize2i image_size, const ovCameraLensParams* lens_params,
                                        float* min_face_range_m, float* max_face_range_m)
{
  const ApiSite site = OV_API_SITE;
  return fullFrame(site, [&]() -> ovReturnCode {
    // Both pointers are checked before either is written, so a null second pointer leaves the
    // first value unchanged.
    for (const float* out : {min_face_range_m, max_face_range_m})
      if (ovReturnCode rc = checkPointer(site, out))
        return rc;
    // Without a lens, the default lens of the size, as the constraints' defaults take it.
    const auto [nearest, farthest] =
        rangeBounds(image_size, lens_params ? toLensParameters(*lens_params) : defaultLens(image_size));
    *min_face_range_m = static_cast<float>(nearest);
    *max_face_range_m = static_cast<float>(farthest);
    return OV_API_RC_OK;
  });
}

// The images stay the client's; a list with results is the client's to release, by either of the
// two destroy functions below.
ovReturnCode ovFaceSearch(const ovImageHandle* images, uint32_t num_images, uint32_t search_level,
                          const ovFaceSearchConstraints* constraints, const ovFaceSearchResultOptions* options,
                          const ovCameraLensParams* lens_params, ovFaceSearchResultList* result_list)
{
  const ApiSite site = OV_API_SITE;
  return fullFrame(site, [&] {
    return faceSearch(site, images, num_images, search_level, constraints, options, lens_params, result_list);
  });
}

ovReturnCode ovFaceSearchResultListDestroy(ovFaceSearchResultList* result_list)
{
  const ApiSite site = OV_API_SITE;
  return fullFrame(site, [&] { return destroyResultList(site, result_list); });
}

// Does the same as ovFaceSearchResultListDestroy; only the site differs. Calling both on one list
// is harmless, as the second finds a cleared key and just warns.
ovReturnCode ovFaceSearchDestroyResults(ovFaceSearchResultList* result_list)
{
  const ApiSite site = OV_API_SITE;
  return fullFrame(site, [&] { return destroyResultList(site, result_list); });
}

} // extern "C"
