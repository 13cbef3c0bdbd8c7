// The process-wide tables that the library's components read, each against the
// values it must hold. The tables live with their readers; this program links
// them all.

#include "posekit/diagnostics/ParamFloatRange.h"
#include "posekit/engines/EngineOverlayer.h"
#include "posekit/engines/FaceSearcherProxySettings.h"
#include "posekit/engines/FaceSearcherV2ProxySettings.h"
#include "posekit/engines/detail/QtColours.h"
#include "posekit/facedetection/LossyCodingSegmentation.h"
#include "posekit/facedetection/OpenMpThreadCounts.h"
#include "posekit/facefeatures/EyeOpennessCheck.h"
#include "posekit/facefeatures/FacePatchSampler.h"
#include "posekit/facefeatures/FaceModelTables.h"
#include "posekit/facefeatures/FaceModelUtils.h"
#include "posekit/facefeatures/HeadModelMesh.h"
#include "posekit/facefeatures/MouthSearcher.h"
#include "posekit/facefeatures/PCAMesh.h"
#include "posekit/facefeatures/ReferencePointIds.h"
#include "posekit/facetrackers/EyeClosureProcessor.h"
#include "posekit/facetrackers/EyeImageWarp.h"
#include "posekit/facetrackers/EyebrowTrackerSettings.h"
#include "posekit/facetrackers/MouthProcessorV3.h"
#include "posekit/facetrackers/MouthTrackerSettings.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/foundation/tests/TestDirectory.h"
#include "posekit/headmodel/AutoInitSettings.h"
#include "posekit/headmodel/HeadModelMesh.h"
#include "posekit/headmodel/HeadTrackerV4Settings.h"
#include "posekit/headmodel/MouthV2.h"
#include "posekit/headmodel/RdHeadTrackerSettings.h"
#include "posekit/headmodel/TrackingThreadCounts.h"
#include "posekit/headmodel/tests/support/SyntheticHeadModel.h"
#include "posekit/image/DistortionPolynomialTransform.h"
#include "posekit/image/EuclideanTransform3D.h"
#include "posekit/image/GenericDistortionTransform.h"
#include "posekit/image/HomographyTransform.h"
#include "posekit/image/LensParametersLoader.h"
#include "posekit/image/LinearProjectionTransform.h"
#include "posekit/image/matlab/MatlabImageTransformChainInitializer.h"
#include "posekit/image/png/PngFormat.h"
#include "posekit/numerics/SpatialEstimation.h"
#include "posekit/numerics/Transform3DParameters.h"

#include <QBuffer>
#include <QByteArray>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <numeric>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace library_tables_test {

using Ids = std::vector<std::int32_t>;

// Copies a range of ids into a vector, so that lists kept in different container types can be
// compared with an Ids literal. The comparison then covers length, values and order at once.
template <class Range> Ids idsOf(const Range& range)
{
  return Ids(range.begin(), range.end());
}

// One expected row for expectRegions: which count to look at, the region name it must carry and
// the number of threads it must ask for. The count is held by address, so the check reads the
// program's own object and not a copy made when the row was written.
struct Region
{
  const ov_ks_fsv2::OpenMpThreadCount* count;
  std::string name;
  int requested;
};

using RequestedCounts = std::map<const ov_ks_fsv2::OpenMpThreadCount*, int>;

/// Each face search count as the program was loaded: a test's engine writes its face
/// searcher's settings (one thread each) into them, whatever ran before.
const RequestedCounts kFaceSearchRequestedAtLoad = [] {
  using namespace ov_ks_fsv2;
  // Keyed by the address of the count, the same key that a Region row holds, so a row finds its
  // loaded value without comparing names.
  RequestedCounts counts;
  // A count that is checked against the loaded values has to be in this list. expectRegions looks
  // it up with at(), which throws std::out_of_range for a count that was left out, so a new row in
  // the test needs a new entry here too.
  for (const OpenMpThreadCount* count :
       {&omp_threads_face_detector_search, &omp_threads_face_detector_search_frames, &omp_threads_detect_features,
        &omp_threads_pose_shape_optimiser, &omp_threads_level1_search, &omp_threads_level1_search_single_frame,
        &omp_threads_segmentation})
    counts.emplace(count, count->requested());
  return counts;
}();

/// The regions' names and what they ask for: now, or as the program was loaded.
void expectRegions(const std::vector<Region>& regions, const RequestedCounts* at_load = nullptr)
{
  // The name is read from the live object in both modes; the thread number alone comes from the
  // snapshot when one is passed. The expectations do not stop the loop, so one run reports all the
  // rows that differ.
  for (const Region& r : regions) {
    EXPECT_EQ(r.count->region(), r.name);
    // With a snapshot the number is the one copied at load, so an engine that has since written
    // its own setting does not matter. Without one it is whatever the count asks for at this
    // moment.
    EXPECT_EQ(at_load ? at_load->at(r.count) : r.count->requested(), r.requested) << r.name;
  }
}

using Entries = std::vector<std::pair<std::string, std::int32_t>>;

// Flattens an enum parameter into name and value pairs in the parameter's own order. Comparing the
// result with a literal list therefore checks the names, the values, the order and the number of
// entries together.
Entries entriesOf(const Property::ParamEnum& parameter)
{
  Entries entries;
  for (const Property::ParamEnum::Entry& e : parameter.entries())
    entries.emplace_back(e.name, e.value);
  return entries;
}

