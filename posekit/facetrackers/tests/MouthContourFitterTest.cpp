/*
 * Runs MouthContourFitterV2 on small written tables and on images of drawn lips. The first tests
 * load tables and check the offsets, the reachable states and the refusal of damaged files. The
 * fitting tests then take a state from a loaded fitter, draw it, build correlation surfaces from
 * that drawing and expect the fit to find the same state and offset again. A fitter must be
 * initialised before it can fit, and the best state of one fit is the starting point for the next.
 */
#include "posekit/facetrackers/MouthContourFitterV2.h"
#include "posekit/facetrackers/MouthTemplateCorrelator.h"
#include "posekit/facetrackers/MouthTemplateInitialiser.h"
#include "posekit/facetrackers/MouthTrackingSettings.h"

#include "FatalTesting.h"
#include "support/DrawnLips.h"
#include "support/MouthContourTables.h"

#include "posekit/diagnostics/ParamFloat.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/headmodel/HeadMesh.h"
#include "posekit/rendering/LinearShapeModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace mouth_contour_fitter_test {

using FaceTrackerPack::MouthContourFitterV2;
using HeadModelPack::MouthV2;
using ov::vector::dVector2;
using ov::vector::dVector3;
using posekit::test::ContourTables;
using posekit::test::ContourTableTree;
using posekit::test::fatalOf;

// The score of a result for which no candidate won.
constexpr double kMax = std::numeric_limits<double>::max();
// Eight outline points, shared by the fitter and the template initialiser. The lists of eight
// values in DrawnState have to match this length.
const std::vector<int> kIndices{0, 1, 2, 3, 4, 5, 6, 7};

// A fitter ready for use. The tree of table files is built in the initialiser list, before the
// constructor body calls initialise, which reads them.
struct Fitter
{
  explicit Fitter(const ContourTables& tables) : tree(tables)
  {
    fitter.initialise(posekit::test::syntheticMouthShapeModel(), posekit::test::lipReferencePoints());
  }
  ContourTableTree tree;
  MouthContourFitterV2 fitter{kIndices};
};

// Returns the text of a program error, and its details when asked for. An out_of_range gets a
// prefix so that a test can tell the two kinds apart; other exceptions pass through and fail the
// test.
std::string errorMessageOf(const std::function<void()>& call, std::string* details = nullptr)
{
  try {
    call();
  } catch (const Debug::ProgramError& e) {
    if (details)
      *details = e.details();
    return e.message();
  } catch (const std::out_of_range& e) {
    return std::string("out_of_range: ") + e.what();
  }
  return "(nothing thrown)";
}

TEST(MouthContourFitter, CatalogueLoadsWithItsOffsetsAndEveryStateTrackable)
{
  Fitter f(posekit::test::catalogueTables());
  ASSERT_EQ(f.fitter.models().size(), 78u);
  EXPECT_EQ(f.fitter.offsetStep(), 0.005);
  // The candidates are pairs of state and offset, so the total is the sum of the list lengths, not
  // 78 times a fixed number.
  std::size_t candidates = 0;
  for (const auto& list : f.fitter.modelOffsets())
    candidates += list.size();
  EXPECT_EQ(candidates, 224u);
  // Before the first fit there is no previous state to restrict the choice, so each state may be
  // tried.
  EXPECT_EQ(f.fitter.trackableModels(), std::vector<bool>(78, true));
  EXPECT_EQ(f.fitter.modelTransitions()->rows(), 78u);
  for (unsigned p = 0; p < 78; ++p)
    EXPECT_EQ((*f.fitter.modelTransitions())(p, p), 1.0) << "the diagonal";
}

