/*
 * Follows a camera from detection to use: a detector reports descriptions, the factory keeps them
 * by type, and an access picks an index, prepares the lens and extrinsics and calls the create
 * function. The factory shares a camera while someone holds it but does not keep it alive, so the
 * index tests depend on which pointers are still held. Failures are expected as factory errors,
 * which a helper turns into values that can be compared. Apart from the process-wide factory at
 * the end, the factories are local to their tests.
 */
#include "posekit/cameras/CameraDetector.h"
#include "posekit/cameras/CameraFactory.h"

#include "posekit/cameras/tests/CameraTestSupport.h"
#include "posekit/cameras/tests/TestCamera.h"
#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/image/LensParameters.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace camera_factory_test {

using CameraPack::Camera;
using CameraPack::CameraDetectionResult;
using CameraPack::CameraFactory;
using CameraPack::CameraInstanceInfo;
using ov::image::coords::LensParameters;
using FactoryError = Debug::Error<Pattern::FactoryError>;

/// Reports the descriptions it is given, and counts its runs.
class TestDetector : public CameraPack::CameraDetector
{
public:
  // The type is given separately from the descriptions, so that an empty result still says which
  // type was looked for. With unlimited set, the number of descriptions does not bound the
  // instance index.
  TestDetector(std::string type, std::vector<CameraInstanceInfo> descriptions, bool unlimited)
      : _type(std::move(type)), _descriptions(std::move(descriptions)), _unlimited(unlimited)
  {
  }
  // The descriptions are not used up by a run, so the same detector can be added again after the
  // factory was cleared.
  CameraDetectionResult detect() override
  {
    ++runs;
    return CameraDetectionResult(_type, _descriptions, &TestDetector::create, _unlimited);
  }
  // Being static, it can be handed over as a plain function and depends on its three arguments
  // alone, not on the detector.
  static std::unique_ptr<Camera> create(const CameraInstanceInfo& info, const LensParameters& lens,
                                        const ov::geom::EuclideanTransform3Adaptor<double>& w2c)
  {
    return std::make_unique<testing_support::TestCamera>(info, lens, w2c);
  }
  int runs = 0;

private:
  std::string _type;
  std::vector<CameraInstanceInfo> _descriptions;
  bool _unlimited;
};

// The defaults name no lens or extrinsics file and give 55 degrees, so a camera can be made from
// them without touching the disk.
CameraInstanceInfo description(const std::string& type, int index, const char* model = "Model",
                               float fov = 55.0f, const char* lensFile = "", const char* extrinsics = "")
{
  return CameraInstanceInfo(type, index, model, {}, lensFile, extrinsics, fov);
}

/// Runs the call and returns the factory error it raised.
template <class Call> FactoryError factoryError(Call call)
{
  // Only a factory error is caught. Another kind of exception passes through to the test framework
  // and fails the test there.
  try {
    call();
  } catch (const FactoryError& error) {
    return error;
  }
  // Reached when the call returned normally. The failure is recorded but does not leave the
  // function, so an empty error goes back for the caller's comparisons.
  ADD_FAILURE() << "no factory error";
  return FactoryError("", "", DEBUG_CODE_LOCATION);
}