// The keys of a settings group in order; a range gives its value's, its minimum's and its
// maximum's.
std::vector<std::string> keysOf(const Property::ParameterParent& group)
{
  std::vector<std::string> keys;
  // The result can be longer than parameterCount(): a group with one range and one plain parameter
  // gives four keys, three from the range and one from the other.
  for (int n = 0; n < group.parameterCount(); ++n) {
    Property::ParameterBase* parameter = group.parameter(n);
    // The cast gives null for a parameter that is not a range, and such a parameter adds just its
    // own name. A range is a single parameter of the group, but its three members have names of
    // their own, so they are listed in its place.
    if (auto* range = dynamic_cast<Property::ParamFloatRange*>(parameter)) {
      for (Property::ParamFloat* member : {&range->value(), &range->lower(), &range->upper()})
        keys.push_back(member->name());
    } else {
      keys.push_back(parameter->name());
    }
  }
  return keys;
}

// ---- The engines and the face searcher ----------------------------------------------

TEST(EngineTables, FaceSearcherProxyKeysComeInTheirOrder)
{
  std::vector<std::string> expected{"search_level"};
  // The suffix runs fastest, so the five keys of one quantity stand together:
  // c_roll_deg_constraints, c_roll_deg_hint, c_roll_deg, c_roll_deg_min, c_roll_deg_max, and then
  // the same five for c_pitch_deg.
  for (const char* range : {"c_roll_deg", "c_pitch_deg", "c_yaw_deg", "c_z", "l_face_width_pixels"})
    for (const char* suffix : {"_constraints", "_hint", "", "_min", "_max"})
      expected.push_back(std::string(range) + suffix);
  for (const char* key : {"num_faces_hint", "num_faces", "has_sunglasses_hint", "has_sunglasses",
                          "infrared_light_hint", "infrared_light", "detect_glasses",
                          "define_lip_points", "define_eyebrow_points", "max_faces"})
    expected.push_back(key);
  // One search level, five quantities with five keys (25) and ten single keys make 36. This guards
  // the literal 36 used below: a key added to the lists above stops the test here until that
  // number is changed as well.
  ASSERT_EQ(expected.size(), 36u);
  ov::engine::FaceSearcherProxySettings settings;
  const std::vector<std::string> keys = keysOf(settings);
  // Must stop the test when it fails, because keys.begin() + 36 would run past the end of a
  // shorter list. More than 36 keys are accepted; the comparison covers the first 36 and leaves
  // later ones open.
  ASSERT_GE(keys.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 36), expected);
  // The search levels: exactly two, "LEVEL_0" first.
  EXPECT_EQ(entriesOf(settings.searchLevel()), (Entries{{"LEVEL_0", 0}, {"LEVEL_1", 1}}));
}

// Checks the relative order of the seven detector keys, not their positions. Other keys of the
// group may stand before, between or after them.
TEST(EngineTables, FaceSearcherV2ProxyHoldsTheDetectorKeysInTheirOrder)
{
  const std::vector<std::string> detectorKeys{"epsilon_2d_clustering_fd",
                                              "min_raw_responses_per_face_fd",
                                              "motion_prediction_factor_fd",
                                              "motion_search_factor_fd",
                                              "number_of_frames_temporal_filtering",
                                              "min_used_number_of_frames_temporal_filtering",
                                              "max_temporal_filtering_period"};
  ov::engine::FaceSearcherV2ProxySettings settings;
  std::vector<std::string> found;
  // Walks the group's keys and not the expected ones, so that found takes the group's order. A
  // missing key, a repeated one or two that changed places each make found differ from
  // detectorKeys.
  for (const std::string& key : keysOf(settings))
    if (std::find(detectorKeys.begin(), detectorKeys.end(), key) != detectorKeys.end())
      found.push_back(key);
  EXPECT_EQ(found, detectorKeys);
}

TEST(EngineTables, OverlayContoursRunThroughTheLipsAndRoundEachEye)
{
  // Two closed loops in one list of 18 ids. The first nine go from 4 through the 100s to 5 and
  // back to 4; the last nine do the same through the 200s. The two 4s side by side join the loops
  // without a line between different points.
  EXPECT_EQ(idsOf(ov::engine::EngineOverlayer::kLipContour),
            (Ids{4, 100, 101, 102, 5, 103, 104, 105, 4, 4, 201, 202, 203, 5, 205, 206, 207, 4}));
  // Both eye contours repeat their first id at the end, which closes the ring: four different
  // landmarks take five entries.
  EXPECT_EQ(idsOf(ov::engine::EngineOverlayer::kFirstEyeContour), (Ids{0, 601, 1, 602, 0}));
  EXPECT_EQ(idsOf(ov::engine::EngineOverlayer::kSecondEyeContour), (Ids{3, 701, 2, 702, 3}));
}