TEST(MouthContourFitter, OffsetRangesByRepeatedAddition)
{
  struct Case
  {
    double lo, hi;
    std::vector<double> offsets;
  };
  // Offsets are added up from the lower bound while the sum does not pass the upper one. 0.0 +
  // 0.005 is exactly the bound and stays; the last step to 0.03 is lost to rounding in two rows; a
  // lower bound above the upper one gives an empty list.
  const Case cases[] = {
      {0.02, 0.03, {0.02, 0.025}}, // 0.02 + 2 steps passes 0.03 by a rounding error
      {-0.005, -0.005, {-0.005}},
      {0.01, 0.03, {0.01, 0.015, 0.02, 0.025}},
      {0.0, 0.005, {0.0, 0.005}},
      {0.01, 0.0, {}},
  };
  std::vector<std::pair<double, double>> ranges;
  for (const Case& c : cases)
    ranges.emplace_back(c.lo, c.hi);
  // The states share one shape, since this test looks at offsets alone. State k takes range k.
  const std::vector<std::vector<double>> states(ranges.size(), {0.1, 0.0, 0.0});
  Fitter f(posekit::test::contourTables(states, ranges));
  for (std::size_t k = 0; k < ranges.size(); ++k) {
    const auto& list = f.fitter.modelOffsets()[k];
    ASSERT_EQ(list.size(), cases[k].offsets.size()) << cases[k].lo << " to " << cases[k].hi;
    for (std::size_t i = 0; i < list.size(); ++i) {
      // The offset is purely vertical: x stays exactly 0 and y holds the value.
      EXPECT_EQ(list[i][0], 0.0);
      EXPECT_NEAR(list[i][1], cases[k].offsets[i], 1e-12);
    }
  }
}

TEST(MouthContourFitter, TrackableStatesFromTheTablesAndTheJawMotion)
{
  Fitter f(posekit::test::catalogueTables(2));
  const float threshold = FaceTrackerPack::mouthMotionTransitionThreshold().value();
  // The cases below are built around this value, so the test stops here if the default has
  // changed.
  ASSERT_EQ(threshold, 0.004f);
  struct Case
  {
    const char* what;
    double motion;
    std::vector<int> allowed; // from state 40
  };
  // The threshold itself already belongs to the motion tables, which is why the row just below it
  // uses a factor of 0.999. With the motion tables the sign decides the direction, and the current
  // state stays allowed in both.
  const Case cases[] = {
      {"still: the 0/1 table, its diagonal included", 0.0, {38, 39, 40, 41, 42}},
      {"just below the threshold: the 0/1 table", double(threshold) * 0.999, {38, 39, 40, 41, 42}},
      // Downward motion of 0.004 passes the bounds 0.001829 and 0.003658 of one and two steps
      // down but not 0.005487 of three; it is below every bound of the other way.
      {"at the threshold: the motion tables", double(threshold), {40, 41, 42}},
      {"moving up as far", -double(threshold), {38, 39, 40}},
      {"beyond every bound", 2.0, {}},
  };
  for (const Case& c : cases) {
    f.fitter.computeTrackableMouthShapes(40, c.motion);
    std::vector<int> allowed;
    for (int n = 0; n < 78; ++n)
      if (f.fitter.trackableModels()[std::size_t(n)])
        allowed.push_back(n);
    EXPECT_EQ(allowed, c.allowed) << c.what;
  }
  // A motion equal to a bound excludes the state: 0.001829 is the bound of one step up.
  FaceTrackerPack::mouthMotionTransitionThreshold().set(0.0f);
  // With a threshold of 0 this small motion is judged by the motion tables instead of the 0/1
  // table. The bound is exclusive: 0.001829 fails and 0.00183 passes.
  f.fitter.computeTrackableMouthShapes(40, 0.001829);
  EXPECT_FALSE(f.fitter.trackableModels()[41]);
  f.fitter.computeTrackableMouthShapes(40, 0.00183);
  EXPECT_TRUE(f.fitter.trackableModels()[41]);
  // The parameter outlives this test, so the default has to be put back for those that run later.
  // The checks above are of the EXPECT kind, which carry on after a failure and still reach this
  // line.
  FaceTrackerPack::mouthMotionTransitionThreshold().set(0.004f);
}

TEST(MouthContourFitter, ErrorsKeepTheirTexts)
{
  Fitter f(posekit::test::catalogueTables());
  const auto image = posekit::test::drawnLipsImage(posekit::test::lipHeadPose(), nullptr);
  // The states are numbered 0 to 77, so 78 is one past the last. Choosing it raises nothing here;
  // the error comes when the model is tried.
  f.fitter.setCurrentModel(78);
  std::string details;
  EXPECT_EQ(errorMessageOf([&] { f.fitter.tryOneModel(*image, posekit::test::lipHeadPose(), dVector2(0, 1)); }),
            "No more models to try");
  EXPECT_EQ(fatalOf([&] { f.fitter.computeTrackableMouthShapes(78, 0.0); }).message,
            "Precondition failure: index < _model_transitions->rows()");
  // Never initialised, so it has neither states nor transitions, and both calls must stop at their
  // preconditions.
  MouthContourFitterV2 fresh(kIndices);
  EXPECT_EQ(fatalOf([&] { fresh.loadStateTransistions(); }).message, "Precondition failure: _models_computed");
  MouthV2 result;
  EXPECT_EQ(fatalOf([&] { fresh.fitMouthContours(*image, posekit::test::lipHeadPose(), {}, 0.0, nullptr, result); }).message,
            "Precondition failure: _models.size() > 0");
}