TEST(CameraFactory, KeepsOnlyTheFirstNonEmptyResultOfAType)
{
  CameraFactory factory;
  TestDetector none("DirectShowCamera", {}, false);
  // An empty result leaves the type unknown, so access and instanceInfo raise the same error. It
  // also does not count as the first result: the detector with one camera is still accepted
  // afterwards.
  factory.addDetector(none);
  EXPECT_EQ(factory.numAvailable("DirectShowCamera"), 0);
  EXPECT_FALSE(factory.isAvailable("DirectShowCamera"));
  const FactoryError unknown = factoryError([&] { factory.access("DirectShowCamera", 0); });
  EXPECT_EQ(unknown.title(), "Pattern::FactoryError");
  EXPECT_EQ(unknown.message(), "No such name found in the list of the detected Cameras: ");
  EXPECT_EQ(unknown.details(), "DirectShowCamera");
  EXPECT_EQ(factoryError([&] { factory.instanceInfo("DirectShowCamera"); }).message(), unknown.message());

  TestDetector one("DirectShowCamera", {description("DirectShowCamera", 0, "A")}, false);
  TestDetector two("DirectShowCamera",
                   {description("DirectShowCamera", 0, "A"), description("DirectShowCamera", 1, "B")}, false);
  factory.addDetector(one);
  factory.addDetector(two);
  EXPECT_EQ(two.runs, 1) << "detection runs even when its result is dropped";
  // The second result lists two cameras, so a count of 1 shows that it was neither merged nor put
  // in place of the first.
  EXPECT_EQ(factory.numAvailable("DirectShowCamera"), 1);
  EXPECT_TRUE(factory.isAvailable("DirectShowCamera"));
  EXPECT_EQ(factory.availableTypes(), std::vector<std::string>{"DirectShowCamera"});
  EXPECT_EQ(factory.instanceInfo("DirectShowCamera").size(), 1u);
}

TEST(CameraFactory, SharesLiveCamerasAndReusesDeadIndices)
{
  CameraFactory factory;
  TestDetector pushes("ImagePushCamera", {description("ImagePushCamera", 0)}, true);
  factory.addDetector(pushes);
  // For an unlimited type, -1 stands in place of a count.
  EXPECT_EQ(factory.numAvailable("ImagePushCamera"), -1);

  std::shared_ptr<Camera> first = factory.access("ImagePushCamera", 0);
  ASSERT_TRUE(first);
  EXPECT_EQ(factory.access("ImagePushCamera", 0), first);
  // While the camera at index 0 is alive, the index decides: the differing model name does not
  // lead to a second camera.
  EXPECT_EQ(factory.access(description("ImagePushCamera", 0, "Other")), first);

  std::vector<std::shared_ptr<Camera>> any;
  // An index of -1 asks for a free one. Index 0 is held by the first camera, so these three get 1,
  // 2 and 3.
  for (int i = 0; i < 3; ++i)
    any.push_back(factory.access(description("ImagePushCamera", -1)));
  EXPECT_EQ(any[0]->instanceInfo().instanceIndex(), 1);
  EXPECT_EQ(any[2]->instanceInfo().instanceIndex(), 3);
  // Nobody keeps this camera, so it dies at the end of the statement and index 4 is free again.
  EXPECT_EQ(factory.access("ImagePushCamera", -1)->instanceInfo().instanceIndex(), 4);

  // The two resets free the indices 2 and 0. With 4 already dead, the next requests for a free
  // index must give 0 and then 2.
  any[1].reset();
  first.reset();
  const std::shared_ptr<Camera> reused = factory.access("ImagePushCamera", -1);
  EXPECT_EQ(reused->instanceInfo().instanceIndex(), 0) << "the lowest dead index";
  const std::shared_ptr<Camera> again = factory.access(description("ImagePushCamera", -1));
  EXPECT_EQ(again->instanceInfo().instanceIndex(), 2);
  // Index 0 is alive again through the camera just made, so asking for it by number shares that
  // camera.
  const std::shared_ptr<Camera> fresh = factory.access("ImagePushCamera", 0);
  EXPECT_EQ(fresh, reused);
}