// Read by column, the expected table gives the colours of one face: position 0 is red, green and
// blue for the axes and yellow for the mask. Relative to kAxisX the other cycles start one, two
// and five colours further on, so the four colours in a column always differ.
TEST(EngineTables, OverlayColourCyclesAreOpaqueAndShiftedByOneColour)
{
  using namespace ov::engine::detail;
  using Cycle = std::array<QRgb, 6>;
  const Cycle cycles[] = {ov::engine::EngineOverlayer::kAxisX, ov::engine::EngineOverlayer::kAxisY,
                          ov::engine::EngineOverlayer::kAxisZ,
                          ov::engine::EngineOverlayer::kMaskColour};
  const Cycle expected[] = {{kRed, kGreen, kBlue, kCyan, kMagenta, kYellow},
                            {kGreen, kBlue, kCyan, kMagenta, kYellow, kRed},
                            {kBlue, kCyan, kMagenta, kYellow, kRed, kGreen},
                            {kYellow, kRed, kGreen, kBlue, kCyan, kMagenta}};
  // Pins the constants to numbers. The cycles are compared with a table built from the same
  // constants, so that comparison would not notice a changed constant. A QRgb is laid out as
  // 0xAARRGGBB, and the leading FF is full opacity.
  EXPECT_EQ(
      std::vector<QRgb>({kRed, kGreen, kBlue, kCyan, kMagenta, kYellow}),
      std::vector<QRgb>({0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF00FFFF, 0xFFFF00FF, 0xFFFFFF00}));
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(cycles[c], expected[c]) << "cycle " << c;
    // Six faces, six different colours in each cycle.
    EXPECT_EQ(std::set<QRgb>(cycles[c].begin(), cycles[c].end()).size(), 6u) << "cycle " << c;
  }
  // Face i is drawn in position i modulo 6 of every cycle: the seventh face (index 6) in the
  // first face's colours, the thirteenth again.
  using Overlayer = ov::engine::EngineOverlayer;
  for (std::size_t face = 0; face < 13; ++face) {
    const std::size_t at = face % 6;
    EXPECT_EQ(Overlayer::faceColours(face),
              (Overlayer::FaceColours{expected[0][at], expected[1][at], expected[2][at],
                                      expected[3][at]}))
        << "face " << face;
  }
  EXPECT_EQ(Overlayer::faceColours(6), Overlayer::faceColours(0));
}

TEST(EngineTables, FaceSearcherLandmarkIdLists)
{
  // The order counts as well as the values: 500 comes last, after 0 to 7. Both lists in this test
  // also feed landmarksInUse(), so an id added to either must have an entry in the
  // landmark-to-vertex maps.
  EXPECT_EQ(ov_ks_fsv2::facemodel::referencePointLandmarkIds(), (Ids{0, 1, 2, 3, 4, 5, 6, 7, 500}));
  EXPECT_EQ(ov_ks_fsv2::eyeclosure::EyeOpennessCheck::eyeCornerLandmarkIds(),
            (std::vector<int>{0, 1, 2, 3}));
}

TEST(EngineTables, FaceSearchParallelRegionsAskForTwoThreadsAtLoad)
{
  using namespace ov_ks_fsv2;
  // Passes the snapshot, because engines in other tests of this program may already have lowered
  // the live numbers. The seven rows are the seven counts that kFaceSearchRequestedAtLoad records.
  expectRegions({
      {&omp_threads_face_detector_search, "keelsolve.facesearcherv2.facedetector.search_frame", 2},
      {&omp_threads_face_detector_search_frames,
       "keelsolve.facesearcherv2.facedetector.search_frames", 2},
      {&omp_threads_detect_features,
       "keelsolve.facesearcherv2.facialfeaturesdetectorv2.detect_features", 2},
      {&omp_threads_pose_shape_optimiser,
       "keelsolve.facesearcherv2.samplingposeshapeoptimiser.compute_jobs", 2},
      {&omp_threads_level1_search, "keelsolve.facesearcherv2.facesearcherlevel1v2.search", 2},
      {&omp_threads_level1_search_single_frame,
       "keelsolve.facesearcherv2.facesearcherlevel1v2.search_single_frame", 2},
      {&omp_threads_segmentation, "keelsolve.facesearchv2.lossycodingsegmentation", 2},
  }, &kFaceSearchRequestedAtLoad);
}

TEST(EngineTables, SegmentationPublishesItsStateAtStartEachIterationAndFinish)
{
  // No segmentation is run: a default-constructed object already reports its step names.
  const ov_ks_fsv2::stats::LossyCodingSegmentation<float> segmentation;
  std::vector<std::string> names;
  for (const ov::string::String& name : segmentation.stepNames())
    names.push_back(name.toStdString());
  EXPECT_EQ(names, (std::vector<std::string>{"start", "iteration", "finish"}));
}

// ---- The face and head models -------------------------------------------------------

// The landmarks that the overlay, face search and tracker tables use.
Ids landmarksInUse()
{
  // The lists overlap, for example in the eye corners 0 to 3, which the eye contours and the
  // corner lists share. The set drops the repeats and leaves the ids in ascending order.
  std::set<std::int32_t> ids;
  // A generic lambda, because the tables are of different container types and share little more
  // than begin() and end().
  const auto add = [&](const auto& list) { ids.insert(list.begin(), list.end()); };
  add(ov::engine::EngineOverlayer::kLipContour);
  add(ov::engine::EngineOverlayer::kFirstEyeContour);
  add(ov::engine::EngineOverlayer::kSecondEyeContour);
  add(ov_ks_fsv2::facemodel::referencePointLandmarkIds());
  add(ov_ks_fsv2::eyeclosure::EyeOpennessCheck::eyeCornerLandmarkIds());
  add(EyeTrackerPack::EyeClosureProcessor::kEyeCornerIds);
  add(EyeTrackerPack::EyeClosureProcessor::kEyeLidIds);
  // This table holds pairs. Its second number is a point in the mouth's own numbering and not a
  // landmark, so adding it here would demand map entries for unrelated ids.
  for (const auto& [landmark, point] : FaceTrackerPack::MouthProcessorV3::mouthLandmarkTable())
    ids.insert(landmark);
  return Ids(ids.begin(), ids.end());
}

// The keys of every landmark-to-vertex map, in the map's order.
const Ids kVertexMapLandmarkIds{0,   1,   2,   3,   4,   5,   6,   7,   100, 101, 102, 103, 104,
                                105, 200, 201, 202, 203, 204, 205, 206, 207, 300, 301, 302, 400,
                                401, 402, 500, 501, 502, 503, 600, 601, 602, 700, 701, 702};