TEST(MouthContourFitter, FailedDefinitionLeavesNoStates)
{
  ContourTables tables = posekit::test::catalogueTables();
  // The header announces 3 x 78 values but two follow, so reading runs into the end of the file.
  tables.shapes = "3 78\r\n0.1 0.2\r\n";
  ContourTableTree tree(tables);
  MouthContourFitterV2 fitter(kIndices);
  EXPECT_EQ(errorMessageOf([&] {
              fitter.initialise(posekit::test::syntheticMouthShapeModel(), posekit::test::lipReferencePoints());
            }),
            "End of file while reading container elements");
  const auto image = posekit::test::drawnLipsImage(posekit::test::lipHeadPose(), nullptr);
  MouthV2 result;
  // The failed initialise must not leave a partly filled list of states behind: the fit reports
  // that there are none.
  EXPECT_EQ(fatalOf([&] { fitter.fitMouthContours(*image, posekit::test::lipHeadPose(), {}, 0.0, nullptr, result); }).message,
            "Precondition failure: _models.size() > 0");
}

TEST(MouthContourFitter, DamagedOffsetsFilesAreRefused)
{
  const std::vector<std::vector<double>> states(3, {0.1, 0.0, 0.0});
  struct Case
  {
    const char* what;
    std::string text;
  };
  // The format is the number of states, the step, then a lower and an upper bound per state. A
  // step of zero or below would never carry the sum past the upper bound, nor would any step reach
  // an infinite one. The range 0 to 1 in steps of 0.005 would give about 200 offsets, over the
  // limit of 100.
  const Case cases[] = {
      {"no states", "0\n0.005\n"},
      {"too many states", "1001\n0.005\n0 0\n"},
      {"a zero step", "3\n0\n0 0.01\n0 0.01\n0 0.01\n"},
      {"a negative step", "3\n-0.005\n0 0.01\n0 0.01\n0 0.01\n"},
      {"a step that is no number", "3\nnan\n0 0.01\n0 0.01\n0 0.01\n"},
      {"an infinite bound", "3\n0.005\n0 inf\n0 0.01\n0 0.01\n"},
      {"more than 100 offsets", "3\n0.005\n0 1\n0 0.01\n0 0.01\n"},
      {"a file that ends early", "3\n0.005\n0 0.01\n0\n"},
      {"a word that is no number", "3\n0.005\n0 0.01\nlips 0.01\n0 0.01\n"},
  };
  for (const Case& c : cases) {
    ContourTables tables = posekit::test::contourTables(states, {{0, 0.01}, {0, 0.01}, {0, 0.01}});
    tables.offsets = c.text;
    ContourTableTree tree(tables);
    MouthContourFitterV2 fitter(kIndices);
    std::string details;
    EXPECT_EQ(errorMessageOf([&] {
                fitter.initialise(posekit::test::syntheticMouthShapeModel(), posekit::test::lipReferencePoints());
              }, &details),
              "Invalid offsets file")
        << c.what;
    // The details name the file, so that a user can tell which of the tables is damaged.
    EXPECT_EQ(details, ":/resource_facetrackerlib_mouthcontour_default/mouth_offsets.txt") << c.what;
  }
}

TEST(MouthContourFitter, ShortTransitionFilesAreFilledWithZeros)
{
  const std::vector<std::vector<double>> states(3, {0.1, 0.0, 0.0});
  ContourTables tables = posekit::test::contourTables(states, {{0, 0.01}, {0, 0.01}, {0, 0.01}});
  // Five values for a 3 x 3 table, read row by row: they fill row 0 and the first two places of
  // row 1. The rest, from (1, 2) on, is zero.
  tables.transitions = "1 1 0\n1 1";
  // Four values arrive before the word, the last of them at (1, 0). The 5 behind it is not read,
  // so (1, 2) is zero as well.
  tables.motion_min = "-1 -1 -1 -1 x 5";
  Fitter f(tables);
  const auto& t = *f.fitter.modelTransitions();
  EXPECT_EQ(t(0, 0), 1.0);
  EXPECT_EQ(t(1, 1), 1.0);
  EXPECT_EQ(t(1, 2), 0.0);
  EXPECT_EQ(t(2, 2), 0.0);
  const auto& lo = *f.fitter.modelTransitionsMotionMin();
  EXPECT_EQ(lo(1, 0), -1.0);
  EXPECT_EQ(lo(1, 1), 0.0) << "reading stops at the word";
  EXPECT_EQ(lo(1, 2), 0.0);
}