TEST(CameraFactory, IndexLimitsAndInvalidDescriptions)
{
  CameraFactory factory;
  TestDetector two("PtGreyCamera",
                   {description("PtGreyCamera", 0, "A"), description("PtGreyCamera", 1, "B")}, false);
  factory.addDetector(two);
  EXPECT_EQ(factory.access("PtGreyCamera", 1)->modelName(), ov::string::String("B"));
  // Two devices allow the indices 0 and 1. Both forms of access refuse 2, and the details name the
  // type and the index.
  const FactoryError beyond = factoryError([&] { factory.access("PtGreyCamera", 2); });
  EXPECT_EQ(beyond.message(), "Instance index exceeds the maximum number of devices available: ");
  EXPECT_EQ(beyond.details(), "PtGreyCamera 2");
  EXPECT_EQ(factoryError([&] { factory.access(description("PtGreyCamera", 2)); }).details(), "PtGreyCamera 2");
  // A default description is refused as invalid, with a message different from the one for an
  // unknown type.
  EXPECT_EQ(factoryError([&] { factory.access(CameraInstanceInfo()); }).message(),
            "Invalid camera instance information");

  // All limited cameras held: -1 finds no free index.
  const auto a = factory.access(description("PtGreyCamera", -1));
  // Both cameras must stay in named variables: if one died, its index would be free and the next
  // request would succeed.
  const auto b = factory.access(description("PtGreyCamera", -1));
  EXPECT_NE(a, b);
  // The search passes 0 and 1, both alive, and arrives at 2. The error therefore names 2 although
  // -1 was asked for.
  EXPECT_EQ(factoryError([&] { factory.access(description("PtGreyCamera", -1)); }).details(),
            "PtGreyCamera 2");
}

TEST(CameraFactory, CreateFunctionFailuresBecomeFactoryErrors)
{
  CameraFactory factory;
  // A result can be added directly, without a detector. This create function returns null, which
  // must become an error and not an empty pointer for the caller.
  factory.addDetectionResult(CameraDetectionResult(
      "NullCamera", {description("NullCamera", 0)},
      [](const CameraInstanceInfo&, const LensParameters&, const ov::geom::EuclideanTransform3Adaptor<double>&) {
        return std::unique_ptr<Camera>();
      },
      true));
  EXPECT_EQ(factoryError([&] { factory.access("NullCamera", 0); }).message(),
            "Null pointer returned from Camera's create method.");

  // The return type is written out because a body that only throws would otherwise be deduced to
  // return void, which does not fit a create function.
  factory.addDetectionResult(CameraDetectionResult(
      "ThrowingCamera", {description("ThrowingCamera", 0)},
      [](const CameraInstanceInfo&, const LensParameters&,
         const ov::geom::EuclideanTransform3Adaptor<double>&) -> std::unique_ptr<Camera> {
        throw Debug::ProgramError("Device", "Device lost", std::string("cam0"), DEBUG_CODE_LOCATION);
      },
      true));
  const FactoryError raised = factoryError([&] { factory.access("ThrowingCamera", 0); });
  EXPECT_EQ(raised.message(), "Device lost");
  EXPECT_EQ(raised.details(), "cam0");
  // The message and details of the original exception survive the change of type, and the trace
  // holds at least one place besides the first.
  EXPECT_GE(raised.trace().size(), 2u);
  EXPECT_FALSE(raised.isFatal());
}

TEST(CameraFactory, LensParametersFromTheFieldOfView)
{
  testing_support::LogCapture log;
  LensParameters lens;
  // Half the width divided by the tangent of half the angle: 320 / tan(45°) = 320, stored with a
  // negative sign. The same length serves both axes, and the centre is half the image size.
  CameraFactory::createLensParameters(90, 640, 480, lens);
  EXPECT_EQ(lens.fx(), -320.0);
  EXPECT_EQ(lens.fy(), -320.0);
  EXPECT_EQ(lens.ox(), 320.0);
  EXPECT_EQ(lens.oy(), 240.0);
  EXPECT_EQ(lens.calImageCols(), 640);
  EXPECT_EQ(lens.calImageRows(), 480);
  EXPECT_TRUE(log.contains("Focal length in pixels (from approx horiz fov):-320.000000"));
  CameraFactory::createLensParameters(55, 640, 480, lens);
  EXPECT_NEAR(lens.fx(), -614.714294, 5e-7);
  // A conversion to float and back changes nothing only if the value already was a
  // single-precision number.
  EXPECT_EQ(lens.fx(), static_cast<double>(static_cast<float>(lens.fx()))) << "single precision";
  // The tangent is taken in double precision of the single-precision angle, then rounded:
  // a tangent taken in single precision would give -1108.512451171875.
  CameraFactory::createLensParameters(60, 1280, 960, lens);
  EXPECT_EQ(lens.fx(), -1108.5125732421875);
  EXPECT_EQ(lens.ox(), 640.0);
  EXPECT_EQ(lens.oy(), 480.0);
  // These are multiples of 180, so the remainder is 0. Half of such an angle has a tangent that is
  // either zero or without bound, and neither gives a focal length.
  for (int refused : {0, 180, -360})
    testing_support::expectFatal([&] { CameraFactory::createLensParameters(refused, 640, 480, lens); },
                                 "Precondition failure: horiz_fov_deg % 180 != 0");
}