// Every landmark that a table reads is in the map, and each entry is a non-empty list of
// vertices of the face mesh whose positive weights add up to 1.
template <class Map>
void expectMapReachesEveryLandmarkWithUnitWeights(const Map& map, std::size_t faceVertices)
{
  // A landmark missing from the map gives a count of 0. Being an expectation and not an assertion,
  // it names all the missing landmarks in one run.
  for (const std::int32_t id : landmarksInUse())
    EXPECT_EQ(map.count(id), 1u) << "landmark " << id << " is read but not in the map";
  for (const auto& [id, vertices] : map) {
    // An assertion leaves this helper but not the test that called it, so the caller goes on with
    // its next check.
    ASSERT_FALSE(vertices.empty()) << id;
    double sum = 0;
    for (const auto& [vertex, weight] : vertices) {
      EXPECT_LT(vertex, faceVertices) << "landmark " << id;
      EXPECT_GT(weight, 0.0) << "landmark " << id;
      sum += weight;
    }
    // The tolerance is for rounding: ten weights of 0.1 add up to slightly less than 1 in double
    // arithmetic, by about 1e-16. A weight that is wrong in a printed digit is far outside 1e-12.
    EXPECT_NEAR(sum, 1.0, 1e-12) << "landmark " << id;
  }
}

// True when no index reaches the limit. An empty range passes, so the callers check the table
// lengths separately.
template <class Range> bool allBelow(const Range& indices, std::size_t limit)
{
  // The conversion to an unsigned type catches negative indices as well: -1 becomes the largest
  // std::size_t, which is not below the limit. std::begin and std::end also accept plain arrays.
  return std::all_of(std::begin(indices), std::end(indices),
                     [&](auto i) { return static_cast<std::size_t>(i) < limit; });
}

TEST(FaceModelTables, LandmarkVertexMapCoversEveryLandmarkWithUnitWeightsOnTheShippedMesh)
{
  const auto& map = ov_ks_fsv2::facemodel::landmarkVertexMap();
  Ids keys;
  for (const auto& [id, vertices] : map)
    keys.push_back(id);
  // Compares the keys in the order in which the map yields them, so an extra landmark fails here
  // just as a missing one does.
  EXPECT_EQ(keys, kVertexMapLandmarkIds);
  const ov_ks_fsv2::kelp::HeadModelMesh mesh;
  const std::size_t faceVertices = mesh.faceModel().vertices().size();
  // Without vertices every index check in the helper would fail, once for each weight; stopping
  // here gives one clear message instead.
  ASSERT_GT(faceVertices, 0u);
  expectMapReachesEveryLandmarkWithUnitWeights(map, faceVertices);
}

TEST(FaceModelTables, HeadMeshClosingTablesIndexTheShippedMeshes)
{
  using namespace ov_ks_fsv2::facemodel;
  const ov_ks_fsv2::kelp::HeadModelMesh mesh;
  const std::size_t face = mesh.faceModel().vertices().size();
  const std::size_t head = mesh.headModel().vertices().size();
  // The closed mesh: the face's vertices, then the appended head vertices.
  const std::size_t closed = face + headMeshCapSourceIds.size();
  // The lengths are known at compile time, so a table of another length stops the build of this
  // test. RenderMeshDataKeepsTheTablePropertiesOnTheShippedAndTheTestMeshes expects the same six
  // numbers at run time.
  static_assert(headMeshCapSourceIds.size() == 17 && headMeshCapTriangles.size() == 36);
  static_assert(headMeshRimIds.size() == 24 && headMeshRimTriangles.size() == 50);
  static_assert(headMeshVertexSetA.size() == 44 && headMeshVertexSetB.size() == 65);
  // The cap's source ids index the head mesh, while the cap's triangles index the closed mesh, in
  // which the 17 appended vertices follow the face's. With a face of 100 vertices, say, the
  // appended ones would be 100 to 116 and the limit for the triangles 117.
  EXPECT_TRUE(allBelow(headMeshCapSourceIds, head));
  for (const MeshTriangle& t : headMeshCapTriangles)
    EXPECT_TRUE(allBelow(t, closed));
  // Rim ids may name face vertices or appended ones, hence the limit of the closed mesh.
  EXPECT_TRUE(allBelow(headMeshRimIds, closed));
  // The rim triangles do not index the closed mesh: their corners run in a numbering of their own,
  // checked against a fixed 50 whatever the size of the meshes.
  for (const MeshTriangle& t : headMeshRimTriangles)
    EXPECT_TRUE(allBelow(t, 50u));
  // Both vertex sets must stay on the face itself; an appended head vertex is not allowed in them.
  EXPECT_TRUE(allBelow(headMeshVertexSetA, face));
  EXPECT_TRUE(allBelow(headMeshVertexSetB, face));
  // Set B starts with the face's outline ring, as set A does.
  EXPECT_TRUE(std::equal(headMeshVertexSetA.begin(), headMeshVertexSetA.begin() + 24,
                         headMeshVertexSetB.begin()));
}

