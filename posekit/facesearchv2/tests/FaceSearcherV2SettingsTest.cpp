/*
 * Checks what a FaceSearcherV2 does with its settings, constraints, hints and result options. Most
 * tests take a copy of the algorithm settings, change it, hand it back through
 * setVersionSpecificSettings() and look at where the values land: the fake detector, the level 1
 * searcher or the thread counts in ov_ks_fsv2. The thread counts are shared by the whole process,
 * while the other values belong to one rig. Refused settings must leave the stored record and
 * these targets as they were.
 */
#include "platform/gpu/fake/FakeCudaDriver.h"
#include "posekit/facedetection/FaceSearchFilter.h"
#include "posekit/facedetection/OpenMpThreadCounts.h"
#include "posekit/facedetection/tests/FaceDetectionTesting.h"
#include "posekit/facesearchv2/FaceSearcherV2.h"
#include "posekit/facesearchv2/FaceSearcherV2AlgorithmSettings.h"
#include "posekit/facesearchv2/tests/SearcherFakes.h"
#include "posekit/foundation/NamedExceptions.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

namespace face_searcher_v2_settings_test {

using namespace ov::facesearchv2;
using namespace ov::facesearchv2::test;
using ov::facedetection::test::messageOf;
using ov::timer::PreciseTimeValue;

// Casts to the V2 record and shares ownership with s, so a change made through the result reaches
// the object passed in. Another type records a test failure and gives a null pointer.
std::shared_ptr<FaceSearcherV2AlgorithmSettings> v2(
    const std::shared_ptr<ov::facesearch::FaceSearcherAlgorithmSettings>& s)
{
  auto cast = std::dynamic_pointer_cast<FaceSearcherV2AlgorithmSettings>(s);
  EXPECT_TRUE(cast);
  return cast;
}

// A settings record of a different concrete type, for showing that the searcher accepts its own
// kind and refuses others.
class OtherSettings final : public ov::facesearch::FaceSearcherAlgorithmSettings
{
public:
  std::shared_ptr<FaceSearcherAlgorithmSettings> clone() const override
  {
    return std::make_shared<OtherSettings>();
  }
};

TEST(FaceSearcherV2Settings, DefaultsAndCloneCopyEveryField)
{
  FaceSearcherV2AlgorithmSettings s;
  EXPECT_EQ(s.epsilon_2d_clustering, 0.01);
  EXPECT_EQ(s.min_raw_responses_per_face, 5);
  EXPECT_EQ(s.motion_prediction_factor, 0.25);
  EXPECT_EQ(s.motion_search_factor, 1.5);
  EXPECT_EQ(s.number_of_frames_temporal_filtering, 10);
  EXPECT_EQ(s.min_number_of_used_frames_temporal_filtering, 2);
  EXPECT_EQ(s.max_temporal_filtering_period, PreciseTimeValue(0.0));
  EXPECT_FALSE(s.search_update_motion_detection);
  EXPECT_FALSE(s.strict);
  EXPECT_EQ(s.min_validation_eye_confidence, 0.6);
  EXPECT_TRUE(s.disable_gpu_acceleration);
  // The loop covers the seven thread counts, which share the default 2.
  for (int n : {s.omp_threads_face_detector_search, s.omp_threads_face_detector_search_frames,
                s.omp_threads_level1_search, s.omp_threads_level1_search_single_frame,
                s.omp_threads_detect_features, s.omp_threads_pose_shape_optimiser,
                s.omp_threads_segmentation})
    EXPECT_EQ(n, 2);
  EXPECT_EQ(s.track_full_frame_restart_interval, PreciseTimeValue(2.0));
  EXPECT_EQ(faceSearcherV2LibraryName(), ov::string::String("facesearchv2"));

  // Every field changed, then cloned.
  s.epsilon_2d_clustering = 0.5;
  s.min_raw_responses_per_face = 6;
  s.motion_prediction_factor = 0.5;
  s.motion_search_factor = 2.5;
  s.number_of_frames_temporal_filtering = 11;
  s.min_number_of_used_frames_temporal_filtering = 3;
  s.max_temporal_filtering_period = PreciseTimeValue(4.0);
  s.search_update_motion_detection = true;
  s.strict = true;
  s.min_validation_eye_confidence = 0.7;
  s.disable_gpu_acceleration = false;
  // The counts run from 3 to 9 with no repeats, so a clone that mixed up two of them would be
  // caught.
  s.omp_threads_face_detector_search = 3;
  s.omp_threads_face_detector_search_frames = 4;
  s.omp_threads_level1_search = 5;
  s.omp_threads_level1_search_single_frame = 6;
  s.omp_threads_detect_features = 7;
  s.omp_threads_pose_shape_optimiser = 8;
  s.omp_threads_segmentation = 9;
  s.track_full_frame_restart_interval = PreciseTimeValue(3.0);
  // clone() returns the base type, so the cast also checks that the copy is still a V2 record.
  const auto c = v2(s.clone());
  EXPECT_EQ(c->epsilon_2d_clustering, 0.5);
  EXPECT_EQ(c->min_raw_responses_per_face, 6);
  EXPECT_EQ(c->motion_prediction_factor, 0.5);
  EXPECT_EQ(c->motion_search_factor, 2.5);
  EXPECT_EQ(c->number_of_frames_temporal_filtering, 11);
  EXPECT_EQ(c->min_number_of_used_frames_temporal_filtering, 3);
  EXPECT_EQ(c->max_temporal_filtering_period, PreciseTimeValue(4.0));
  EXPECT_TRUE(c->search_update_motion_detection);
  EXPECT_TRUE(c->strict);
  EXPECT_EQ(c->min_validation_eye_confidence, 0.7);
  EXPECT_FALSE(c->disable_gpu_acceleration);
  EXPECT_EQ(c->omp_threads_face_detector_search, 3);
  EXPECT_EQ(c->omp_threads_face_detector_search_frames, 4);
  EXPECT_EQ(c->omp_threads_level1_search, 5);
  EXPECT_EQ(c->omp_threads_level1_search_single_frame, 6);
  EXPECT_EQ(c->omp_threads_detect_features, 7);
  EXPECT_EQ(c->omp_threads_pose_shape_optimiser, 8);
  EXPECT_EQ(c->omp_threads_segmentation, 9);
  EXPECT_EQ(c->track_full_frame_restart_interval, PreciseTimeValue(3.0));
}

// Leaves the new searcher as it is, so each test starts from the default settings, options and
// constraints.
class FaceSearcherV2Setup : public ::testing::Test
{
protected:
  Rig rig;
  FaceSearcherV2 searcher{ov::string::String("synthetic"), rig.parts()};
};

TEST_F(FaceSearcherV2Setup, NewSearcherRecordsAndParts)
{
  const auto options = searcher.resultOptions();
  EXPECT_TRUE(options.detect_glasses);
  EXPECT_TRUE(options.define_lip_points);
  EXPECT_TRUE(options.define_eyebrow_points);
  // The largest 32-bit unsigned value, which in practice means no limit on the number of faces.
  EXPECT_EQ(options.max_faces, 0xFFFFFFFFu);
  const auto c = searcher.constraints();
  // Each of these fields is optional, and an unset one tests as false. Unset differs from zero
  // here: it leaves the choice to the defaults of the part that uses it.
  EXPECT_FALSE(c.c_roll_deg || c.c_pitch_deg || c.c_yaw_deg || c.c_z || c.l_face_width_pixels ||
               c.target_pose || c.target_pose_pitch_tolerance_deg ||
               c.target_pose_yaw_tolerance_deg || c.min_period_to_accept_target_pose ||
               c.min_period_to_accept_non_target_pose);
  EXPECT_TRUE(c.landmark_rois.empty());
  // Building the searcher makes one detector, and applying the default settings keeps it.
  EXPECT_EQ(rig.detector->made, 1);
  // The feature searchers are made on first use only.
  EXPECT_EQ(rig.features->made_lips + rig.features->made_brows + rig.features->made_glasses +
                rig.features->made_validation,
            0);
}

TEST_F(FaceSearcherV2Setup, DetectorSettingsComeFromTheAlgorithmSettingsFieldForField)
{
  auto s = v2(searcher.algorithmSettings());
  // These values all differ from the defaults, so a field that is not passed on shows up as its
  // old value.
  s->epsilon_2d_clustering = 0.02;
  s->min_raw_responses_per_face = 7;
  s->motion_prediction_factor = 0.4;
  s->motion_search_factor = 1.75;
  s->number_of_frames_temporal_filtering = 12;
  s->min_number_of_used_frames_temporal_filtering = 4;
  s->max_temporal_filtering_period = PreciseTimeValue(1.5);
  s->search_update_motion_detection = true;
  searcher.setVersionSpecificSettings(s);
  // A reference to the fake's current settings, read after they were applied.
  const auto& d = rig.detector->settings;
  EXPECT_EQ(d.epsilon_2d_clustering, 0.02);
  // The counts are signed in the algorithm settings and unsigned in the detector's, so they are
  // converted on the way.
  EXPECT_EQ(d.min_raw_responses_per_face, 7u);
  EXPECT_EQ(d.motion_prediction_factor, 0.4);
  EXPECT_EQ(d.motion_search_factor, 1.75);
  EXPECT_EQ(d.number_of_frames_temporal_filtering, 12u);
  EXPECT_EQ(d.min_number_of_used_frames_temporal_filtering, 4u);
  EXPECT_EQ(d.max_temporal_filtering_period, PreciseTimeValue(1.5));
  EXPECT_TRUE(d.search_update_motion_detection);
}

TEST_F(FaceSearcherV2Setup, AlgorithmSettingsIsACopyUntilHandedBack)
{
  auto s = v2(searcher.algorithmSettings());
  s->epsilon_2d_clustering = 0.3;
  // A second copy still reads 0.01: changing the returned record has no effect until it is handed
  // back.
  EXPECT_EQ(v2(searcher.algorithmSettings())->epsilon_2d_clustering, 0.01);
  EXPECT_EQ(rig.detector->settings.epsilon_2d_clustering, 0.01);
  searcher.setVersionSpecificSettings(s);
  EXPECT_EQ(v2(searcher.algorithmSettings())->epsilon_2d_clustering, 0.3);
  // The handed-back object stays the caller's.
  s->epsilon_2d_clustering = 0.4;
  // Still 0.3, so the searcher kept its own copy. Later changes to s need another
  // setVersionSpecificSettings() call.
  EXPECT_EQ(v2(searcher.algorithmSettings())->epsilon_2d_clustering, 0.3);
}

TEST_F(FaceSearcherV2Setup, RefusedSettingsChangeNothing)
{
  // Gives the process-wide count a known value, so that the 2 read further down means the refused
  // settings did not touch it.
  ov_ks_fsv2::omp_threads_segmentation.setRequested(2);
  // The message names the failed condition "settings": a record of another type counts as having
  // no usable settings at all.
  EXPECT_EQ(messageOf<ov::debug::detail::CheckconditionException>(
                [&] { searcher.setVersionSpecificSettings(std::make_shared<OtherSettings>()); }),
            "An internal error has occured: Checkcondition failed: settings");

  // Refused by the detector's checks: neither stored nor passed on.
  auto bad = v2(searcher.algorithmSettings());
  // At least 11 used frames are asked for while the default window holds 10, which can't be met,
  // so the detector's checks refuse it.
  bad->min_number_of_used_frames_temporal_filtering = 11;
  // A valid count in a refused record. It must not be applied, which shows that the thread counts
  // are set after the detector's checks.
  bad->omp_threads_segmentation = 5;
  EXPECT_THROW(searcher.setVersionSpecificSettings(bad), ov::debug::detail::PreconditionException);
  EXPECT_EQ(v2(searcher.algorithmSettings())->min_number_of_used_frames_temporal_filtering, 2);
  EXPECT_EQ(ov_ks_fsv2::omp_threads_segmentation.requested(), 2);

  // Negative counts are refused as counts of 0, not wrapped into huge ones that pass.
  struct NegativeCount
  {
    // A pointer to member lets one loop body set a different field in each round.
    int FaceSearcherV2AlgorithmSettings::*field;
    // The text of the failed condition as it appears at the end of the exception message.
    const char* check;
  };
  for (const NegativeCount& c : {
           NegativeCount{&FaceSearcherV2AlgorithmSettings::min_raw_responses_per_face,
                         "settings.min_raw_responses_per_face > 0"},
           NegativeCount{&FaceSearcherV2AlgorithmSettings::number_of_frames_temporal_filtering,
                         "settings.number_of_frames_temporal_filtering > 0"},
       }) {
    auto negative = v2(searcher.algorithmSettings());
    // get() is needed because std::shared_ptr has no ->* operator. As a 32-bit unsigned number, -1
    // would be 4294967295 and would pass the "> 0" check.
    negative.get()->*c.field = -1;
    EXPECT_EQ(messageOf<ov::debug::detail::PreconditionException>(
                  [&] { searcher.setVersionSpecificSettings(negative); }),
              std::string("An internal error has occured: Precondition failed: ") + c.check);
  }
  EXPECT_EQ(v2(searcher.algorithmSettings())->min_raw_responses_per_face, 5);

  // A negative thread count is refused before any count changes; 0 is the run time's default.
  using CountField = std::pair<int FaceSearcherV2AlgorithmSettings::*, const char*>;
  for (const auto& [field, check] : std::initializer_list<CountField>{
           {&FaceSearcherV2AlgorithmSettings::omp_threads_face_detector_search,
            "settings->omp_threads_face_detector_search >= 0"},
           {&FaceSearcherV2AlgorithmSettings::omp_threads_face_detector_search_frames,
            "settings->omp_threads_face_detector_search_frames >= 0"},
           {&FaceSearcherV2AlgorithmSettings::omp_threads_level1_search,
            "settings->omp_threads_level1_search >= 0"},
           {&FaceSearcherV2AlgorithmSettings::omp_threads_level1_search_single_frame,
            "settings->omp_threads_level1_search_single_frame >= 0"},
           {&FaceSearcherV2AlgorithmSettings::omp_threads_detect_features,
            "settings->omp_threads_detect_features >= 0"},
           {&FaceSearcherV2AlgorithmSettings::omp_threads_pose_shape_optimiser,
            "settings->omp_threads_pose_shape_optimiser >= 0"},
           {&FaceSearcherV2AlgorithmSettings::omp_threads_segmentation,
            "settings->omp_threads_segmentation >= 0"},
       }) {
    // A fresh copy in each round, so that exactly one field is negative and the message can name
    // only that one.
    auto negative = v2(searcher.algorithmSettings());
    // 0 is allowed and works as a marker: if counts were applied one by one before all were
    // checked, the process-wide value would become 0. In the first round the next line overwrites
    // it with -1.
    negative->omp_threads_face_detector_search = 0;
    negative.get()->*field = -1;
    EXPECT_EQ(messageOf<ov::debug::detail::PreconditionException>(
                  [&] { searcher.setVersionSpecificSettings(negative); }),
              std::string("An internal error has occured: Precondition failed: ") + check);
    // 2 is the default, applied when the fixture built the searcher; it must survive each refused
    // record.
    EXPECT_EQ(ov_ks_fsv2::omp_threads_face_detector_search.requested(), 2);
  }
}

TEST_F(FaceSearcherV2Setup, ThreadCountsReachTheProcessWideValues)
{
  auto s = v2(searcher.algorithmSettings());
  // Seven different values, so that a count sent to the wrong process-wide variable is caught.
  s->omp_threads_face_detector_search = 3;
  s->omp_threads_face_detector_search_frames = 4;
  s->omp_threads_level1_search = 5;
  s->omp_threads_level1_search_single_frame = 6;
  s->omp_threads_detect_features = 7;
  s->omp_threads_pose_shape_optimiser = 8;
  s->omp_threads_segmentation = 9;
  searcher.setVersionSpecificSettings(s);
  EXPECT_EQ(ov_ks_fsv2::omp_threads_face_detector_search.requested(), 3);
  EXPECT_EQ(ov_ks_fsv2::omp_threads_face_detector_search_frames.requested(), 4);
  EXPECT_EQ(ov_ks_fsv2::omp_threads_level1_search.requested(), 5);
  EXPECT_EQ(ov_ks_fsv2::omp_threads_level1_search_single_frame.requested(), 6);
  EXPECT_EQ(ov_ks_fsv2::omp_threads_detect_features.requested(), 7);
  EXPECT_EQ(ov_ks_fsv2::omp_threads_pose_shape_optimiser.requested(), 8);
  EXPECT_EQ(ov_ks_fsv2::omp_threads_segmentation.requested(), 9);
  // A default record sets the counts back to 2, which also keeps the values 3 to 9 from staying
  // behind in the process.
  searcher.setVersionSpecificSettings(std::make_shared<FaceSearcherV2AlgorithmSettings>());
  EXPECT_EQ(ov_ks_fsv2::omp_threads_segmentation.requested(), 2);
}

TEST_F(FaceSearcherV2Setup, OptimiserValuesFollowTheLipOptionAtTheMomentSettingsAreApplied)
{
  // A value other than 0, so that the reset to 0 by the next settings can be seen.
  rig.level1->settings.features_detector.minimumResponse = 9;
  // Handing back unchanged settings still works out the level 1 values again; there is no shortcut
  // for equal records.
  searcher.setVersionSpecificSettings(searcher.algorithmSettings());
  const ov_ks_fsv2::facialfeaturedetector::LSQPoseShapeOptimiser::Settings with_lips{
      1.0, 0.9, 0.5, 0.0075, 0.015, 0.015, 2, 1, 3, 3};
  EXPECT_EQ(rig.level1->settings.lsq_optimiser, with_lips);
  EXPECT_EQ(rig.level1->settings.features_detector.minimumResponse, 0);

  ov::facesearch::FaceSearcherResultOptions options;
  options.define_lip_points = false;
  // Only the options change here. The optimiser values depend on the lip option but are worked out
  // when settings are applied, so a caller has to apply the settings again for the option to reach
  // them.
  searcher.setResultOptions(options);
  EXPECT_EQ(rig.level1->settings.lsq_optimiser, with_lips); // until the next settings
  searcher.setVersionSpecificSettings(searcher.algorithmSettings());
  // Differs from with_lips in two places: the second value is 0.5 and not 0.9, and the eighth is 2
  // and not 1.
  const ov_ks_fsv2::facialfeaturedetector::LSQPoseShapeOptimiser::Settings without_lips{
      1.0, 0.5, 0.5, 0.0075, 0.015, 0.015, 2, 2, 3, 3};
  EXPECT_EQ(rig.level1->settings.lsq_optimiser, without_lips);
}

TEST(FaceSearcherV2Gpu, GpuRequestWithoutCudaKeepsTheCpuDetector)
{
  Rig rig;
  FaceSearcherV2 searcher(ov::string::String("synthetic"), rig.parts());
  auto s = v2(searcher.algorithmSettings());
  s->disable_gpu_acceleration = false;
  EXPECT_NO_THROW(searcher.setVersionSpecificSettings(s));
  // The detector made at construction is kept, as the request falls back to the CPU without an
  // error.
  EXPECT_EQ(rig.detector->made, 1);
  // The request is stored as given even though the CPU is used, so this field does not tell which
  // detector is running.
  EXPECT_FALSE(v2(searcher.algorithmSettings())->disable_gpu_acceleration);
}

TEST(FaceSearcherV2Gpu, UsableCudaWithGpuRequestedIsNotImplemented)
{
  const std::string expected =
      "This feature is not yet implemented: CUDA option is currently not supported";
  Rig rig;
  // Built before the fake driver exists, so the exception below comes from a check made when
  // settings are applied and not only at construction.
  FaceSearcherV2 searcher(ov::string::String("synthetic"), rig.parts());
  // A machine with one usable device.
  const platform::gpu::fake::FakeCudaDriver cuda;
  // With the default settings (GPU disabled) a CUDA machine is fine.
  EXPECT_NO_THROW(FaceSearcherV2 another(ov::string::String("synthetic"), rig.parts()));

  auto s = v2(searcher.algorithmSettings());
  s->disable_gpu_acceleration = false;
  // A second change in the same record, used below to show that nothing of a refused record is
  // stored.
  s->epsilon_2d_clustering = 0.5;
  // Caught by hand so that both the code and the message of the same exception can be checked.
  try {
    searcher.setVersionSpecificSettings(s);
    ADD_FAILURE() << "no exception";
  } catch (const ov::exception::NotImplementedException& e) {
    EXPECT_EQ(e.code(), 999);
    EXPECT_EQ(e.message().toStdString(), expected);
  }
  // Checked before anything was stored.
  EXPECT_EQ(v2(searcher.algorithmSettings())->epsilon_2d_clustering, 0.01);
  EXPECT_EQ(rig.detector->settings.epsilon_2d_clustering, 0.01);
}

// A CUDA adaptor that the next settings replace by the CPU one: the face count goes over.
class CudaDetector final : public ov_ks_fsv2::FaceDetectorAdaptor
{
public:
  // Reporting CUDA makes this adaptor the wrong one for the default settings, which disable the
  // GPU, and so causes its replacement.
  bool usesCuda() const override { return true; }
  void reset() override {}
  bool search(const VideoFramePtr&, FaceResults&) override { return false; }
  bool update(const VideoFramePtr&, FaceResults&) override { return false; }
  ov_ks_fsv2::facedetector::FaceDetectorSettings settings() const override { return {}; }
  void setSettings(const ov_ks_fsv2::facedetector::FaceDetectorSettings&) override {}
  ov::facesearch::FaceSearcherConstraints constraints() const override { return {}; }
  const ov::facesearch::FaceSearcherConstraints& setConstraints(const ov::facesearch::FaceSearcherConstraints& c) override
  {
    // Stores the record first, because the returned reference must stay valid after the call and
    // the argument may be a temporary.
    return _c = c;
  }
  ov::facesearch::FaceSearcherHints hints() const override { return {}; }
  const ov::facesearch::FaceSearcherHints& setHints(const ov::facesearch::FaceSearcherHints& h) override
  {
    return _h = h;
  }
  // A number that a new detector would not have by itself, so it can be recognised after the
  // replacement.
  std::uint32_t currentFaceCount() const override { return 17; }
  void setCurrentFaceCount(std::uint32_t) override {}

private:
  ov::facesearch::FaceSearcherConstraints _c;
  ov::facesearch::FaceSearcherHints _h;
};

TEST(FaceSearcherV2Gpu, AReplacedAdaptorReceivesTheOldFaceCount)
{
  Rig rig;
  SearcherParts parts = rig.parts();
  // Keeps the rig's own factory, which the wrapper below replaces in parts and still needs for the
  // second call.
  auto cpu = parts.make_cpu_detector;
  int calls = 0;
  // Captures calls and cpu by reference. Both are declared before the searcher and so outlive it,
  // which the factory needs if it is called again.
  parts.make_cpu_detector = [&](const ov::string::String& v) -> ov_ks_fsv2::FaceDetectorAdaptorPtr {
    // The first call, from construction, gets the CUDA adaptor; later calls get the rig's CPU
    // detector.
    if (calls++ == 0)
      return std::make_shared<CudaDetector>();
    return cpu(v);
  };
  FaceSearcherV2 searcher(ov::string::String("synthetic"), parts);
  // Construction applied the settings once: the CUDA stand-in was replaced at once.
  EXPECT_EQ(calls, 2);
  // The count of 17 was read from the old adaptor and set on the new one, so counting goes on from
  // there.
  EXPECT_EQ(rig.detector->face_count, 17u);
  EXPECT_EQ(rig.detector->hints.num_faces_hint, std::nullopt);
}

TEST_F(FaceSearcherV2Setup, ConstraintsBuildTheFilterSettingsFromItsDefaults)
{
  ov::facesearch::FaceSearcherConstraints c;
  c.min_period_to_accept_non_target_pose = PreciseTimeValue(0.5);
  c.c_z = ov::facesearch::dRange(0.3, 1.2);
  searcher.setConstraints(c);
  const auto& f = searcher.resultFilter().settings();
  EXPECT_EQ(f.min_period_to_accept_non_target_pose, PreciseTimeValue(0.5));
  // This period was not set and defaults to 1.0, but it is lowered to the non-target period: the
  // smaller of 1.0 and 0.5 is 0.5.
  EXPECT_EQ(f.min_period_to_accept_target_pose, PreciseTimeValue(0.5));
  // Fields left unset in the constraints keep the filter's own defaults: this pose and tolerances
  // of 30 and 10 degrees.
  EXPECT_EQ(f.target_pose, ov::vector::dVector4(1.0, 0.0, 0.0, 0.0));
  EXPECT_EQ(f.pitch_tolerance_deg, 30.0);
  EXPECT_EQ(f.yaw_tolerance_deg, 10.0);
  // The same record goes to the detector and the level 1 searcher as well as to the filter, so the
  // depth range has to arrive at both.
  ASSERT_TRUE(rig.detector->constraints.c_z);
  EXPECT_EQ(rig.detector->constraints.c_z->max, 1.2);
  ASSERT_TRUE(rig.level1->constraints.c_z);

  ov::facesearch::FaceSearcherConstraints t;
  t.target_pose = ov::projgeom::dRotationQuaternion(0.0, 1.0, 0.0, 0.0);
  t.target_pose_pitch_tolerance_deg = 12.0;
  t.target_pose_yaw_tolerance_deg = 8.0;
  t.min_period_to_accept_target_pose = PreciseTimeValue(2.0);
  t.min_period_to_accept_non_target_pose = PreciseTimeValue(3.0);
  searcher.setConstraints(t);
  const auto& g = searcher.resultFilter().settings();
  // The filter holds the rotation as a plain vector with the four components in the same order.
  EXPECT_EQ(g.target_pose, ov::vector::dVector4(0.0, 1.0, 0.0, 0.0));
  EXPECT_EQ(g.pitch_tolerance_deg, 12.0);
  EXPECT_EQ(g.yaw_tolerance_deg, 8.0);
  // 2 is below the non-target period of 3, so nothing is lowered and both values pass through
  // unchanged.
  EXPECT_EQ(g.min_period_to_accept_target_pose, PreciseTimeValue(2.0));
  EXPECT_EQ(g.min_period_to_accept_non_target_pose, PreciseTimeValue(3.0));
  // A later record without the periods starts again from the defaults.
  searcher.setConstraints({});
  // Back to the default 1.0 and not the 2.0 set before: each record is applied to fresh defaults
  // and not on top of the last one.
  EXPECT_EQ(searcher.resultFilter().settings().min_period_to_accept_target_pose, PreciseTimeValue(1.0));
}

TEST_F(FaceSearcherV2Setup, HintsReachTheDetector)
{
  ov::facesearch::FaceSearcherHints h;
  h.num_faces_hint = 3u;
  searcher.setHints(h);
  // The hint can be read back from the searcher and has also reached the detector.
  EXPECT_EQ(searcher.hints().num_faces_hint, 3u);
  EXPECT_EQ(rig.detector->hints.num_faces_hint, 3u);
}

TEST_F(FaceSearcherV2Setup, ClearResetsDetectorLevel1AndFilter)
{
  // Forgets the calls logged while the searcher was built, so the list below holds those of
  // clear() alone.
  rig.log->calls.clear();
  searcher.clear();
  // The exact list fixes the order, detector before level 1, and shows that no search is started.
  EXPECT_EQ(rig.log->calls, (std::vector<std::string>{"detector.reset", "level1.reset"}));
  EXPECT_TRUE(searcher.resultFilter().hasNoResults());
}

TEST(FaceSearcherV2Parts, TheSystemsPartsBuildASearcherThatFindsNothingWithoutModels)
{
  // No parts are passed, so the searcher builds the system's own. The string sets both levels to
  // none, which lets this run without model data.
  FaceSearcherV2 searcher{ov::string::String("facesearchv2_level0=none;facesearchv2_level1=none")};
  ov::facesearch::FaceSearcherResults results;
  // Having no models is not an error: search() returns false and leaves the results empty without
  // throwing.
  EXPECT_FALSE(searcher.search(0, makeFrame(1.0), results));
  EXPECT_TRUE(results.empty());
}

} // namespace face_searcher_v2_settings_test
