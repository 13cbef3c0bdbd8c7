// The level-0 detector's single-frame searches: the per-roll pyramids, the
// full-frame scan and the scan around known faces.

#include "posekit/facedetection/FaceDetector.h"

#include "posekit/facedetection/DetectionImage.h"
#include "posekit/facedetection/MotionDetectorV1.h"
#include "posekit/facedetection/OpenMpThreadCounts.h"
#include "posekit/facedetection/detail/DetectionBufferPool.h"
#include "posekit/facedetection/detail/ParallelJobs.h"
#include "posekit/facedetection/SearchGrid.h"
#include "posekit/facedetection/FrameSearchSteps.h"
#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/ProfileEvent.h"
#include "posekit/image/ops/Create.h"
#include "posekit/image/ops/Warp.h"
#include "posekit/imagetransform/VideoFrame.h"
#include "posekit/numerics/QuaternionSlerp.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <tuple>

namespace ov_ks_fsv2::facedetector {

namespace {

using ov::geom::iRect2D;
using ov::image::GRAY_8U;
using ov::image::Image;
using ov::image::coords::ImageTransformChain;
using ov::projgeom::dEuclidean3D;
using ov::vector::dVector2;
using ov::vector::dVector3;
using ov::vector::iVector2;
using SearchArea = std::array<dVector2, 4>;

constexpr double kRadiansPerDegree = 0.017453292519943295;
/// Rolls closer to upright than this are searched on the frame image itself: 3°.
constexpr double kUprightRoll = 0.05235987755982989;
/// The smallest frame searched, columns and rows.
constexpr int kMinimumColumns = 24;
constexpr int kMinimumRows = 20;

const char* const kSearchFrameFunction = "ov_ks_fsv2::facedetector::FaceDetector::searchFrame";

/// What one job's detection buffers (the level, its integral images, the response map and
/// the cascade's work buffers) take at most per pixel of the frame.
constexpr double kDetectionBytesPerPixel = 6.0;
/// The most the threads of a search hold in detection buffers together: 64 MiB.
constexpr double kParallelDetectionBytes = 64.0 * 1024 * 1024;

/// Whether a frame's jobs run on the search's threads (a team of `team`) rather than on the
/// calling thread alone: each running job holds a set of detection buffers of its own, so on
/// frames so large that the team's sets pass kParallelDetectionBytes (from about 5.6
/// megapixels on two threads; a 12-megapixel frame would take about 140 MB) one set at a
/// time is used. The results are the same either way:
/// each job writes only its own slot.
bool searchesInParallel(const ov::image::ImageBase& frame, int team)
{
  return team * kDetectionBytesPerPixel * frame.cols() * frame.rows() <= kParallelDetectionBytes;
}

/// One cascade run over one detection image (or a part of it): its response regions, 0 when
/// the detection failed, and its raw results.
struct Scan
{
  int label_count = 0;
  std::vector<RawResult> raw_results;
};

/// What a full-frame job found: a search area for each region scanned in part, a scan for each
/// region that held a window.
struct FrameJobOutput
{
  std::vector<SearchArea> search_areas;
  std::vector<Scan> scans;
};

/// A job of the search around faces and what it found.
struct FaceJob
{
  std::uint32_t roll_index = 0;
  std::uint32_t depth_index = 0;
  std::uint32_t pose_index = 0;
  /// The face result whose predicted pose the job scans around.
  std::uint32_t face_index = 0;
};

struct FaceJobOutput
{
  bool has_search_area = false;
  SearchArea search_area;
  Scan scan;
};

/// Releases every cached pyramid's source when the search ends, also by an exception: a
/// pyramid left marked as holding its image would serve it to the next frame's jobs.
class PyramidRelease
{
public:
  explicit PyramidRelease(CachedPyramids& pyramids) : _pyramids(pyramids) {}
  PyramidRelease(const PyramidRelease&) = delete;
  PyramidRelease& operator=(const PyramidRelease&) = delete;
  ~PyramidRelease() { clearPyramids(_pyramids); }

private:
  CachedPyramids& _pyramids;
};

/// The frame's gray image when the frame holds one of at least the minimum size, else null.
ov::image::ConstImagePtr<GRAY_8U> searchableImage(const ov::camera::VideoFrame& frame)
{
  const ov::image::ImagePyramid& pyramid = frame.image();
  if (!pyramid.hasSourceImage())
    return {};
  const iVector2 size = pyramid.sourceImageSize();
  if (size[0] < kMinimumColumns || size[1] < kMinimumRows)
    return {};
  return pyramid.imageY800(iVector2(0, 0));
}

/// Sets the frame's time and chain and empties what a search refills; the search areas stay.
void prepareFrameResult(const ov::camera::VideoFrame& frame, FrameResult& frame_result)
{
  frame_result.time = frame.upTime();
  const ov::image::ImagePyramid& pyramid = frame.image();
  frame_result.transform_chain =
      pyramid.hasSourceImage() ? pyramid.sourceImage()->transformChain() : ImageTransformChain();
  frame_result.raw_results.clear();
  frame_result.number_of_groups = 0;
}

/// The corners (0, 0), (cols − 1, 0), (cols − 1, rows − 1), (0, rows − 1) of `image`, mapped
/// through the camera into the frame's pixels.
SearchArea frameCorners(const ov::image::ImageBase& image, const ImageTransformChain& frame_chain)
{
  const double right = image.cols() - 1.0;
  const double bottom = image.rows() - 1.0;
  const ImageTransformChain& chain = image.transformChain();
  const std::array<dVector2, 4> corners{dVector2(0.0, 0.0), dVector2(right, 0.0),
                                        dVector2(right, bottom), dVector2(0.0, bottom)};
  SearchArea area;
  for (std::size_t i = 0; i < 4; ++i)
    area[i] = frame_chain.p_from_c(chain.c_dir_p(corners[i]));
  return area;
}

/// The backward matrix of the turn by `roll` about the centres of two images of `size`: the
/// destination pixel q shows the source pixel R(roll) (q − c) + c, R(φ) = ((cos φ, −sin φ),
/// (sin φ, cos φ)). A face of roll `roll` stands upright in the destination.
ov::matrix::dMatrix3x3 uprightingMatrix(double roll, const iVector2& size)
{
  const double c = std::cos(roll);
  const double s = std::sin(roll);
  const double cx = (size[0] - 1) / 2.0;
  const double cy = (size[1] - 1) / 2.0;
  return ov::matrix::dMatrix3x3(c, -s, cx - c * cx + s * cy, s, c, cy - s * cx - c * cy, 0.0, 0.0,
                                1.0);
}

} // namespace

const ov::image::ImagePyramid& FaceDetector::buildPyramid(const FramePtr& frame,
                                                          const std::vector<double>& rolls,
                                                          std::uint32_t roll_index)
{
  OV_CHECKCONDITION(roll_index < _pyramids.size());
  CachedPyramid& cached_pyramid = *_pyramids[roll_index];
  // Always read under the lock: the flag is written by whichever job builds the source.
  const std::lock_guard<ov::thread::Mutex> lock(cached_pyramid.mutex);
  ov::image::ImagePyramid& pyramid = cached_pyramid.pyramid;
  OV_CHECKCONDITION(cached_pyramid.has_source_image == pyramid.hasSourceImage());
  if (cached_pyramid.has_source_image)
    return pyramid;

  static ov::debug::profiling::ProfileEvent event{
      "facesearchv2!private/facedetector/facedetector!FaceDetector::buildPyramid!source"};
  const ov::debug::profiling::CodeRegion region(&event);
  const double roll = rolls[roll_index];
  const ov::image::ConstImagePtr<GRAY_8U> image = frame->image().imageY800(iVector2(0, 0));
  if (-kUprightRoll < roll && roll < kUprightRoll) {
    pyramid.setSourceImage(image);
  } else {
    Image<GRAY_8U>& rotated = cached_pyramid.freshSourceImage(image->size());
    // What the turn leaves uncovered stays black.
    ov::image::ops::create::set<GRAY_8U>(0, rotated);
    ov::image::ops::geom::warpAffineAndChain(*image, uprightingMatrix(roll, image->size()), rotated,
                                             ov::image::ops::INTERPOLATION_LINEAR);
    pyramid.setSourceImage(cached_pyramid.source_image);
  }
  cached_pyramid.has_source_image = true;
  return pyramid;
}

void FaceDetector::searchFrame(const std::vector<FramePtr>& frames, FrameResult& frame_result)
{
  OV_PRECONDITION(!frames.empty() && frames.front());
  const FramePtr& frame = frames.front();
  prepareFrameResult(*frame, frame_result);
  const ov::image::ConstImagePtr<GRAY_8U> image = searchableImage(*frame);
  if (!image)
    return;
  const ImageTransformChain& frame_chain = frame_result.transform_chain;

  const iRect2D whole = image->rect();
  std::vector<iRect2D> regions;
  if (!_settings.search_update_motion_detection) {
    regions.push_back(whole);
  } else {
    _motion_detector->search(frame, regions);
    if (!(regions.size() == 1 && regions.front() == whole))
      predictedFaceRegions(frame_chain, regions);
  }
  if (regions.empty())
    return;
  mergeRegions(regions);

  std::vector<double> rolls = computeCRolls(_constraints, _hints, _roll_step_deg);
  for (double& roll : rolls)
    roll *= kRadiansPerDegree;
  const std::vector<double> depths = computeCZs(*image, _constraints, _hints, _depth_factor, _settings.search_far_end);

  std::vector<std::pair<std::uint32_t, std::uint32_t>> jobs;
  jobs.reserve(rolls.size() * depths.size());
  for (std::size_t d = depths.size(); d-- > 0;)
    for (std::size_t r = 0; r < rolls.size(); ++r)
      jobs.emplace_back(static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(d));

  reservePyramids(static_cast<std::uint32_t>(rolls.size()), _pyramids);
  const PyramidRelease release(_pyramids);
  std::vector<FrameJobOutput> outputs(jobs.size());

  static ov::thread::LoopSite site(omp_threads_face_detector_search.region());
  detail::runParallelJobs(
      site, omp_threads_face_detector_search,
      searchesInParallel(*image, omp_threads_face_detector_search.teamSize()),
      ov::exception::SourceLocation(__LINE__, __FILE__, kSearchFrameFunction),
      static_cast<int>(jobs.size()), [&](int i) {
        static ov::debug::profiling::ProfileEvent event{
            "facesearchv2!private/facedetector/facedetector!FaceDetector::searchFrame!iteration"};
        const ov::debug::profiling::CodeRegion region(&event);
        const auto [roll_index, depth_index] = jobs[i];
        const ov::image::ImagePyramid& pyramid = buildPyramid(frame, rolls, roll_index);
        const double z = depths[depth_index];
        const detail::DetectionBufferPool::Lease buffers = _detection_buffers->borrow();
        Image<GRAY_8U>& level = buffers->level;
        if (!makeDetectionImage(pyramid, z, _cascade.data(), _settings.finer_detection_levels,
                                level))
          return;
        const ImageTransformChain& level_chain = level.transformChain();
        const iVector2& window = _detection_window.window_size;
        FrameJobOutput& output = outputs[i];
        for (const iRect2D& search_region : regions) {
          Image<GRAY_8U>& part = buffers->region;
          const Image<GRAY_8U>* scanned = &level;
          if (!(search_region == whole)) {
            std::vector<dVector2> corners = search_region.dcorners();
            for (dVector2& corner : corners)
              corner = level_chain.p_from_c(frame_chain.c_dir_p(corner));
            iRect2D bounds;
            bounds.boundingRect(corners);
            if (!bounds.intersect(level.rect()) || bounds.cols() < window[0] ||
                bounds.rows() < window[1])
              continue;
            ov::image::ops::create::copy(level, bounds, part);
            output.search_areas.push_back(frameCorners(part, frame_chain));
            scanned = &part;
          }
          Scan scan;
          Image<GRAY_8U>& response_map = buffers->result;
          std::uint32_t label_count = 0;
          if (classifyDetectionImage(_cascade, *scanned, response_map, label_count, *buffers))
            scan.label_count = static_cast<int>(label_count);
          if (scan.label_count > 0)
            extractDetectionResult(response_map, frame_chain, _detection_window, z,
                                   rolls[roll_index], 0, 0, scan.raw_results);
          output.scans.push_back(std::move(scan));
        }
      });

  int label_offset = 0;
  for (FrameJobOutput& output : outputs) {
    frame_result.search_areas.insert(frame_result.search_areas.end(), output.search_areas.begin(),
                                     output.search_areas.end());
    for (const Scan& scan : output.scans)
      appendRawResults(scan.label_count, label_offset, scan.raw_results, frame_result);
  }
  frame_result.number_of_groups = label_offset;
}

void FaceDetector::searchFrame(const std::vector<FramePtr>& frames,
                               const std::vector<FaceResult>& face_results,
                               FrameResult& frame_result,
                               std::vector<std::vector<RawResultIndex>>& raw_result_indices_vec)
{
  OV_PRECONDITION(!frames.empty() && frames.front());
  const FramePtr& frame = frames.front();
  prepareFrameResult(*frame, frame_result);
  raw_result_indices_vec.assign(face_results.size(), {});
  const ov::image::ConstImagePtr<GRAY_8U> image = searchableImage(*frame);
  if (!image || face_results.empty())
    return;
  const ImageTransformChain& frame_chain = frame_result.transform_chain;

  // Each face's pose now: its motion model's prediction, taken in part.
  const double f = _settings.motion_prediction_factor;
  std::vector<dEuclidean3D> c_Rt_hs;
  c_Rt_hs.reserve(face_results.size());
  for (const FaceResult& face_result : face_results) {
    const dEuclidean3D predicted = face_result.motion_model.poseAt(frame->upTime(), frame_chain);
    c_Rt_hs.emplace_back(
        ov::projgeom::ops::slerp(face_result.pose.rotation(), predicted.rotation(), f),
        (1.0 - f) * face_result.pose.translation() + f * predicted.translation());
  }

  // The grid rolls around the predictions and, for each roll, the grid depths of its poses.
  PosesByGridValue c_roll_map;
  std::vector<double> rolls;
  computeCDiscretisedRoll(c_Rt_hs, c_roll_map, rolls);
  std::vector<std::vector<double>> depths(rolls.size());
  std::vector<std::vector<std::vector<dEuclidean3D>>> poses(rolls.size());
  std::vector<FaceJob> jobs;
  for (std::size_t r = 0; r < rolls.size(); ++r) {
    PosesByGridValue c_z_map;
    computeCDiscretisedZ(c_roll_map[rolls[r]], c_z_map, depths[r]);
    for (std::size_t d = 0; d < depths[r].size(); ++d) {
      poses[r].push_back(std::move(c_z_map[depths[r][d]]));
      for (std::size_t p = 0; p < poses[r][d].size(); ++p) {
        const auto it = std::find(c_Rt_hs.begin(), c_Rt_hs.end(), poses[r][d][p]);
        OV_CHECKCONDITION(it != c_Rt_hs.end());
        jobs.push_back(FaceJob{static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(d),
                               static_cast<std::uint32_t>(p),
                               static_cast<std::uint32_t>(it - c_Rt_hs.begin())});
      }
    }
  }
  std::sort(jobs.begin(), jobs.end(), [](const FaceJob& a, const FaceJob& b) {
    return std::tie(a.roll_index, a.depth_index, a.pose_index) <
           std::tie(b.roll_index, b.depth_index, b.pose_index);
  });

  reservePyramids(static_cast<std::uint32_t>(rolls.size()), _pyramids);
  const PyramidRelease release(_pyramids);
  std::vector<FaceJobOutput> outputs(jobs.size());

  static ov::thread::LoopSite site("keelsolve.facesearcherv2.facedetector.search_around_faces");
  detail::runParallelJobs(
      site, omp_threads_face_detector_search,
      searchesInParallel(*image, omp_threads_face_detector_search.teamSize()),
      ov::exception::SourceLocation(__LINE__, __FILE__, kSearchFrameFunction),
      static_cast<int>(jobs.size()), [&](int i) {
        static ov::debug::profiling::ProfileEvent event{
            "facesearchv2!private/facedetector/facedetector!FaceDetector::searchFrame!"
            "faceresult_iteration"};
        const ov::debug::profiling::CodeRegion region(&event);
        const FaceJob& job = jobs[i];
        const ov::image::ImagePyramid& pyramid = buildPyramid(frame, rolls, job.roll_index);
        const double z = depths[job.roll_index][job.depth_index];
        const detail::DetectionBufferPool::Lease buffers = _detection_buffers->borrow();
        Image<GRAY_8U>& level = buffers->level;
        if (!makeDetectionImage(pyramid, z, _cascade.data(), _settings.finer_detection_levels,
                                level))
          return;
        const dEuclidean3D& pose = poses[job.roll_index][job.depth_index][job.pose_index];
        const double roll = rolls[job.roll_index];
        Image<GRAY_8U>& window = buffers->region;
        if (!cropAroundPredictedFace(level, pose, roll, window))
          return;
        FaceJobOutput& output = outputs[i];
        output.search_area = frameCorners(window, frame_chain);
        output.has_search_area = true;

        Image<GRAY_8U>& response_map = buffers->result;
        std::uint32_t label_count = 0;
        if (!classifyDetectionImage(_cascade, window, response_map, label_count, *buffers))
          return;
        output.scan.label_count = static_cast<int>(label_count);
        if (label_count == 0)
          return;
        const std::uint8_t face_label = faceLabelUnder(
            response_map, response_map.transformChain().p_from_c(pose.translation()));
        extractDetectionResult(response_map, frame_chain, _detection_window, z, roll, face_label,
                               face_results[job.face_index].face_count, output.scan.raw_results);
      });

  int label_offset = 0;
  std::size_t raw_result_count = 0;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const FaceJobOutput& output = outputs[i];
    if (output.has_search_area)
      frame_result.search_areas.push_back(output.search_area);
    const std::size_t first = frame_result.raw_results.size();
    appendRawResults(output.scan.label_count, label_offset, output.scan.raw_results, frame_result);
    std::vector<RawResultIndex>& indices = raw_result_indices_vec[jobs[i].face_index];
    for (std::size_t k = first; k < frame_result.raw_results.size(); ++k)
      indices.push_back(RawResultIndex{0, static_cast<std::uint32_t>(k)});
  }
  for (const std::vector<RawResultIndex>& indices : raw_result_indices_vec)
    raw_result_count += indices.size();
  OV_CHECKCONDITION(raw_result_indices_vec.size() == face_results.size());
  OV_CHECKCONDITION(raw_result_count == frame_result.raw_results.size());
  frame_result.number_of_groups = label_offset;
}

} // namespace ov_ks_fsv2::facedetector