TEST(FaceModelTables, RenderMeshDataKeepsTheTablePropertiesOnTheShippedAndTheTestMeshes)
{
  // Holds functions and not finished data, so that each mesh is built inside the loop, where the
  // trace already carries its name.
  const std::pair<const char*, std::function<RenderPack::HeadModelMeshData()>> meshes[] = {
      {"shipped", RenderPack::shippedHeadModelMeshData},
      {"synthetic test model", headmodel_test::syntheticHeadModelMeshData},
  };
  for (const auto& [name, make] : meshes) {
    // Adds the mesh's name to the failures reported in this pass, including those from
    // expectMapReachesEveryLandmarkWithUnitWeights, whose own messages name just the landmark.
    SCOPED_TRACE(name);
    const RenderPack::HeadModelMeshData d = make();
    const std::size_t face = d.faceShapeModel.vertices().size();
    const std::size_t head = d.headShapeModel.vertices().size();
    // Stops the whole test, so the second mesh is not looked at when the first has no vertices.
    // The index checks below would have nothing to index.
    ASSERT_GT(face, 0u);
    ASSERT_GT(head, 0u);

    Ids keys;
    for (const auto& [id, vertices] : d.vertexMap)
      keys.push_back(id);
    EXPECT_EQ(keys, kVertexMapLandmarkIds);
    expectMapReachesEveryLandmarkWithUnitWeights(d.vertexMap, face);

    // Here the lengths are members of data made at run time, so they cannot be checked by
    // static_assert. They are the same for both meshes, although the meshes themselves may differ
    // in size.
    const std::pair<std::size_t, std::size_t> lengths[] = {
        {d.stitchVertexIds.size(), 17},   {d.stitchTriangles.size(), 36},
        {d.frameVertexIds.size(), 24},    {d.frameTriangles.size(), 50},
        {d.trackingVertexIds.size(), 44}, {d.candidateVertexIds.size(), 65}};
    for (const auto& [length, expected] : lengths)
      EXPECT_EQ(length, expected);
    // The stitched mesh: the face's vertices, then the appended head vertices.
    const std::size_t stitched = face + d.stitchVertexIds.size();
    // Each table has its own index space: stitch ids count in the head mesh, stitch triangles and
    // frame ids in the stitched mesh, frame triangles in their own range below 50, and tracking
    // and candidate ids in the face alone.
    EXPECT_TRUE(allBelow(d.stitchVertexIds, head));
    for (const RenderPack::Triangle& t : d.stitchTriangles)
      EXPECT_TRUE(allBelow(t.ids, stitched));
    EXPECT_TRUE(allBelow(d.frameVertexIds, stitched));
    for (const RenderPack::Triangle& t : d.frameTriangles)
      EXPECT_TRUE(allBelow(t.ids, 50u));
    EXPECT_TRUE(allBelow(d.trackingVertexIds, face));
    EXPECT_TRUE(allBelow(d.candidateVertexIds, face));
  }
}

TEST(FaceModelTables, AdjustmentRotationTurnsAboutTheXAxisAlone)
{
  // Looks at where the transform sends the x and y axes. For a rotation these two images fix the
  // third, so z needs no check of its own.
  const auto& adjustment =
      ov_ks_fsv2::facemodel::facemodelutils::referencePointAdjustmentRotation();
  // In radians, about -11 degrees.
  const double angle = -0.19198621771937624;
  EXPECT_EQ(adjustment.translation(), ov::vector::dVector3(0, 0, 0));
  const ov::vector::dVector3 x = adjustment.transformPoint(ov::vector::dVector3(1, 0, 0));
  const ov::vector::dVector3 y = adjustment.transformPoint(ov::vector::dVector3(0, 1, 0));
  // The x axis stays where it is. The y axis turns in the y-z plane to (0, cos, sin), which for
  // this angle is about (0, 0.982, -0.191); a rotation of the opposite sense would give +0.191.
  const double expected[2][3] = {{1, 0, 0}, {0, std::cos(angle), std::sin(angle)}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(x[i], expected[0][i], 1e-15) << i;
    EXPECT_NEAR(y[i], expected[1][i], 1e-15) << i;
  }
}

TEST(FaceModelTables, MouthShapeTransformIsOneConstantForEveryMouth)
{
  const ov::matrix::dMatrix3x3& m = ov_ks_fsv2::kelp::mouthShapeTransform();
  // Listed row by row: entry i belongs to row i / 3 and column i % 3, so entry 5, -0.066, is m(1,
  // 2).
  const double expected[9] = {-0.079, 0.0007, 0.0006, -0.0007, -0.079, -0.066, 0, 0, 1};
  for (unsigned i = 0; i < 9; ++i)
    EXPECT_EQ(m(i / 3, i % 3), expected[i]) << i;
  const ov_ks_fsv2::kelp::MouthV2 mouth;
  // Compares addresses, not values: the head model's default transform must be the very object
  // that the face searcher uses, so the two cannot drift apart.
  EXPECT_EQ(&HeadModelPack::MouthV2::defaultTransform(), &m);
  // A newly made mouth must start with the same nine values in its own matrix.
  for (unsigned i = 0; i < 9; ++i)
    EXPECT_EQ(mouth._pca_to_hxy(i / 3, i % 3), expected[i]) << i;
}