TEST(CameraFactory, MakesCamerasWithLensAndExtrinsics)
{
  // The lens and extrinsics files are given by bare names, so they are looked up in this folder,
  // which has to last until the final access.
  testing_support::ScopedWorkingFolder work("camera-factory-work");
  testing_support::writeTextFile(work.path() / "broken.lens", "not a lens file");
  CameraFactory factory;
  // The first camera uses 90 degrees instead of the helper's 55, so the fallback can be recognised
  // by its focal length of -320.
  TestDetector files("TestType",
                     {description("TestType", 0, "Cam", 90.0f, "broken.lens"),
                      description("TestType", 1, "Cam", 0.5f), description("TestType", 2, "Cam", 55.0f, "", "missing.ext")},
                     false);
  factory.addDetector(files);

  testing_support::LogCapture log;
  const auto camera = factory.access("TestType", 0);
  EXPECT_TRUE(log.contains("Making new Camera of type: TestType model: Cam(0)"));
  EXPECT_EQ(camera->lensParams().fx(), -320.0) << "a lens file that fails falls back to the field of view";

  // Under one degree: refused with the factory's error, not a fatal precondition.
  const FactoryError tiny = factoryError([&] { factory.access("TestType", 1); });
  // The angle is handled in whole degrees, so 0.5 becomes 0, which the lens calculation itself
  // would refuse as a multiple of 180.
  EXPECT_EQ(tiny.message(), "Could not construct lens-model: ");
  EXPECT_EQ(tiny.details(), "TestType");
  const FactoryError extrinsics = factoryError([&] { factory.access("TestType", 2); });
  // Unlike a lens file, an extrinsics file has no fallback: a named file that cannot be loaded
  // stops the camera from being made.
  EXPECT_EQ(extrinsics.message(), "Could not load camera extrinsics parameters: ");
  EXPECT_EQ(extrinsics.details(), "missing.ext");
}