TEST(MouthContourFitter, OffsetsOfFewerStatesThanModelsAreARangeErrorWhenTried)
{
  const std::vector<std::vector<double>> states(3, {0.1, 0.0, 0.0});
  // Offsets for two states against three shapes. Loading accepts this, state 1 can still be tried,
  // and the mismatch shows when state 2 asks for its list.
  ContourTables tables = posekit::test::contourTables(states, {{0, 0.01}, {0, 0.01}});
  Fitter f(tables);
  const auto image = posekit::test::drawnLipsImage(posekit::test::lipHeadPose(), nullptr);
  f.fitter.setCurrentModel(1);
  EXPECT_NO_THROW(f.fitter.tryOneModel(*image, posekit::test::lipHeadPose(), dVector2(0, 1)));
  f.fitter.setCurrentModel(2);
  EXPECT_EQ(errorMessageOf([&] { f.fitter.tryOneModel(*image, posekit::test::lipHeadPose(), dVector2(0, 1)); }),
            "out_of_range: invalid vector<T> subscript");
}

/// A frame of the mouth of state k at offset j, with correlation surfaces of templates taken
/// from it.
struct DrawnState
{
  // Draws the mouth, takes templates at its own outline and correlates them with the same image,
  // so the surfaces favour exactly the state and offset drawn.
  DrawnState(const MouthContourFitterV2& fitter, std::size_t k, double offset)
      : mouth(fitter.models()[k]), pose(posekit::test::lipHeadPose())
  {
    // The table offset and the mouth's own y offset have opposite signs: an offset of 0.005 is set
    // as -0.005. The fitting test compares its result with the same flipped sign.
    mouth.setHOffset(dVector2(0.0, -offset));
    image = posekit::test::drawnLipsImage(pose, &mouth);
    FaceMeshPack::HeadMesh mesh = posekit::test::lipPlaneMesh();
    std::vector<dVector3> outer;
    mouth.translatedOuterHShape(outer);
    FaceTrackerPack::MouthTemplateInitialiser initialiser;
    initialiser.initialise(*image, pose, mesh, outer, kIndices);
    const auto& points = initialiser.templateSets()[0].headPoints();
    // The correlator also wants a previous mouth. It is made from the head points of the first
    // template set, so it fits the templates just taken.
    const MouthV2 previous(*posekit::test::syntheticMouthShapeModel(), std::vector<dVector3>(points.begin(), points.end()));
    FaceTrackerPack::MouthTemplateCorrelator correlator;
    correlator.correlateMouthTemplates(initialiser, pose, *image, {1, 1, 1, 1, 1, 3.5, 3.5, 3.5},
                                       std::vector<double>(8, 1.0), std::vector<dVector3>(8, dVector3(0, 0, 0)),
                                       previous, surfaces, false);
  }
  // What a fit needs after construction: the mesh, the initialiser and the correlator are local to
  // the constructor and gone by then.
  MouthV2 mouth;
  ov::projgeom::Euclidean3D<double> pose;
  std::shared_ptr<ov::image::Image<ov::image::GRAY_8U>> image;
  std::vector<MouthContourFitterV2::SurfacePtr> surfaces;
};

ContourTables fittingTables()
{
  // States 1 and 2 are deliberately the same shape, for the test of ties. The range from -0.005 to
  // 0.005 gives each state three offsets.
  const std::vector<std::vector<double>> states{{-0.1, 0.0, 0.0}, {0.2, 0.0, 0.0}, {0.2, 0.0, 0.0},
                                                {0.5, 0.0, 0.0},  {0.8, 0.2, 0.0}, {0.3, -0.2, 0.1}};
  return posekit::test::contourTables(states, std::vector<std::pair<double, double>>(6, {-0.005, 0.005}), -1);
}