TEST(FaceModelTables, UnitSquareCornersFrameEveryPatch)
{
  using namespace ov_ks_fsv2::facialfeaturedetector;
  const std::array<std::array<double, 2>, 4> square{{{0, 0}, {1, 0}, {1, 1}, {0, 1}}};
  EXPECT_EQ(kUnitSquareCorners, square);
  // A patch's pixel corners are the square's, scaled to its last column and row.
  const std::vector<ov::vector::dVector2> corners = patchPixelCorners(ov::vector::iVector2(9, 5));
  // Has to stop the test, since the loop below reads four corners by index.
  ASSERT_EQ(corners.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_EQ(corners[i], ov::vector::dVector2(8 * square[i][0], 4 * square[i][1])) << i;
}

// ---- The head, face and eye trackers ------------------------------------------------

TEST(TrackerTables, EntryListsRiseByValue)
{
  // These settings objects must outlive the list below, which holds pointers to their parameters
  // and copies nothing out of them.
  FaceTrackerPack::MouthTrackerSettings mouth;
  FaceTrackerPack::EyebrowTrackerSettings eyebrow;
  HeadTrackerPack::HeadTrackerV4Settings head;
  HeadTrackerPack::AutoInitSettings autoInit;
  const Entries tracking{{"No Tracking", 0}, {"Track All Frames", 1}};
  const std::pair<const Property::ParamEnum*, Entries> lists[] = {
      {&mouth.mouthTrackingConfig, tracking},
      {&eyebrow.eyebrowTrackingConfig, tracking},
      {&eyebrow.eyebrowShapeConfig,
       {{"1 Degree Of Freedom", 1},
        {"2 Degrees Of Freedom", 2},
        {"3 Degrees Of Freedom", 3},
        {"4 Degrees Of Freedom", 4},
        {"5 Degrees Of Freedom", 5}}},
      {&eyebrow.motionAlgorithm, {{"SAD", 0}, {"NCC", 1}}},
      {&head.workerThreadPriority(),
       {{"Idle", 0},
        {"Low", 1},
        {"Below normal", 2},
        {"Normal", 3},
        {"Above normal", 4},
        {"High", 5},
        {"Realtime", 6}}},
      {&autoInit.searchLevel(), {{"LEVEL_0", 0}, {"LEVEL_1", 1}}},
  };
  for (const auto& [parameter, expected] : lists) {
    const Entries entries = entriesOf(*parameter);
    // Checks the order of the entries too, not just which names and values exist.
    EXPECT_EQ(entries, expected) << parameter->name();
    // Compares by value alone. Two equal neighbours would still count as sorted here; it is the
    // exact comparison above that rules out a repeated value.
    EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
      return a.second < b.second;
    })) << parameter->name();
  }
}

TEST(TrackerTables, HeadPoseMinimizerNames)
{
  // The table has three names but the settings offer them differently: entry 1 of the parameter is
  // the table's third name, while the table's own index 1 is "MULTI_MOTION". A number from one is
  // therefore not an index into the other.
  EXPECT_EQ(std::vector<std::string>(HeadTrackerPack::headPoseMinimizerNames.begin(),
                                     HeadTrackerPack::headPoseMinimizerNames.end()),
            (std::vector<std::string>{"CVFP", "MULTI_MOTION", "HEADPOSEMINIMIZER (old)"}));
  HeadTrackerPack::RdHeadTrackerSettings settings;
  EXPECT_EQ(settings.headPoseMinimizerType().entryName(0), "CVFP");
  EXPECT_EQ(settings.headPoseMinimizerType().entryName(1), "HEADPOSEMINIMIZER (old)");
}

TEST(TrackerTables, MouthPointsNumberSixteenLandmarksOnFourteenPoints)
{
  // Two pairs of landmarks share a point: 4 and 200 are both point 0, and 5 and 204 are both point
  // 4. That is how sixteen landmarks come down to fourteen points.
  const std::vector<std::pair<std::int32_t, unsigned>> expected{
      {4, 0},   {100, 1}, {101, 2}, {102, 3},  {5, 4},   {103, 5},  {104, 6},  {105, 7},
      {200, 0}, {201, 8}, {202, 9}, {203, 10}, {204, 4}, {205, 11}, {206, 12}, {207, 13}};
  const auto& table = FaceTrackerPack::MouthProcessorV3::mouthLandmarkTable();
  EXPECT_EQ(table, expected);
  std::set<unsigned> points;
  for (const auto& [landmark, point] : table)
    points.insert(point);
  // Fourteen different unsigned numbers with 13 as the largest can only be 0 to 13, so the
  // numbering has no gap and can index an array of fourteen.
  EXPECT_EQ(points.size(), 14u);
  EXPECT_EQ(*points.rbegin(), 13u);
}

TEST(TrackerTables, EyeIdsAndTheNormalisedEyeImage)
{
  EXPECT_EQ(idsOf(EyeTrackerPack::EyeClosureProcessor::kEyeCornerIds), (Ids{0, 1, 2, 3}));
  EXPECT_EQ(idsOf(EyeTrackerPack::EyeClosureProcessor::kEyeLidIds), (Ids{601, 602, 701, 702}));
  EXPECT_EQ(EyeTrackerPack::eyeImageSize(), ov::vector::iVector2(64, 40));
  // The eye image's corner points (0.22 and 0.78 of its width, 0.55 of its height) go to
  // (0, 0) and (1, 0).
  const ov::matrix::fMatrix3x3 normalisation =
      EyeTrackerPack::computeEyeImageWarp(ov::vector::fVector2(0, 0), ov::vector::fVector2(1, 0));
  // The first two rows are the image's corner points in pixels: 0.22 * 64 = 14.08, 0.78 * 64 =
  // 49.92 and 0.55 * 40 = 22. The third is the middle between them, which must land halfway, at
  // (0.5, 0).
  const struct
  {
    float x, y, u, v;
  } cases[] = {{14.08f, 22.0f, 0, 0}, {49.92f, 22.0f, 1, 0}, {32.0f, 22.0f, 0.5f, 0}};
  for (const auto& c : cases) {
    // The matrix is applied to the homogeneous point (x, y, 1). Dividing by w afterwards makes the
    // check independent of the matrix's overall scale.
    const float u = normalisation(0, 0) * c.x + normalisation(0, 1) * c.y + normalisation(0, 2);
    const float v = normalisation(1, 0) * c.x + normalisation(1, 1) * c.y + normalisation(1, 2);
    const float w = normalisation(2, 0) * c.x + normalisation(2, 1) * c.y + normalisation(2, 2);
    EXPECT_NEAR(u / w, c.u, 1e-5) << c.x;
    EXPECT_NEAR(v / w, c.v, 1e-5) << c.x;
  }
}

