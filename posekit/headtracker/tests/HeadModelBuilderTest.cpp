// Head model building on its worker, saving the models, and the automatic
// head model update with its view rules.

#include "posekit/headtracker/AutomaticHeadModelUpdater.h"
#include "posekit/headtracker/HeadModelBuilderThread.h"

#include "posekit/diagnostics/FileUtils.h"
#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/headmodel/HeadModelV1.h"
#include "posekit/headmodel/tests/HeadTrackerTestSupport.h"
#include "posekit/headtracker/tests/HeadTrackerTesting.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <cmath>
#include <cstdlib>
#include <fstream>

namespace head_model_builder_test {

using namespace headtracker_testing;
using HeadTrackerPack::AutomaticHeadModelUpdater;
using HeadTrackerPack::HeadModelBuilderThread;
using RenderedHeadModelPack::HeadModelV1;
using State = HeadTrackerPack::RequestWorkerThread::State;
using ov::projgeom::dEuclidean3D;
using ov::vector::dVector2;
using ov::vector::dVector3;

constexpr double kRadian = M_PI / 180.0;

// Needs a vector of non-zero length, as a zero vector would give 0/0 and carry NaN into the pose
// built from it.
dVector3 unit(const dVector3& v)
{
  const double n = std::sqrt(v.x() * v.x() + v.y() * v.y() + v.z() * v.z());
  return dVector3(v.x() / n, v.y() / n, v.z() / n);
}

// Right-handed: (0, 1, 0) and (0, 0, 1) give (1, 0, 0). Swapping the arguments flips the sign,
// which would mirror the camera axes in poseOnRay.
dVector3 crossOf(const dVector3& a, const dVector3& b)
{
  return dVector3(a.y() * b.z() - a.z() * b.y(), a.z() * b.x() - a.x() * b.z(), a.x() * b.y() - a.y() * b.x());
}

// The ray from the head towards the camera, as the updater measures angles.
dVector3 rayOf(double azimuth_deg, double elevation_deg)
{
  // Azimuth 0 and elevation 0 give (0, 0, -1), and a positive elevation gives a negative y. The
  // angles enter as tangents against z = -1, so both must stay below 90 degrees in size.
  return unit(dVector3(std::tan(azimuth_deg * kRadian), -std::tan(elevation_deg * kRadian), -1.0));
}

// A camera 0.6 m out along the ray, looking at the head's origin.
dEuclidean3D poseOnRay(const dVector3& ray, double turn_deg = 0.0)
{
  const dVector3 camera(0.6 * ray.x(), 0.6 * ray.y(), 0.6 * ray.z());
  // The viewing axis runs from the camera back to the head's origin, which puts that origin on the
  // optical axis.
  const dVector3 z = unit(dVector3(-ray.x(), -ray.y(), -ray.z()));
  // Perpendicular to both the head's y axis and the line of sight, so the camera has no roll. A
  // ray along the y axis would make this product zero and unit() divide by it.
  const dVector3 x = unit(crossOf(dVector3(0, 1, 0), z));
  const dVector3 y = crossOf(z, x);
  // The rows are the camera's axes in head coordinates, so R takes head coordinates to camera
  // coordinates.
  const ov::matrix::dMatrix3x3 R(x.x(), x.y(), x.z(), y.x(), y.y(), y.z(), z.x(), z.y(), z.z());
  const dEuclidean3D rotation(R, dVector3(0, 0, 0));
  const dVector3 Rc = rotation.transformPoint(camera);
  // The translation -R·camera puts the camera's centre at the origin of its own frame. As camera
  // is -0.6 z, the head's origin comes out at (0, 0, 0.6) for any ray.
  const dEuclidean3D c_RT_h(R, dVector3(-Rc.x(), -Rc.y(), -Rc.z()));
  if (turn_deg == 0.0)
    return c_RT_h;
  // Turning the camera about its own centre moves the head in the image, not
  // the direction it is seen from.
  const double c = std::cos(turn_deg * kRadian), s = std::sin(turn_deg * kRadian);
  // A turn about the camera's y axis without translation, applied after c_RT_h. At 28 degrees the
  // head's origin moves from (0, 0, 0.6) to about (0.28, 0, 0.53), while the camera's centre in
  // head coordinates stays put.
  const dEuclidean3D turn(ov::matrix::dMatrix3x3(c, 0, s, 0, 1, 0, -s, 0, c), dVector3(0, 0, 0));
  return turn.compose(c_RT_h);
}

std::shared_ptr<HeadModelV1> modelWithViews(const std::vector<dEuclidean3D>& poses)
{
  auto model = std::make_shared<HeadModelV1>();
  for (const dEuclidean3D& pose : poses)
    model->addView(headmodel_test::syntheticView(pose));
  return model;
}

// Two views, the number the build and save checks expect. Each call makes a new model object,
// which matters where models are told apart by their folders.
std::shared_ptr<HeadModelV1> frontalModel()
{
  return modelWithViews({poseOnRay(rayOf(0, 0)), poseOnRay(rayOf(15, 5))});
}

struct BuilderRig
{
  // The builder already exists here, since its member initialiser runs before this body.
  BuilderRig() { EXPECT_TRUE(builder->start()); }
  // Waits for the worker, so the returned state is the outcome, SUCCESS or FAIL. It is left
  // standing: going back to READY is the updater's part.
  State build(const std::shared_ptr<HeadModelV1>& model)
  {
    builder->requestBuildHeadModel(model);
    EXPECT_TRUE(builder->waitWhileInProgress());
    return builder->state();
  }
  std::shared_ptr<HeadModelBuilderThread> builder = std::make_shared<HeadModelBuilderThread>();
};

// ---- Building ---------------------------------------------------------------------

TEST(HeadModelBuilderThread, BuildsAModelWithViewsAndFailsOneWithout)
{
  BuilderRig rig;
  EXPECT_EQ(rig.builder->name(), "HeadModelBuilderThread");
  EXPECT_EQ(rig.builder->stateParameter().name(), "HeadModelBuilderThreadState");
  const auto model = frontalModel();
  EXPECT_EQ(rig.build(model), State::SUCCESS);
  // The build leaves its result in optimalPoses(); poses() is filled only when an updater adopts
  // it.
  EXPECT_EQ(model->optimalPoses().size(), 2u);
  // Nothing is saved unless asked.
  EXPECT_TRUE(rig.builder->headModelFile().isEmpty());

  testing_support::LogCapture log;
  EXPECT_EQ(rig.build(std::make_shared<HeadModelV1>()), State::FAIL);
  EXPECT_TRUE(log.contains("Empty input"));

  // The null model is refused within the call itself, on the caller's thread, rather than as a
  // failed build.
  const auto fatal = headtracking_test::fatalOf([&] { rig.builder->requestBuildHeadModel(nullptr); });
  EXPECT_EQ(fatal.message, "Precondition failure: head_model");
}

// ---- Saving -----------------------------------------------------------------------

QString modelsFolder()
{
  // Relies on XDG_DATA_HOME being set; unset, Qt makes an empty string of the null pointer and the
  // path would start at the root.
  return QString::fromLocal8Bit(std::getenv("XDG_DATA_HOME")) + QStringLiteral("/Orvane/HeadModelV1");
}

int savedViewCount(const ov::string::String& file)
{
  std::ifstream in(file.toStdString());
  // Stays -1 if the file is missing or empty, because the extraction then never starts; text that
  // is no number gives 0. Neither can pass for an expected count.
  int count = -1;
  in >> count;
  return count;
}

TEST(HeadModelBuilderThread, SavesEachModelIntoAFolderOfItsOwn)
{
  BuilderRig rig;
  rig.builder->setSaveHeadModel(true);
  const auto first = frontalModel();
  testing_support::LogCapture log;
  ASSERT_EQ(rig.build(first), State::SUCCESS);
  const ov::string::String first_file = rig.builder->headModelFile();
  const QFileInfo info(first_file.qString());
  EXPECT_EQ(info.fileName(), QStringLiteral("headmodel.txt"));
  // Rebuilding the path from the folder's own name shows that it lies directly under the models
  // folder.
  EXPECT_EQ(info.dir().absolutePath(), QDir(modelsFolder()).absoluteFilePath(info.dir().dirName()));
  EXPECT_EQ(savedViewCount(first_file), 2);
  EXPECT_TRUE(log.contains("Save head model to : " + first_file.toStdString()));

  // More views of the same model go over its first save.
  first->addView(headmodel_test::syntheticView(poseOnRay(rayOf(-15, 5))));
  ASSERT_EQ(rig.build(first), State::SUCCESS);
  EXPECT_EQ(rig.builder->headModelFile(), first_file);
  EXPECT_EQ(savedViewCount(first_file), 3);

  // Starts from the same two poses as the first model did, but is another object, and that is
  // enough for a folder of its own.
  ASSERT_EQ(rig.build(frontalModel()), State::SUCCESS);
  EXPECT_NE(QFileInfo(rig.builder->headModelFile().qString()).dir().absolutePath(),
            info.dir().absolutePath());
  EXPECT_EQ(savedViewCount(first_file), 3);
  EXPECT_EQ(rig.builder->saveFailureCount(), 0);
}

TEST(HeadModelBuilderThread, AModelSavedInTheSameSecondAsAnotherGetsANumberedFolder)
{
  BuilderRig rig;
  rig.builder->setSaveHeadModel(true);
  // The folder another model took this second, unless the second turns meanwhile.
  for (int attempt = 0; attempt < 5; ++attempt) {
    // The clash arises only if the builder saves within the second of this stamp, so the folder is
    // taken first and the stamp compared again after the build.
    const QString stamp = IO::FileUtils::timeStamp(0);
    const QString taken = modelsFolder() + QStringLiteral("/") + stamp;
    ASSERT_TRUE(QDir().mkpath(taken));
    QFile marker(taken + QStringLiteral("/headmodel.txt"));
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    // A count that a two-view save would not write, so an overwritten marker shows.
    marker.write("7\n");
    marker.close();

    ASSERT_EQ(rig.build(frontalModel()), State::SUCCESS);
    // An equal stamp before and after means the save fell within that second; otherwise the
    // attempt proves nothing and is repeated.
    if (IO::FileUtils::timeStamp(0) != stamp)
      continue;
    // "_2", or a later number where other tests saved within this second.
    const std::string folder = QFileInfo(rig.builder->headModelFile().qString()).dir().dirName().toStdString();
    EXPECT_THAT(folder, testing::MatchesRegex(stamp.toStdString() + "_[2-9][0-9]*"));
    EXPECT_EQ(savedViewCount(ov::string::String(taken + QStringLiteral("/headmodel.txt"))), 7);
    return;
  }
  FAIL() << "the clock's second turned during every attempt";
}

TEST(HeadModelBuilderThread, AFailedSaveIsWarnedAndCountedAndTheBuildStillSucceeds)
{
  BuilderRig rig;
  rig.builder->setSaveHeadModel(true);
  const QString maker = QString::fromLocal8Bit(std::getenv("XDG_DATA_HOME")) + QStringLiteral("/Orvane");
  const QString aside = maker + QStringLiteral(".aside");
  QDir().mkpath(maker);
  ASSERT_TRUE(QDir().rename(maker, aside));
  {
    QFile blocker(maker);
    // An ordinary file under the folder's name makes creating any folder below it fail. The real
    // folder waits under another name so that earlier saves survive.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  }
  testing_support::LogCapture log;
  const auto model = frontalModel();
  const State state = rig.build(model);
  // The data folder is put back before the outcome is checked, so that later saves and tests find
  // it again.
  QFile::remove(maker);
  ASSERT_TRUE(QDir().rename(aside, maker));
  EXPECT_EQ(state, State::SUCCESS);
  EXPECT_TRUE(log.contains("Cannot create : " + maker.toStdString()));
  EXPECT_EQ(rig.builder->saveFailureCount(), 1);
  EXPECT_TRUE(rig.builder->headModelFile().isEmpty());

  // The same model finds its folder once the data folder can be made.
  ASSERT_EQ(rig.build(model), State::SUCCESS);
  const ov::string::String file = rig.builder->headModelFile();
  ASSERT_FALSE(file.isEmpty());
  EXPECT_EQ(savedViewCount(file), 2);

  // A writer that fails: the index file's name is taken by a folder.
  ASSERT_TRUE(QFile::remove(file.qString()));
  // The model keeps its folder, so this save gets past the folder's creation and fails only on
  // writing the index file.
  ASSERT_TRUE(QDir().mkpath(file.qString()));
  ASSERT_EQ(rig.build(model), State::SUCCESS);
  EXPECT_TRUE(log.contains("Cannot save head model to : " + file.toStdString()));
  // The count adds up over the builder's life: one failure for the folder, one for the file.
  EXPECT_EQ(rig.builder->saveFailureCount(), 2);
}

// ---- The updater's view rules -----------------------------------------------------

// Two rays `apart` degrees apart, each `from` degrees from the ray c.
std::pair<dVector3, dVector3> raysAround(const dVector3& c, double from, double apart)
{
  // e1 and e2 span the plane perpendicular to c. This needs c to be a unit vector that is not
  // parallel to the y axis.
  const dVector3 e1 = unit(crossOf(c, dVector3(0, 1, 0)));
  const dVector3 e2 = crossOf(c, e1);
  const double f = from * kRadian, a = apart * kRadian;
  // Both rays lie on a cone of half-angle f around c, turned by ±half about it. Their dot product
  // is cos²f + sin²f·cos(2·half), which is set equal to cos a and solved. For 30 and 30 degrees
  // that is (0.866 - 0.75) / 0.25 = 0.464, so half is about 31.2 degrees. `apart` may be at most
  // twice `from`, or acos has no solution.
  const double half = std::acos((std::cos(a) - std::cos(f) * std::cos(f)) / (std::sin(f) * std::sin(f))) / 2;
  const auto ray = [&](double sign) {
    const double u = std::sin(f) * std::cos(half), w = sign * std::sin(f) * std::sin(half);
    return unit(dVector3(std::cos(f) * c.x() + u * e1.x() + w * e2.x(), std::cos(f) * c.y() + u * e1.y() + w * e2.y(),
                         std::cos(f) * c.z() + u * e1.z() + w * e2.z()));
  };
  return {ray(1), ray(-1)};
}

struct ViewCase
{
  const char* what;
  std::vector<dVector3> view_rays;
  dVector3 frame_ray;
  double confidence;
  double turn_deg;
  bool captures;
};

std::vector<ViewCase> viewCases()
{
  const dVector3 frame = rayOf(40, 10);
  const auto [a, b] = raysAround(frame, 30, 30);
  const dVector3 stored = rayOf(40, 10 - 20); // below the frame's ray
  const auto at = [&](double angle) {
    // On the great circle from `stored` through the frame's ray.
    const dVector3 axis = unit(crossOf(stored, frame));
    // The unit vector perpendicular to `stored` on the frame ray's side, so at(t) lies exactly t
    // degrees from `stored`. The frame's ray is about 15 degrees away, so at(25) already lies
    // beyond it.
    const dVector3 across = crossOf(axis, stored);
    const double t = angle * kRadian;
    return unit(dVector3(std::cos(t) * stored.x() + std::sin(t) * across.x(),
                         std::cos(t) * stored.y() + std::sin(t) * across.y(),
                         std::cos(t) * stored.z() + std::sin(t) * across.z()));
  };
  // With a single view, a frame is wanted between 25 and 35 degrees from it; the 0.05 degree
  // margins keep rounding from deciding. The near-frontal pair is only about 5 degrees from its
  // view both times, so there the reference view's azimuth decides, not the distance. The last
  // case has the rays of the first and differs only in the camera's turn.
  return {
      {"30 degrees from two views 30 apart", {a, b}, frame, 0.5, 0.0, true},
      {"the same at confidence 0.4", {a, b}, frame, 0.4, 0.0, false},
      {"just over 25 degrees from the view", {stored}, at(25.05), 0.5, 0.0, true},
      {"just under 25 degrees", {stored}, at(24.95), 0.5, 0.0, false},
      {"just under 35 degrees", {stored}, at(34.95), 0.5, 0.0, true},
      {"just over 35 degrees", {stored}, at(35.05), 0.5, 0.0, false},
      {"near-frontal with the reference view at azimuth 10", {rayOf(10, 10)}, rayOf(5, 10), 0.5, 0.0, true},
      {"near-frontal with the reference view ahead", {rayOf(0, 10)}, rayOf(5, 10), 0.5, 0.0, false},
      {"a wanted view with the head partly outside the image", {a, b}, frame, 0.5, 28.0, false},
  };
}

TEST(AutomaticHeadModelUpdater, CapturesTheViewsItsRulesWant)
{
  BuilderRig rig;
  for (const ViewCase& c : viewCases()) {
    SCOPED_TRACE(c.what);
    std::vector<dEuclidean3D> poses;
    for (const dVector3& ray : c.view_rays)
      poses.push_back(poseOnRay(ray));
    const auto model = modelWithViews(poses);
    AutomaticHeadModelUpdater updater(nullptr, rig.builder);
    // The call then returns only after the build has ended and been adopted, so the checks below
    // need no waiting.
    updater.setBlockOnWorkerThread(true);
    updater.setHeadModel(model);
    ASSERT_EQ(updater.viewDirections().size(), poses.size());

    const bool improved = updater.updateHeadModel(*greyFrame(1), poseOnRay(c.frame_ray, c.turn_deg), c.confidence);
    EXPECT_EQ(improved, c.captures);
    EXPECT_EQ(model->numViews(), poses.size() + (c.captures ? 1u : 0u));
    // The builder is shared by all cases, so each must leave it ready for the next one's updater.
    EXPECT_EQ(rig.builder->state(), State::READY);
    if (c.captures) {
      EXPECT_EQ(model->poses().size(), model->numViews()); // adopted
    }
  }
}

TEST(AutomaticHeadModelUpdater, ViewDirectionsComeFromTheViewsPoses)
{
  const auto model = modelWithViews({poseOnRay(rayOf(30, 20))});
  // The builder is never started: the directions are worked out in setHeadModel, without a build.
  AutomaticHeadModelUpdater updater(nullptr, std::make_shared<HeadModelBuilderThread>());
  updater.setHeadModel(model);
  ASSERT_EQ(updater.viewDirections().size(), 1u);
  // The directions are not unit vectors but scaled to a depth of 1: x is tan 30° = 0.577, where
  // the unit ray has 0.477. The camera's distance of 0.6 drops out.
  EXPECT_NEAR(updater.viewDirections()[0].x(), std::tan(30 * kRadian), 1e-12);
  EXPECT_NEAR(updater.viewDirections()[0].y(), -std::tan(20 * kRadian), 1e-12);
}

// ---- The updater and the builder's states -----------------------------------------

struct UpdaterRig : BuilderRig
{
  // The frame's ray lies 30 degrees from both views, the first capturing case of viewCases(). The
  // block flag stays off, so builds outlast the call.
  UpdaterRig()
  {
    const dVector3 frame = rayOf(40, 10);
    const auto [a, b] = raysAround(frame, 30, 30);
    model = modelWithViews({poseOnRay(a), poseOnRay(b)});
    wanted = poseOnRay(frame);
    updater.setHeadModel(model);
  }
  bool offerWanted() { return updater.updateHeadModel(*greyFrame(1), wanted, 0.5); }
  // Confidence 0 rules out a capture, so the call can only deal with the builder's state. Its
  // result is true when a finished build was adopted.
  bool offerNothing() { return updater.updateHeadModel(*greyFrame(1), wanted, 0.0); }

  std::shared_ptr<HeadModelV1> model;
  dEuclidean3D wanted;
  // The base class is constructed first, so the builder is there to be shared with the updater.
  AutomaticHeadModelUpdater updater{nullptr, builder};
};

TEST(AutomaticHeadModelUpdater, FollowsTheBuildersState)
{
  UpdaterRig rig;
  {
    // "In Progress": the builder is kept from its step.
    ov::thread::Lock hold(&rig.builder->mutex());
    // This thread already holds the mutex, so the request and the calls below must get by without
    // waiting for it. The worker cannot, which keeps the state in progress.
    rig.builder->requestBuildHeadModel(rig.model);
    EXPECT_FALSE(rig.offerWanted());
    EXPECT_EQ(rig.model->numViews(), 2u);
  }
  // Waits only after the lock's scope has ended, since the worker needs the mutex to finish.
  ASSERT_TRUE(rig.builder->waitWhileInProgress());

  // A build that finished between two calls is adopted by the next one.
  ASSERT_EQ(rig.builder->state(), State::SUCCESS);
  // The build has succeeded, yet the model's own poses stay empty until the updater takes them
  // over.
  EXPECT_TRUE(rig.model->poses().empty());
  EXPECT_TRUE(rig.offerNothing());
  EXPECT_EQ(rig.model->poses().size(), 2u);
  EXPECT_EQ(rig.builder->state(), State::READY);

  // "Fail": warned, and the builder is reset.
  ASSERT_EQ(rig.build(std::make_shared<HeadModelV1>()), State::FAIL);
  {
    testing_support::LogCapture log;
    // The failure uses up this call: the wanted frame is not captured, and the model keeps its two
    // views.
    EXPECT_FALSE(rig.offerWanted());
    EXPECT_TRUE(log.contains("WARNING: HeadModelBuilderThread has failed"));
  }
  EXPECT_EQ(rig.builder->state(), State::READY);
  EXPECT_EQ(rig.model->numViews(), 2u);

  // Without the block flag the build goes on after the call (held here, so
  // that it cannot finish within the call), and a later call adopts it.
  {
    ov::thread::Lock hold(&rig.builder->mutex());
    // False although the view is added, as the result reports an adopted build, not a capture.
    EXPECT_FALSE(rig.offerWanted());
    EXPECT_EQ(rig.model->numViews(), 3u);
    EXPECT_EQ(rig.builder->state(), State::IN_PROGRESS);
  }
  ASSERT_TRUE(rig.builder->waitWhileInProgress());
  // Adopts the build of all three views, including the one captured while the builder was held.
  EXPECT_TRUE(rig.offerNothing());
  EXPECT_EQ(rig.model->poses().size(), 3u);
}

} // namespace head_model_builder_test