TEST(CameraFactory, TypeHooksFollowTheCreationAndSizeTheLens)
{
  CameraFactory factory;
  TestDetector hooked("HookedType", {description("HookedType", 0, "H", 90.0f)}, true);
  TestDetector plain("PlainType", {description("PlainType", 0, "P", 90.0f)}, true);
  factory.addDetector(hooked);
  factory.addDetector(plain);
  std::vector<std::pair<Camera*, int>> created;
  CameraFactory::TypeHooks hooks;
  // The hook gets the camera and the description it was made from. The pointer is kept only to
  // compare addresses, while the test holds the cameras.
  hooks.afterCreate = [&](Camera& camera, const CameraInstanceInfo& made) {
    created.emplace_back(&camera, made.instanceIndex());
  };
  // The size replaces 640 x 480 in the lens calculation: at 90 degrees a width of 320 gives a
  // focal length of -160 and a centre of (160, 120).
  hooks.imageSize = [](const CameraInstanceInfo&) { return ov::vector::iVector2(320, 240); };
  factory.setTypeHooks("HookedType", hooks);

  const auto first = factory.access("HookedType", -1);
  const auto second = factory.access(description("HookedType", -1, "H", 90.0f));
  EXPECT_EQ(factory.access("HookedType", 0), first) << "a live camera is not made again";
  ASSERT_EQ(created.size(), 2u);
  // Both cameras were asked for with -1, yet the hook sees the index that was chosen, 0 and then
  // 1.
  EXPECT_EQ(created[0], std::make_pair(first.get(), 0));
  EXPECT_EQ(created[1], std::make_pair(second.get(), 1));
  EXPECT_EQ(first->lensParams().ox(), 160.0);
  EXPECT_EQ(first->lensParams().oy(), 120.0);
  EXPECT_EQ(first->lensParams().fx(), -160.0);
  EXPECT_EQ(factory.access("PlainType", 0)->lensParams().calImageCols(), 640) << "other types keep 640 x 480";

  // The hooks outlive clear; a failing one fails the making as a factory error.
  factory.clear();
  // Clearing removed the detected type, so it has to be detected again before a camera can be
  // asked for.
  factory.addDetector(hooked);
  hooks.afterCreate = [](Camera&, const CameraInstanceInfo&) {
    throw Debug::ProgramError("Movie", "Could not open file: ", std::string("take.hd3"), DEBUG_CODE_LOCATION);
  };
  factory.setTypeHooks("HookedType", hooks);
  // The hook runs after the camera was created, but its failure still makes the access fail, with
  // the message and details kept.
  const FactoryError failed = factoryError([&] { factory.access("HookedType", -1); });
  EXPECT_EQ(failed.message(), "Could not open file: ");
  EXPECT_EQ(failed.details(), "take.hd3");
  // Setting empty hooks replaces the failing ones, so the next access succeeds and the lens is
  // back at the usual width.
  factory.setTypeHooks("HookedType", {});
  EXPECT_EQ(factory.access("HookedType", -1)->lensParams().calImageCols(), 640) << "empty hooks add nothing";
}

TEST(CameraFactory, ListsInTypeOrderAndClearsWithItsHooks)
{
  CameraFactory factory;
  int hookRuns = 0;
  factory.addClearHook([&] { ++hookRuns; });
  TestDetector pt("PtGreyCamera", {description("PtGreyCamera", 0, "P")}, false);
  TestDetector ds("DirectShowCamera",
                  {description("DirectShowCamera", 0, "D0"), description("DirectShowCamera", 1, "D1")}, false);
  factory.addDetector(pt);
  factory.addDetector(ds);
  // The types come in the order in which they were added, whereas the camera list below puts the
  // "DirectShowCamera" entries first although they were added second.
  EXPECT_EQ(factory.availableTypes(), (std::vector<std::string>{"PtGreyCamera", "DirectShowCamera"}));
  std::vector<std::string> models;
  for (const CameraInstanceInfo& info : factory.detectedCameras())
    models.push_back(info.modelName().toStdString());
  EXPECT_EQ(models, (std::vector<std::string>{"D0", "D1", "P"}));

  // The test's own pointer keeps this camera usable after the factory has dropped its records,
  // including the lens parameters.
  const auto held = factory.access("PtGreyCamera", 0);
  factory.clear();
  EXPECT_EQ(hookRuns, 1);
  EXPECT_TRUE(factory.detectedCameras().empty());
  EXPECT_TRUE(factory.availableTypes().empty());
  EXPECT_EQ(factory.numAvailable("PtGreyCamera"), 0);
  EXPECT_EQ(held->modelName(), ov::string::String("P"));
  EXPECT_EQ(held->lensParams().calImageCols(), 640);

  factory.addDetector(pt);
  // Index 0 is made anew even though the old camera is still alive, so after a clear two cameras
  // can carry the same type and index.
  EXPECT_NE(factory.access("PtGreyCamera", 0), held) << "a cleared factory no longer knows its cameras";
}

TEST(CameraFactory, TheProcessWideFactory)
{
  TestDetector pushes("SingletonTestCamera", {description("SingletonTestCamera", 0)}, true);
  // The type name is used by this test alone, and the clear at the end keeps the detection out of
  // later tests that share the process.
  CameraPack::registerCameraDetector(pushes);
  EXPECT_TRUE(CameraPack::CameraFactoryHolder::instance().isAvailable("SingletonTestCamera"));
  CameraPack::CameraFactoryHolder::instance().clear();
}

} // namespace camera_factory_test