TEST(MouthContourFitter, PicksTheDrawnStateAndOffset)
{
  Fitter f(fittingTables());
  struct Case
  {
    std::size_t state;
    int offset_index; // 0, 1, 2: offsets -0.005, 0, 0.005
  };
  // States 1 and 2 are left out, because an image of their common shape cannot tell which of them
  // was drawn.
  for (const Case& c : {Case{0, 1}, Case{3, 0}, Case{4, 2}, Case{5, 1}, Case{3, 2}}) {
    // Index 2 gives -0.005 + 0.01 = 0.005, for which the result must show a y offset of -0.005.
    const double offset = -0.005 + 0.005 * c.offset_index;
    const DrawnState drawn(f.fitter, c.state, offset);
    // A new fitter for each case, so that the winner of the case before cannot limit which states
    // are reachable. The outer one just supplies the models to draw.
    MouthContourFitterV2 fitter(kIndices);
    {
      ContourTableTree tree(fittingTables());
      fitter.initialise(posekit::test::syntheticMouthShapeModel(), posekit::test::lipReferencePoints());
    }
    MouthV2 result;
    fitter.fitMouthContours(*drawn.image, drawn.pose, drawn.surfaces, 0.0, nullptr, result);
    EXPECT_EQ(fitter.bestModelIndex(), int(c.state)) << "state " << c.state << " offset " << offset;
    EXPECT_NEAR(result.hOffset()[1], -offset, 1e-12) << "state " << c.state << " offset " << offset;
    EXPECT_LT(result.score(), kMax);
    EXPECT_EQ(result.coefficients(), fitter.models()[c.state].coefficients());
  }
}

TEST(MouthContourFitter, TiesKeepTheFirstStateAndNoWinnerKeepsThePreviousMouth)
{
  Fitter f(fittingTables());
  // States 1 and 2 are the same shape: drawn as state 2, state 1 is met first and stays.
  const DrawnState drawn(f.fitter, 2, 0.0);
  // Passed to all three fits: a fit without a winner keeps the shape and offset already in it and
  // replaces the score.
  MouthV2 result;
  f.fitter.fitMouthContours(*drawn.image, drawn.pose, drawn.surfaces, 0.0, nullptr, result);
  // An equal cost does not replace the best one so far, so the lower index stays.
  EXPECT_EQ(f.fitter.bestModelIndex(), 1);
  // A copy, because the next fit writes into result.
  const MouthV2 chosen = result;

  // A jaw motion beyond every bound allows nothing: the previous mouth with the largest cost,
  // the previous state kept.
  f.fitter.fitMouthContours(*drawn.image, drawn.pose, drawn.surfaces, 2.0, nullptr, result);
  EXPECT_EQ(result.score(), kMax);
  EXPECT_EQ(f.fitter.bestModelIndex(), 1);
  EXPECT_EQ(result.coefficients(), chosen.coefficients());
  EXPECT_EQ(result.hOffset(), chosen.hOffset());

  // Without surfaces no candidate costs less than the largest double.
  f.fitter.fitMouthContours(*drawn.image, drawn.pose, {}, 0.0, nullptr, result);
  EXPECT_EQ(result.score(), kMax);
  EXPECT_EQ(f.fitter.bestModelIndex(), 1);
}

TEST(MouthContourFitter, StateWithoutOffsetsNeverWins)
{
  std::vector<std::pair<double, double>> ranges(6, {-0.005, 0.005});
  // The lower bound lies above the upper one, so state 3 has a shape but no offset at which it
  // could be tried.
  ranges[3] = {0.01, 0.0};
  const std::vector<std::vector<double>> states{{-0.1, 0.0, 0.0}, {0.2, 0.0, 0.0}, {0.2, 0.0, 0.0},
                                                {0.5, 0.0, 0.0},  {0.8, 0.2, 0.0}, {0.3, -0.2, 0.1}};
  Fitter f(posekit::test::contourTables(states, ranges, -1));
  // Drawing takes the shape from the models and sets the offset itself, so state 3 can be drawn
  // even though its list is empty.
  const DrawnState drawn(f.fitter, 3, 0.0);
  MouthV2 result;
  f.fitter.fitMouthContours(*drawn.image, drawn.pose, drawn.surfaces, 0.0, nullptr, result);
  // The image shows state 3 exactly, yet another state must win, and with a real cost: the empty
  // list neither wins nor stops the search.
  EXPECT_NE(f.fitter.bestModelIndex(), 3);
  EXPECT_LT(result.score(), kMax);
}

} // namespace mouth_contour_fitter_test
