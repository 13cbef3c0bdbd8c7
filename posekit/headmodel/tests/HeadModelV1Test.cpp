// The textured head model on the synthetic head: its stream form, the fit, the commit,
// the colours, the view tests, cloning and the folder form.

#include "HeadTrackerTestSupport.h"
#include "support/SyntheticHeadModel.h"

#include "posekit/headmodel/FaceModelUtils.h"
#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/headmodel/HeadModelV1.h"
#include "posekit/headmodel/PoseEstimation.h"

#include <QByteArray>
#include <QDataStream>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace head_model_v1_test {

using ov::projgeom::dEuclidean3D;
using ov::projgeom::RotationQuaternion;
using ov::vector::dVector3;
using RenderedHeadModelPack::HeadModelV1;

// Components are normalized because the poses are written with rounded values: (0.99, 0.02, 0.12,
// 0) has norm about 0.9975, so its w becomes about 0.9925. Without this the expected quaternions
// would not be unit ones and could not match fitted poses to 1e-4.
dEuclidean3D pose(double w, double x, double y, double z, double tx, double ty, double tz)
{
  return dEuclidean3D(RotationQuaternion<double>(w, x, y, z, ov::projgeom::normalizeComponents),
                      dVector3(tx, ty, tz));
}

// Three different views of the head at depths of 0.45 to 0.55. Tests index this array by view
// number, so the order matters.
const dEuclidean3D kPoses[] = {pose(0.99, 0.02, 0.12, 0.0, 0.01, 0.0, 0.5),
                               pose(0.99, -0.03, -0.12, 0.02, -0.02, 0.01, 0.55),
                               pose(0.98, 0.1, 0.02, -0.01, 0.0, -0.01, 0.45)};

// Adds views 0 to views - 1 in the order of kPoses, which is indexed unchecked: views must be at
// most 3. An empty c stands for the mean shape. Nothing is fitted yet, so the model has no
// committed coefficients.
std::shared_ptr<HeadModelV1> modelWithViews(unsigned views, const std::vector<double>& c = {})
{
  auto model = std::make_shared<HeadModelV1>();
  for (unsigned v = 0; v < views; ++v)
    model->addView(headmodel_test::syntheticView(kPoses[v], c));
  return model;
}

// The order matters: the fit fills the optimal parameters, the second call commits them as the
// model's shape and poses, and the colours are taken last, from the committed state.
std::shared_ptr<HeadModelV1> committedModel(unsigned views)
{
  auto model = modelWithViews(views);
  model->computeOptimalHeadModelParameters();
  model->applyOptimalHeadModelParameters();
  model->applyTextures();
  return model;
}

QByteArray bytesOf(const HeadModelV1& model)
{
  QByteArray bytes;
  QDataStream out(&bytes, QIODevice::WriteOnly);
  model.serialize(out);
  return bytes;
}

// Compares quaternions component by component, so q and -q count as different although they
// describe the same rotation. Callers rely on both sides having the same sign.
void expectNear(const dEuclidean3D& a, const dEuclidean3D& b, double tolerance)
{
  for (unsigned i = 0; i < 4; ++i)
    EXPECT_NEAR(a.rotation()[i], b.rotation()[i], tolerance);
  for (unsigned i = 0; i < 3; ++i)
    EXPECT_NEAR(a.translation()[i], b.translation()[i], tolerance);
}

// A cursor over serialized bytes, independent of QDataStream so that the tests check the layout
// itself. It holds a reference, so the byte array must outlive it, and it does not check bounds:
// callers must know that enough bytes remain.
struct Fields
{
  const QByteArray& b;
  int at = 0;
  std::uint32_t u32()
  {
    std::uint32_t v = 0;
    // The most significant byte comes first: 00 00 00 53 gives 0x53. The cast to an unsigned byte
    // stops a negative char from being sign-extended over the higher bytes.
    for (int i = 0; i < 4; ++i)
      v = v << 8 | static_cast<std::uint8_t>(b[at++]);
    return v;
  }
  // The high word is read in its own statement because each u32() moves the cursor. Two calls
  // joined in one expression would have no fixed order and could swap the halves.
  double f64()
  {
    std::uint64_t bits = std::uint64_t{u32()} << 32;
    bits |= u32();
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
  }
};

