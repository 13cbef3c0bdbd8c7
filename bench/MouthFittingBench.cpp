// The per-frame work of the lip contour search on the level-1 image of a 640 x 480 frame
// (320 x 240, drawn lips of the synthetic mouth model), one core.
// Budgets: fitMouthContours over 78 states and 224 candidates, all allowed, fast method,
// under 3 ms; correlateMouthTemplates for 8 templates of 17 pixels with search size 15,
// under 1 ms; one accurate cost, under 20 µs.

#include "PinToOneProcessor.h"

#include "posekit/diagnostics/ParamBool.h"
#include "posekit/facetrackers/MouthContourFitterV2.h"
#include "posekit/facetrackers/MouthTemplateCorrelator.h"
#include "posekit/facetrackers/MouthTemplateInitialiser.h"
#include "posekit/facetrackers/MouthTrackingSettings.h"
#include "posekit/facetrackers/tests/support/DrawnLips.h"
#include "posekit/facetrackers/tests/support/MouthContourTables.h"
#include "posekit/foundation/FoundationStartup.h"
#include "posekit/headmodel/HeadMesh.h"
#include "posekit/rendering/LinearShapeModel.h"

#include <benchmark/benchmark.h>

namespace {

using HeadModelPack::MouthV2;
using ov::vector::dVector3;

// The template initialiser, the fitter and the cost all take this list, and correlate() passes
// vectors of eight entries to match it. A change in its length has to be made there too.
const std::vector<int> kIndices{0, 1, 2, 3, 4, 5, 6, 7};

/// A frame of catalogue state 30 with its templates and surfaces.
struct Scene
{
  // The comma expression runs the foundation start-up while the first member is being initialised,
  // so before the tree, the pose, the fitter and the other members are constructed.
  Scene() : started((ov::initializeFoundation(), true)), tree(posekit::test::catalogueTables(-1)),
            pose(posekit::test::lipHeadPose(0.05))
  {
    bench_support::pinToOneProcessor();
    // The shape model has to be loaded before a state can be picked from the fitter's models.
    fitter.initialise(posekit::test::syntheticMouthShapeModel(), posekit::test::lipReferencePoints());
    const MouthV2& mouth = fitter.models()[30];
    image = posekit::test::drawnLipsImage(pose, &mouth);
    std::vector<dVector3> outer;
    mouth.translatedOuterHShape(outer);
    FaceMeshPack::HeadMesh mesh = posekit::test::lipPlaneMesh();
    // The templates are cut from a separate drawing of the same state, under the default head
    // pose, and not from the image they are later searched in.
    initialiser.initialise(*posekit::test::drawnLipsImage(posekit::test::lipHeadPose(), &mouth),
                           posekit::test::lipHeadPose(), mesh, outer, kIndices);
    previous = MouthV2(*posekit::test::syntheticMouthShapeModel(), outer);
    // Fills the surfaces once, so that the fitting and cost cases can use them without timing the
    // correlation.
    correlate();
  }
  // Used both to set up the scene and as the timed step. Each list has one entry per template: the
  // first five get 1 and the last three 3.5. The results land in the scene's surfaces.
  void correlate()
  {
    correlator.correlateMouthTemplates(initialiser, pose, *image, {1, 1, 1, 1, 1, 3.5, 3.5, 3.5},
                                       std::vector<double>(8, 1.0), std::vector<dVector3>(8, dVector3(0, 0, 0)),
                                       previous, surfaces, false);
  }

  // Must stay the first member: members are initialised in the order of declaration, whatever the
  // order in the constructor's list.
  bool started;
  posekit::test::ContourTableTree tree;
  ov::projgeom::Euclidean3D<double> pose;
  FaceTrackerPack::MouthContourFitterV2 fitter{kIndices};
  std::shared_ptr<ov::image::Image<ov::image::GRAY_8U>> image;
  FaceTrackerPack::MouthTemplateInitialiser initialiser;
  FaceTrackerPack::MouthTemplateCorrelator correlator;
  MouthV2 previous;
  std::vector<FaceTrackerPack::MouthTemplateCorrelator::SurfacePtr> surfaces;
};

void FitMouthContours(benchmark::State& state)
{
  Scene scene;
  MouthV2 result;
  for (auto _ : state) {
    scene.fitter.fitMouthContours(*scene.image, scene.pose, scene.surfaces, 0.0, nullptr, result);
    benchmark::DoNotOptimize(result);
  }
  // Can be compared with 30, the state the image was drawn from.
  state.counters["best_state"] = scene.fitter.bestModelIndex();
}
BENCHMARK(FitMouthContours)->Unit(benchmark::kMillisecond);

void CorrelateMouthTemplates(benchmark::State& state)
{
  Scene scene;
  for (auto _ : state) {
    scene.correlate();
    benchmark::DoNotOptimize(scene.surfaces.data());
  }
}
BENCHMARK(CorrelateMouthTemplates)->Unit(benchmark::kMillisecond);

void AccurateCost(benchmark::State& state)
{
  Scene scene;
  // The setting is on only while the cost object is built and given its surfaces and images. It
  // goes back to false before the timed loop, so that cases run later in the process do not
  // inherit it.
  FaceTrackerPack::accurateFittingCost().set(true);
  FaceTrackerPack::MouthFittingCost cost(kIndices);
  cost.setCostSurfaces(scene.surfaces);
  cost.prepareMouthImages(*scene.image, scene.pose);
  FaceTrackerPack::accurateFittingCost().set(false);
  const MouthV2& mouth = scene.fitter.models()[30];
  std::vector<ov::vector::dVector2> points;
  std::vector<double> angles;
  // Points and angles come from the same state, pose and transform chain, so they belong together.
  // They are computed once, which leaves only the cost evaluation in the loop.
  mouth.projectHShape(scene.image->transformChain(), scene.pose, points);
  mouth.incidenceAngles(scene.image->transformChain(), scene.pose, angles);
  for (auto _ : state)
    benchmark::DoNotOptimize(cost.cost(points, angles));
}
BENCHMARK(AccurateCost)->Unit(benchmark::kMicrosecond);

} // namespace