TEST(TrackerTables, HeadTrackingParallelRegions)
{
  using namespace HeadTrackerPack;
  // No snapshot is passed, so these are the numbers that the counts ask for when the test runs. A
  // test that changes one of them earlier in the same process would show up here.
  expectRegions({
      {&omp_threads_find_candidate_vertices,
       "libraries.zezarededuzuzi.trackingfeaturesextractor.find_candidate_vertices", 4},
      {&omp_threads_feature_locations,
       "libraries.zezarededuzuzi.trackingfeaturesextractor.compute_feature_locations", 0},
      {&omp_threads_features_motion,
       "libraries.zezarededuzuzi.trackingfeaturesextractor.compute_features_motion", 2},
      {&omp_threads_ransac_minimise, "libraries.zezarededuzuzi.ransacheadposeestimatorv3.minimize",
       4},
  });
}

// ---- The geometry and image formats -------------------------------------------------

TEST(FormatTables, TheTransformChainTravelsInItsOwnPngChunk)
{
  // The case of the letters is part of the name: in PNG a lower-case first letter marks a chunk
  // that a decoder may skip when it does not know it, and a lower-case second letter a private
  // one.
  EXPECT_STREQ(ov::image::io::png::TRANSFORM_CHAIN_CHUNK, "oiTC");
}

// In the order of the LensParameters constructor's arguments, on which the comparison in
// LensParameterDocumentsAreReadByTheirNames relies: fx is 501 there and cal_image_rows, the
// twelfth, is 512.
const std::vector<std::string> kLensElementNames{"fx", "fy", "ox",  "oy",  "skew",           "k1",
                                                 "k2", "k3", "k4",  "k5",  "cal_image_cols",
                                                 "cal_image_rows"};

// A lens-parameter document with the values 501 to 512 in the twelve elements.
std::string lensDocument(const std::string& root = "LensParameters",
                         const std::string& versionAttribute = "schemaVersion",
                         const std::string& uri =
                             "http://www.posekit.org/miravue/keelbase/layer3/image/image/coords")
{
  std::ostringstream s;
  // The root, the version attribute and the namespace are arguments with valid defaults, so that a
  // case can change one of them and leave the rest of the document as it is.
  s << "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<" << root << ' ' << versionAttribute
    << "=\"1.0\" xmlns=\"" << uri << "\">\n";
  // A different number in each element means that two values read into each other's place cannot
  // go unnoticed, as they would if all were equal.
  for (std::size_t i = 0; i < kLensElementNames.size(); ++i)
    s << " <" << kLensElementNames[i] << '>' << 501 + i << "</" << kLensElementNames[i] << ">\n";
  s << "</" << root << ">\n";
  return s.str();
}

ov::image::coords::LensParameters readLensDocument(const std::string& text)
{
  // The buffer works on this array and does not own it, so the array is declared first and lives
  // until the reading is done.
  QByteArray bytes(text.data(), static_cast<int>(text.size()));
  QBuffer buffer(&bytes);
  // The reader is handed a device that is already open.
  buffer.open(QIODevice::ReadOnly);
  return ov::image::coords::doLoadXML(buffer);
}

TEST(FormatTables, LensParameterDocumentsAreReadByTheirNames)
{
  const ov::image::coords::LensParameters values(501, 502, 503, 504, 505, 506, 507, 508, 509,
                                                 510, 511, 512);
  // The namespace may differ and the document is still read, but another root element or another
  // name for the version attribute is refused with a LoadException.
  const struct
  {
    const char* what;
    std::string text;
    bool read;
  } cases[] = {
      {"the names", lensDocument(), true},
      {"another namespace", lensDocument("LensParameters", "schemaVersion", "urn:other"), true},
      {"another root", lensDocument("LensParameter"), false},
      {"another version attribute", lensDocument("LensParameters", "version"), false},
  };
  for (const auto& c : cases) {
    if (c.read)
      EXPECT_EQ(readLensDocument(c.text), values) << c.what;
    else
      EXPECT_THROW(readLensDocument(c.text), ov::exception::LoadException) << c.what;
  }
}

TEST(FormatTables, TransformParameterDocumentsCarryTheirNames)
{
  const ov::test::TestDirectory dir("pk_tables_");
  const std::string path = dir.path("transform.xml");
  // The constructor takes the rotation first, (1, 0, 0, 0), and then the translation, (0.25, -0.5,
  // 2). The file has them the other way round, with tx, ty and tz ahead of rw, rx, ry and rz.
  const ov::geom::Transform3DParameters written(1, 0, 0, 0, 0.25, -0.5, 2);
  ov::geom::save(ov::string::String(path), written);
  std::ostringstream read;
  read << std::ifstream(path).rdbuf();
  const std::string text = read.str();

  EXPECT_NE(text.find("<Transform3DParameters schemaVersion=\"1.0\""), std::string::npos) << text;
  EXPECT_NE(text.find("xmlns=\"http://www.posekit.org/keelbase/layer2/computation/geom\""),
            std::string::npos)
      << text;
  // The seven values, in this order.
  std::size_t at = 0;
  for (const char* name : {"tx", "ty", "tz", "rw", "rx", "ry", "rz"}) {
    // Each search starts at the previous hit, so a name that stands too early in the file is not
    // found and the order is checked along with the names. The closing ">" keeps a longer element
    // name from matching.
    const std::size_t next = text.find(std::string("<") + name + ">", at);
    // Stops the test on a missing name, because next becomes the starting point of the following
    // search.
    ASSERT_NE(next, std::string::npos) << name << " after " << at << " in " << text;
    at = next;
  }
  ov::geom::Transform3DParameters back;
  ov::geom::load(ov::string::String(path), back);
  // Exact comparison is possible because 0.25, -0.5, 2 and 1 are exact in binary and short in
  // decimal, so writing them as text need not round them.
  EXPECT_EQ(back.tx(), 0.25);
  EXPECT_EQ(back.ty(), -0.5);
  EXPECT_EQ(back.tz(), 2.0);
  EXPECT_EQ(back.rw(), 1.0);
}