TEST(HeadModelV1Test, ANewModel)
{
  const HeadModelV1 model;
  EXPECT_EQ(model.version(), 1u);
  EXPECT_EQ(model.id(), ov::uuid::Uuid());
  EXPECT_EQ(model.numberOfViews(), 0.0);
  EXPECT_EQ(model.landmarkIds(), (std::vector<std::int32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(model.pointImportanceWeight(), (std::vector<double>{1, 1, 1, 1, 1, 1, 0.5, 0.5}));
  EXPECT_EQ(model.shapePriorWeight(), 0.4);
  EXPECT_FALSE(model.shapeCoefficients());
}

TEST(HeadModelV1Test, TheFitRecoversTheViewsPosesAndCommitsThemInTheMeshFrame)
{
  auto model = modelWithViews(3);
  const ov::uuid::Uuid id = model->id();
  EXPECT_NE(id, ov::uuid::Uuid());
  // A fourth view that repeats the first pose. It is kept as a view of its own, which is why four
  // optimal poses are expected below.
  model->addView(headmodel_test::syntheticView(kPoses[0]));
  EXPECT_EQ(model->id(), id); // only the first view gives an id

  // Fitting without views is allowed and leaves the results absent rather than zero.
  HeadModelV1 empty;
  empty.computeOptimalHeadModelParameters();
  EXPECT_FALSE(empty.optimalShapeCoefficients());
  EXPECT_TRUE(empty.optimalPoses().empty());

  model->computeOptimalHeadModelParameters();
  ASSERT_TRUE(model->optimalShapeCoefficients());
  ASSERT_EQ(model->optimalShapeCoefficients()->size(), 5u);
  for (double c : *model->optimalShapeCoefficients())
    EXPECT_NEAR(c, 0.0, 1e-3); // the views show the mean shape
  ASSERT_EQ(model->optimalPoses().size(), 4u);
  for (unsigned v = 0; v < 3; ++v)
    expectNear(model->optimalPoses()[v], kPoses[v], 1e-4);

  const auto optimal = model->optimalPoses();
  model->applyOptimalHeadModelParameters();
  // The commit moves the mesh into its reference frame. The adjustment computed again from the
  // committed reference points must therefore be the identity: w of 1 and no translation.
  const dEuclidean3D T = HeadModelPack::FaceModelUtils::computeReferencePointsAdjustmentTransform(
      model->referencePoints());
  EXPECT_NEAR(T.rotation().w(), 1.0, 1e-9);
  for (unsigned i = 0; i < 3; ++i)
    EXPECT_NEAR(T.translation()[i], 0.0, 1e-6);
  // Committed poses still project the landmarks where the views saw them.
  for (unsigned v = 0; v < 3; ++v) {
    // The commit changes mesh and poses together, so the committed poses need not equal kPoses.
    // What must hold is their combined effect, the projected landmark positions, here to 0.05 in
    // each coordinate.
    const auto& view = *model->view(v);
    for (std::int32_t id : {0, 3, 6}) {
      const auto p = view.transformChain().p_from_c(
          model->viewPose(v).transformPoint(model->mesh()->hLandmark(id)));
      EXPECT_NEAR(p.x(), view.landmarks().at(id).l_point.x(), 0.05);
      EXPECT_NEAR(p.y(), view.landmarks().at(id).l_point.y(), 0.05);
    }
  }
  EXPECT_EQ(model->optimalPoses().size(), optimal.size());

  // A view added after the commit has its captured pose.
  model->addView(headmodel_test::syntheticView(kPoses[2]));
  // Index 4 is the fifth view. A tolerance of 0 demands the exact pose, since no fit has touched
  // it.
  expectNear(model->viewPose(4), kPoses[2], 0.0);
}

double norm(const std::vector<double>& c)
{
  double n2 = 0.0;
  for (double x : c)
    n2 += x * x;
  return std::sqrt(n2);
}

TEST(HeadModelV1Test, LargeShapesEndWithANormOfAtMostThree)
{
  // The squares sum to 9 + 6.25 + 4 + 2.25 + 1 = 22.5, a norm of about 4.74, so the true shape
  // lies outside the limit and the fit has to stop short of it.
  const std::vector<double> big = {3.0, -2.5, 2.0, 1.5, -1.0}; // norm about 5
  auto model = modelWithViews(3, big);
  model->computeOptimalHeadModelParameters();
  EXPECT_LE(norm(*model->optimalShapeCoefficients()), 3.0 + 1e-9);
}

/// The model's stream form with another first shape prior weight (the stream's default 0.4).
QByteArray withFirstPriorWeight(const HeadModelV1& model, double first_weight)
{
  QByteArray bytes = bytesOf(model);
  QByteArray raw, weight;
  {
    QDataStream out(&raw, QIODevice::WriteOnly);
    out << model.rawData();
    QDataStream w(&weight, QIODevice::WriteOnly);
    w << first_weight;
  }
  // The prior weight follows the header and version (8 bytes), the raw data, the landmark id count
  // (4) and eight ids of 4 bytes, so it starts at raw.size() + 44. The raw data's length varies,
  // which is why it is serialized separately and measured.
  const int prior_at = 8 + raw.size() + 4 + 8 * 4;
  // Reading the default back first confirms the offset. If the layout changes, this fails here
  // instead of the replacement silently overwriting another field.
  EXPECT_EQ((Fields{bytes, prior_at}.f64()), 0.4);
  bytes.replace(prior_at, 8, weight);
  return bytes;
}

TEST(HeadModelV1Test, TheFitGrowsItsPriorUntilTheShapeNormIsAtMostThree)
{
  // Landmarks of a shape far from the mean and a first prior weight so small that one
  // round leaves a norm above 3: the fit must grow its prior to end within 3. The weight
  // comes in through the stream form.
  const std::vector<double> huge = {12.0, -10.0, 9.0, 8.0, -6.0};
  auto model = modelWithViews(3, huge);
  QByteArray bytes;
  ASSERT_NO_FATAL_FAILURE(bytes = withFirstPriorWeight(*model, 0.001));

  PoseEstimationPack::Poses starts;
  std::vector<PoseEstimationPack::Points2> l_points;
  PoseEstimationPack::Chains chains;
  // Repeats by hand a single round of the fit: a start pose for each view from the mean landmarks,
  // then one joint solve for poses and shape from zero coefficients.
  const auto mean = model->mesh()->hLandmarks(model->landmarkIds());
  for (unsigned v = 0; v < 3; ++v) {
    PoseEstimationPack::Points2 points;
    for (const std::int32_t id : model->landmarkIds())
      points.push_back(model->view(v)->landmarks().at(id).l_point);
    dEuclidean3D start;
    (void)PoseEstimationPack::computePoseWithRefinement(mean, points, model->view(v)->transformChain(),
                                                       start);
    starts.push_back(start);
    l_points.push_back(points);
    chains.push_back(model->view(v)->transformChain());
  }
  PoseEstimationPack::Poses poses;
  std::vector<double> once;
  ASSERT_TRUE(PoseEstimationPack::computePosesAndShapeApriori(
      model->mesh()->referencePointPCAModel(5, model->landmarkIds()), l_points, chains, starts,
      std::vector<double>(5, 0.0), 0.001, model->pointImportanceWeight(), poses, once));
  // Proves the premise. If one round already ended within 3, the last check of this test would
  // pass without the prior ever growing.
  EXPECT_GT(norm(once), 3.0) << "one round at the first weight";

  HeadModelV1 read;
  QDataStream in(bytes);
  // The model was never fitted, so its stream holds no coefficients. Those found after reading
  // come from a fit that deserialize runs itself, with the weight from the stream.
  read.deserialize(in, 0);
  // The growth during the rounds works on a separate value, so the stored weight stays what the
  // stream gave.
  EXPECT_EQ(read.shapePriorWeight(), 0.001) << "the first weight is kept";
  EXPECT_LE(norm(*read.optimalShapeCoefficients()), 3.0 + 1e-9);
}

// A first prior weight so small that growing it by the rounds' factors would take thousands
// of fits to reach the shape: the rounds end once the norm no longer falls (or after 100 of
// them), with a warning, instead of fitting on until the weight has grown enough.
TEST(HeadModelV1Test, RoundsThatNoLongerShrinkTheShapeEnd)
{
  const std::vector<double> huge = {12.0, -10.0, 9.0, 8.0, -6.0};
  auto model = modelWithViews(3, huge);
  QByteArray bytes;
  ASSERT_NO_FATAL_FAILURE(bytes = withFirstPriorWeight(*model, 1e-300));

  // Must exist before deserialize, because the warning is logged during the read.
  const testing_support::LogCapture log;
  HeadModelV1 read;
  QDataStream in(bytes);
  read.deserialize(in, 0);
  ASSERT_TRUE(read.optimalShapeCoefficients());
  // The limit of 3 is not guaranteed once the rounds give up: the fit still delivers coefficients,
  // and the warning is the sign that they are too large.
  EXPECT_GT(norm(*read.optimalShapeCoefficients()), 3.0);
  EXPECT_TRUE(log.contains("WARNING: The shape coefficients' norm stays at"));
}

TEST(HeadModelV1Test, AFailedFitLogsItsWarningAndKeepsWhatItHad)
{
  auto model = modelWithViews(2);
  // The second view's landmarks scattered far beyond its image: no pose puts them there.
  int i = 0;
  // Binding by reference changes the landmarks held by the model's own view. For i = 1 the point
  // is (160 + 2000, 120 - 2700) = (2160, -2580), for i = 2 it is (4160, -1680).
  for (auto& [id, landmark] : model->view(1)->landmarks()) {
    ++i;
    landmark.l_point =
        ov::vector::dVector2(160.0 + 1000.0 * ((i * 7) % 5), 120.0 - 900.0 * ((i * 3) % 4));
  }
  const testing_support::LogCapture log;
  model->computeOptimalHeadModelParameters();
  EXPECT_TRUE(log.contains("WARNING: Fail to compute poses and shape"));
  // A failed fit still leaves coefficients and one pose for each view, so callers cannot tell
  // failure from absent results; only the log shows it.
  ASSERT_TRUE(model->optimalShapeCoefficients());
  EXPECT_EQ(model->optimalPoses().size(), 2u);
}

TEST(HeadModelV1Test, AQuaternionOffTheUnitSphereIsRefused)
{
  QByteArray bytes = bytesOf(*committedModel(1));
  // The last optimal pose takes the stream's last 56 bytes, its w first.
  QByteArray two;
  {
    QDataStream out(&two, QIODevice::WriteOnly);
    out << 2.0;
  }
  // A pose is 7 doubles, 56 bytes. With w = 2 the norm is at least 2 whatever the other three
  // components are.
  bytes.replace(bytes.size() - 56, 8, two);
  HeadModelV1 read;
  QDataStream in(bytes);
  try {
    read.deserialize(in, 0);
    ADD_FAILURE() << "the quaternion was taken";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("Unit norm error : "), std::string::npos) << e.what();
  }
  // The bad value sits in the last pose, after the views have been read from the stream, yet none
  // of them may remain in the model.
  EXPECT_EQ(read.numViews(), 0u);
}

TEST(HeadModelV1Test, TexturesGiveTheViewsMeanColour)
{
  HeadModelV1 none;
  none.applyTextures();
  EXPECT_EQ(none.mesh()->faceMesh()->_appearance.colour, ov::vector::fVector4(1, 1, 1, 1));
  EXPECT_EQ(none.mesh()->object()->_appearance.colour, ov::vector::fVector4(1, 1, 1, 1));

  auto model = committedModel(2);
  const ov::vector::fVector4 expected(200 / 255.0f, 100 / 255.0f, 50 / 255.0f, 1.0f);
  for (unsigned c = 0; c < 4; ++c) {
    EXPECT_NEAR(model->mesh()->faceMesh()->_appearance.colour[c], expected[c], 1e-6);
    EXPECT_NEAR(model->mesh()->object()->_appearance.colour[c], expected[c], 1e-6);
  }

  // A view whose face lies behind the camera's image.
  auto outside = headmodel_test::syntheticView(pose(1, 0, 0, 0, 2.0, 0, 0.5));
  EXPECT_FALSE(model->isMeshInsideView(outside));
  EXPECT_TRUE(model->isMeshInsideView(*model->view(0)));
  model->addView(outside);
  try {
    model->applyTextures();
    FAIL() << "no error";
  } catch (const Debug::Error<HeadModelV1>& e) {
    EXPECT_EQ(e.title(), "HeadModelV1");
    EXPECT_EQ(e.message(), "Could not extract texture image");
  }
  // One unusable view makes the whole call fail, and the colours from the earlier call stay as
  // they were.
  for (unsigned c = 0; c < 4; ++c)
    EXPECT_NEAR(model->mesh()->faceMesh()->_appearance.colour[c], expected[c], 1e-6);
}

TEST(HeadModelV1Test, TheStreamFormRoundTrips)
{
  auto model = committedModel(2);
  const QByteArray bytes = bytesOf(*model);
  ASSERT_GE(bytes.size(), 8);
  // The length is given because the literal contains zero bytes; without it the array would end at
  // the first one and be empty.
  EXPECT_EQ(bytes.left(8), QByteArray("\x00\x00\x00\x53\x00\x00\x00\x01", 8));

  HeadModelV1 read;
  QDataStream in(bytes);
  read.deserialize(in, 0);
  EXPECT_TRUE(in.atEnd());
  EXPECT_EQ(read.numViews(), 2u);
  EXPECT_EQ(read.landmarkIds(), model->landmarkIds());
  EXPECT_EQ(read.pointImportanceWeight(), model->pointImportanceWeight());
  // The id is not part of the stream, and views that arrive by reading do not create one as
  // addView does.
  EXPECT_EQ(read.id(), ov::uuid::Uuid());
  for (unsigned v = 0; v < 2; ++v)
    expectNear(read.viewPose(v), model->viewPose(v), 1e-4);
  ASSERT_TRUE(read.shapeCoefficients());
  for (unsigned k = 0; k < 5; ++k)
    EXPECT_NEAR((*read.shapeCoefficients())[k], (*model->shapeCoefficients())[k], 1e-3);

  // Offsets 4 and 8 start later; the views read go after those held.
  for (unsigned offset : {4u, 8u}) {
    auto held = modelWithViews(1);
    const auto first = held->view(0);
    QDataStream s(bytes.mid(static_cast<int>(offset)));
    held->deserialize(s, offset);
    EXPECT_EQ(held->numViews(), 3u);
    EXPECT_EQ(held->view(0), first);
  }
}

// Big-endian fields of a stream, in order.

TEST(HeadModelV1Test, TheStreamRowsAreInTheirOrder)
{
  auto model = committedModel(2);
  const QByteArray bytes = bytesOf(*model);
  QByteArray raw;
  {
    QDataStream out(&raw, QIODevice::WriteOnly);
    out << model->rawData();
  }
  Fields f{bytes};
  EXPECT_EQ(f.u32(), 0x53u);
  EXPECT_EQ(f.u32(), 1u);
  // The raw data is compared as a block, then skipped by its measured size to reach the first
  // count.
  EXPECT_EQ(bytes.mid(f.at, raw.size()), raw);
  f.at += raw.size();
  ASSERT_EQ(f.u32(), 8u);
  for (std::int32_t id = 0; id < 8; ++id)
    EXPECT_EQ(static_cast<std::int32_t>(f.u32()), id);
  EXPECT_EQ(f.f64(), 0.4);
  ASSERT_EQ(f.u32(), 8u);
  for (double w : model->pointImportanceWeight())
    EXPECT_EQ(f.f64(), w);
  ASSERT_EQ(f.u32(), 5u);
  for (double c : *model->shapeCoefficients())
    EXPECT_EQ(f.f64(), c);
  ASSERT_EQ(f.u32(), 2u);
  const int poses_at = f.at;
  for (const auto& p : model->poses()) {
    for (unsigned i = 0; i < 4; ++i)
      EXPECT_EQ(f.f64(), p.rotation()[i]);
    for (unsigned i = 0; i < 3; ++i)
      EXPECT_EQ(f.f64(), p.translation()[i]);
  }
  // Two poses of 7 doubles: rotation w first, then translation, with no padding or count between
  // them.
  EXPECT_EQ(f.at - poses_at, 2 * 56);
  ASSERT_EQ(f.u32(), 5u);
  // The optimal coefficients and optimal poses are only skipped by size. Landing exactly on the
  // end then shows that nothing follows them.
  f.at += 5 * 8;
  ASSERT_EQ(f.u32(), 2u);
  f.at += 2 * 56;
  EXPECT_EQ(f.at, bytes.size());

  // An uncommitted model writes counts of 0 for its absent coefficients, read back as none.
  auto fresh = modelWithViews(1);
  const QByteArray fresh_bytes = bytesOf(*fresh);
  // Four counts of 4 bytes close the stream: coefficients, poses, optimal coefficients and optimal
  // poses. Starting 16 bytes before the end reads exactly these.
  Fields g{fresh_bytes, fresh_bytes.size() - 4 * 4};
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(g.u32(), 0u);
}

TEST(HeadModelV1Test, BadStreamsAreRefusedBeforeAnythingChanges)
{
  auto model = committedModel(1);
  const QByteArray good = bytesOf(*model);
  auto fatal = [](QByteArray bytes, unsigned offset) {
    HeadModelV1 read;
    QDataStream in(bytes);
    const auto f = headtracking_test::fatalOf([&] { read.deserialize(in, offset); });
    EXPECT_EQ(read.numViews(), 0u);
    return f.message;
  };
  EXPECT_EQ(fatal(good, 2), "Precondition failure: offset == 0 || offset == 4 || offset == 8");
  QByteArray header = good;
  // Byte 3 is the low byte of the big-endian header, so 0x53 becomes 0x54. Byte 7 below is
  // likewise the low byte of the version.
  header[3] = 0x54;
  EXPECT_EQ(fatal(header, 0),
            "Precondition failure: header == HeadTrackerPack::HeadModelInterface::Header");
  QByteArray version = good;
  version[7] = 2;
  EXPECT_EQ(fatal(version, 0), "Precondition failure: version == this->version()");

  // Cuts right after the version, shortly after it, halfway, and one byte before the end. The
  // model already holds a view, so a count of 1 shows that it was neither cleared nor extended.
  for (int n : {8, 20, good.size() / 2, good.size() - 1}) {
    HeadModelV1 read;
    read.addView(headmodel_test::syntheticView(kPoses[1]));
    QDataStream in(good.left(n));
    EXPECT_THROW(read.deserialize(in, 0), Debug::Error<HeadModelV1>) << n;
    EXPECT_EQ(read.numViews(), 1u);
    EXPECT_FALSE(read.shapeCoefficients());
  }
}

class OtherModel : public HeadTrackerPack::HeadModelInterface
{
public:
  std::uint32_t version() const override { return _version; }
  ov::uuid::Uuid id() const override { return {}; }
  double numberOfViews() const override { return 0; }
  void cloneFrom(const std::shared_ptr<const HeadModelInterface>&) override {}
  void serialize(QDataStream&) const override {}
  void deserialize(QDataStream&, unsigned) override {}
  std::uint32_t _version = 1;
};

TEST(HeadModelV1Test, CloneFromSharesViewsAndKeepsIdAndMesh)
{
  auto source = committedModel(2);
  auto other = std::make_shared<OtherModel>();
  HeadModelV1 target;
  other->_version = 2;
  EXPECT_EQ(headtracking_test::fatalOf([&] { target.cloneFrom(other); }).message,
            "Precondition failure: head_model->version() == version()");
  // With equal versions the call gets past the first check and fails on the type instead.
  other->_version = 1;
  EXPECT_EQ(headtracking_test::fatalOf([&] { target.cloneFrom(other); }).message,
            "Condition failure: casted_head_model");

  const auto mesh = target.mesh();
  target.cloneFrom(source);
  EXPECT_EQ(target.numViews(), 2u);
  // The same pointer, not an equal copy: a change to a view's landmarks through one model is seen
  // by the other.
  EXPECT_EQ(target.view(1), source->view(1));
  EXPECT_EQ(target.poses().size(), source->poses().size());
  EXPECT_EQ(*target.shapeCoefficients(), *source->shapeCoefficients());
  // The source received an id with its first view, so a nil id here shows that it was not taken
  // over.
  EXPECT_EQ(target.id(), ov::uuid::Uuid());
  EXPECT_EQ(target.mesh(), mesh);
}

TEST(HeadModelV1Test, TheFolderForm)
{
  QTemporaryDir dir;
  const ov::string::String index(dir.path() + QLatin1String("/headmodel.txt"));
  auto model = committedModel(2);
  model->save(index);

  HeadModelV1 raw;
  // Reads the views alone; load() below also brings back the shape and poses.
  raw.loadRawData(index);
  EXPECT_EQ(raw.numViews(), 2u);
  EXPECT_FALSE(raw.shapeCoefficients());

  HeadModelV1 loaded;
  loaded.load(index);
  EXPECT_EQ(loaded.numViews(), 2u);
  ASSERT_TRUE(loaded.shapeCoefficients());
  for (unsigned v = 0; v < 2; ++v)
    expectNear(loaded.viewPose(v), model->viewPose(v), 1e-4);
}

} // namespace head_model_v1_test