TEST(FormatTables, TheLensFileSuffixMAloneChoosesTheScriptReader)
{
  const ov::test::TestDirectory dir("pk_tables_");
  // The last suffix decides, and its case matters: "lens.xml.m" goes to the script reader, while
  // "lens.m.xml", "lens.M" and "lens.mat" go to the XML reader.
  const struct
  {
    const char* name;
    bool script;
  } cases[] = {{"lens.m", true},    {"lens.xml.m", true}, {"lens.xml", false},
               {"lens", false},     {"lens.M", false},    {"lens.mat", false},
               {"lens.m.xml", false}};
  // The same lens document in every file: the XML reader reads it, the script reader finds no
  // script in it.
  for (const auto& c : cases) {
    const ov::string::String file(dir.write(c.name, lensDocument()));
    // Both start at values that a successful read does not leave behind together: after one,
    // failure is still empty and fx is 501; after an exception, fx is still 0.
    std::string failure;
    double fx = 0;
    try {
      fx = ov::image::coords::loadLensParameters(file).fx();
    } catch (const ov::exception::LoadException& e) {
      // Keeps the message, since the type alone does not tell the readers apart: the XML reader
      // throws LoadException too when it refuses a document.
      failure = e.what();
    }
    if (c.script) {
      // The message names the script reader, which shows that the file reached it and failed there
      // on the XML text.
      EXPECT_NE(failure.find("MatlabImageTransformChainInitializer::initialize() - parsing error"),
                std::string::npos)
          << c.name << ": " << failure;
    } else {
      EXPECT_EQ(failure, "") << c.name;
      EXPECT_EQ(fx, 501) << c.name;
    }
  }
}

TEST(FormatTables, ScriptTransformNamesAreComparedInTheirOrder)
{
  using namespace ov::image::coords;
  // The position of a name matters to this test as well: the checks in kinds below are matched to
  // the names by index.
  EXPECT_EQ(std::vector<std::string>(io::matlab::kTransformTypeNames.begin(),
                                     io::matlab::kTransformTypeNames.end()),
            (std::vector<std::string>{"H", "DistPoly", "D", "RT", "K"}));
  // One check for each name, in the same order: H, DistPoly, D, RT, K. The casts give null, and so
  // false, for a transform of another class. A name added to the table needs a check at the same
  // place here.
  const std::function<bool(const CoordTransformInterface&)> kinds[] = {
      [](const CoordTransformInterface& t) { return dynamic_cast<const HomographyTransform*>(&t); },
      [](const CoordTransformInterface& t) {
        return dynamic_cast<const DistortionPolynomialTransform*>(&t);
      },
      [](const CoordTransformInterface& t) {
        return dynamic_cast<const GenericDistortionTransform*>(&t);
      },
      [](const CoordTransformInterface& t) { return dynamic_cast<const EuclideanTransform3D*>(&t); },
      [](const CoordTransformInterface& t) {
        return dynamic_cast<const LinearProjectionTransform*>(&t);
      },
  };
  for (std::size_t i = 0; i < io::matlab::kTransformTypeNames.size(); ++i) {
    const char* name = io::matlab::kTransformTypeNames[i];
    const auto transform = io::matlab::newTransformFromTypeName(QString::fromLatin1(name));
    // Stops before the next line dereferences a transform that was not made.
    ASSERT_TRUE(transform) << name;
    EXPECT_TRUE(kinds[i](*transform)) << name;
  }
  // Near misses of the real names: another case, a beginning, a name with a letter too many and a
  // tail. They must be refused, so a name has to match as a whole.
  for (const char* other : {"h", "Dist", "DistPolyX", "T", ""})
    EXPECT_THROW(io::matlab::newTransformFromTypeName(QString::fromLatin1(other)),
                 ov::exception::LoadException)
        << other;
}

TEST(FormatTables, ThreePointPermutationsComeInLexicographicOrder)
{
  using Triple = std::array<std::int32_t, 3>;
  // Three points can be ordered in 3 * 2 * 1 = 6 ways. Code that walks the table in turn meets the
  // identity, {0, 1, 2}, first.
  const std::vector<Triple> expected{{0, 1, 2}, {0, 2, 1}, {1, 0, 2},
                                     {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  const auto& table = ov::projgeom::kThreePointPermutations;
  EXPECT_EQ(std::vector<Triple>(table.begin(), table.end()), expected);
  // Arrays compare element by element from the front, which is the lexicographic order meant here.
  EXPECT_TRUE(std::is_sorted(table.begin(), table.end()));
  // The set drops repeats, so a size of six means that no ordering occurs twice.
  EXPECT_EQ(std::set<Triple>(table.begin(), table.end()).size(), 6u);
}

} // namespace library_tables_test
