// The engine functions: creation on a camera, start, stop, the queries, the
// camera panel, the UDP settings and destruction.

#include "posekit/api/tests/ApiCameraTesting.h"
#include "posekit/api/tests/ApiEngineFixture.h"
#include "posekit/cameras/CameraDetectionResult.h"
#include "posekit/cameras/CameraFactory.h"
#include "posekit/diagnostics/CodeLocation.h"
#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/foundation/String.h"

#include <gtest/gtest.h>

#include <string>

namespace api_engine_test {

using namespace api_testing;
using testing_support::LogCapture;

using EngineFunctionsTest = EngineFixture;

TEST_F(EngineFunctionsTest, CreateWithCameraRefusesBadArgumentsAndMakesEnginesOfBothTypesIdle)
{
  // No refused call below takes this camera, so it stays free for the live-handle check inside the
  // loop. The engines made there get a fresh camera each, because one camera serves one engine at
  // a time.
  const ovCameraHandle camera = addCamera();
  ovEngineHandle handle = nullptr;
  {
    LogCapture log;
    // The known types are 1 and 2, so 3 is the first id above the range. It is refused with an
    // error text that lacks the WARNING mark carried by the other argument checks.
    EXPECT_EQ(ovEngineCreateWithCamera(3, camera, &handle), OV_API_RC_INVALID_ARGUMENT);
    EXPECT_TRUE(log.contains(" : Unrecognized engine type id: 3\n"));
    EXPECT_FALSE(log.contains("WARNING"));
  }
  EXPECT_EQ(ovEngineCreateWithCamera(1, camera, nullptr), OV_API_RC_INVALID_ARGUMENT);
  // The address of a local is non-null but was never handed out by the camera registry, so it
  // serves as an unknown handle.
  EXPECT_EQ(ovEngineCreateWithCamera(1, reinterpret_cast<ovCameraHandle>(&handle), &handle),
            OV_API_RC_INVALID_ARGUMENT);
  EXPECT_EQ(handle, nullptr);

  for (const ovEngineType type : {OV_API_ENGINE_TYPE_HEAD_TRACKER, OV_API_ENGINE_TYPE_FACE_SEARCHER}) {
    SCOPED_TRACE(type);
    ovEngineHandle engine = reinterpret_cast<ovEngineHandle>(0x10); // any stale value is overwritten
    ASSERT_EQ(ovEngineCreateWithCamera(type, addCamera(), &engine), OV_API_RC_OK);
    ovEngineState state = 0;
    ovEngineType made_type = 0;
    EXPECT_EQ(ovEngineGetState(engine, &state), OV_API_RC_OK);
    EXPECT_EQ(state, OV_API_ENGINE_STATE_IDLE);
    EXPECT_EQ(ovEngineGetType(engine, &made_type), OV_API_RC_OK);
    EXPECT_EQ(made_type, type);

    // An out-handle naming a live engine is refused, and that engine stays.
    LogCapture log;
    // By now the variable holds a registered handle. The shared camera is still free, so the
    // refusal must come from the out-handle check and not from a camera in use.
    EXPECT_EQ(ovEngineCreateWithCamera(type, camera, &engine), OV_API_RC_INVALID_ARGUMENT);
    EXPECT_TRUE(log.contains("WARNING: ovEngineHandle already created."));
    EXPECT_EQ(ovEngineGetState(engine, &state), OV_API_RC_OK);
    EXPECT_EQ(state, OV_API_ENGINE_STATE_IDLE);
  }
}

TEST_F(EngineFunctionsTest, AnEngineWhoseInitFailsIsReleasedAndNotRegistered)
{
  // The maker copies this fault into the engine it builds, and the engine's init raises it. The
  // error's own number, -3, comes back to the caller as OV_API_RC_CPU_INADEQUATE.
  makers.initFault = [] { throw ov::engine::EngineError("CPU Inadequate: requires SSE2 instructions", -3,
                                  Debug::CodeLocation(__LINE__, __FILE__, "init")); };
  ovEngineHandle handle = nullptr;
  EXPECT_EQ(ovEngineCreateWithCamera(1, addCamera(), &handle), OV_API_RC_CPU_INADEQUATE);
  EXPECT_EQ(handle, nullptr);
  // The maker keeps only a weak pointer, so expiry proves that neither the registry nor the
  // creating function still owns the engine whose init failed.
  EXPECT_TRUE(makers.made.expired());
  EXPECT_EQ(ov::miravue::engineRegistry().size(), 0u);
}

TEST_F(EngineFunctionsTest, ASecondEngineOnACameraInUseIsRefused)
{
  const ovCameraHandle camera = addCamera();
  ovEngineHandle first = nullptr, second = nullptr;
  ASSERT_EQ(ovEngineCreateWithCamera(1, camera, &first), OV_API_RC_OK);
  LogCapture log;
  // The second request is for the other engine type, which shows that a camera is taken for both
  // types and not just for the type already running on it.
  EXPECT_EQ(ovEngineCreateWithCamera(2, camera, &second), OV_API_RC_CAMERA_IN_USE);
  EXPECT_TRUE(log.contains("WARNING: Camera is in use."));
  EXPECT_EQ(second, nullptr);
  // Once the first is gone the camera is free again.
  ASSERT_EQ(ovEngineDestroy(&first), OV_API_RC_OK);
  EXPECT_EQ(first, nullptr);
  // This is the same call that was refused above. Only the destruction of the first engine lies
  // between the two, so that is what frees the camera.
  EXPECT_EQ(ovEngineCreateWithCamera(2, camera, &second), OV_API_RC_OK);
}

TEST_F(EngineFunctionsTest, StartRestartsARunningEngineAndStopIdlesIt)
{
  // The test keeps its own pointer so that it can count the stops while it drives the engine
  // through the handle alone.
  const auto engine = std::make_shared<TestEngine>();
  const ovEngineHandle handle = addEngine(engine);
  ovEngineState state = 0;
  ASSERT_EQ(ovEngineStart(handle), OV_API_RC_OK);
  EXPECT_EQ(engine->stops, 0);
  ASSERT_EQ(ovEngineStart(handle), OV_API_RC_OK);
  // Starting a running engine stops it first, while the start from idle above did not. The count
  // goes 0, then 1 here, and the two explicit stops below bring it to 3.
  EXPECT_EQ(engine->stops, 1);
  ovEngineGetState(handle, &state);
  EXPECT_GT(state, OV_API_ENGINE_STATE_IDLE);
  ASSERT_EQ(ovEngineStop(handle), OV_API_RC_OK);
  ASSERT_EQ(ovEngineStop(handle), OV_API_RC_OK); // from idle, stop is still called
  EXPECT_EQ(engine->stops, 3);
  ovEngineGetState(handle, &state);
  EXPECT_EQ(state, OV_API_ENGINE_STATE_IDLE);

  // This calls the engine's own reset through the pointer, behind the interface's back. Afterwards
  // the handle is still registered, but start and stop both refuse because of the engine's state
  // and not because of the handle.
  engine->reset();
  LogCapture log;
  EXPECT_EQ(ovEngineStart(handle), OV_API_RC_INVALID_STATE);
  EXPECT_EQ(ovEngineStop(handle), OV_API_RC_INVALID_STATE);
  EXPECT_TRUE(log.contains("WARNING: Engine state is not valid."));
}

TEST_F(EngineFunctionsTest, QueriesOfUnknownHandles)
{
  // One engine is registered and destroyed first, so the queries run against a registry that has
  // been used but holds no live engine.
  ovEngineHandle handle = addEngine(std::make_shared<TestEngine>());
  ASSERT_EQ(ovEngineDestroy(&handle), OV_API_RC_OK);
  // The value 7 is a marker: reading 0 afterwards proves that the call wrote the result and did
  // not merely leave the variable alone.
  ovEngineState state = 7;
  // Unlike the other queries, the state query accepts an unknown or null handle and answers 0 with
  // OK. Only a null result pointer makes it fail.
  EXPECT_EQ(ovEngineGetState(reinterpret_cast<ovEngineHandle>(&state), &state), OV_API_RC_OK);
  EXPECT_EQ(state, 0);
  state = 7;
  EXPECT_EQ(ovEngineGetState(nullptr, &state), OV_API_RC_OK);
  EXPECT_EQ(state, 0);
  EXPECT_EQ(ovEngineGetState(nullptr, nullptr), OV_API_RC_INVALID_ARGUMENT);

  // The type checks the handle before the pointer.
  LogCapture log;
  // Both arguments are bad, so the logged warning tells which check ran first. Swapping the checks
  // would keep the return code and change only the message.
  EXPECT_EQ(ovEngineGetType(nullptr, nullptr), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_TRUE(log.contains("WARNING: Invalid ovEngineHandle."));
  EXPECT_FALSE(log.contains("NULL pointer"));
  ovEngineHandle stale = nullptr;
  EXPECT_EQ(ovEngineDestroy(&stale), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_EQ(ovEngineDestroy(nullptr), OV_API_RC_INVALID_ARGUMENT);
}

TEST_F(EngineFunctionsTest, GetCameraGivesTheHandleOrFailsItsPostconditionForACameraOfItsOwn)
{
  const std::shared_ptr<CameraPack::Camera> camera = pushCamera();
  const ovCameraHandle camera_handle = addCamera(camera);
  // The engine is built on the very object that the registry holds, which is how the query can
  // lead back to the client's handle.
  const ovEngineHandle handle = addEngine(std::make_shared<TestEngine>(camera));
  ovCameraHandle got = nullptr;
  EXPECT_EQ(ovEngineGetCamera(handle, &got), OV_API_RC_OK);
  EXPECT_EQ(got, camera_handle);
  EXPECT_EQ(ovEngineGetCamera(handle, nullptr), OV_API_RC_INVALID_ARGUMENT);

  const std::shared_ptr<CameraPack::Camera> own = pushCamera();
  const ovEngineHandle other = addEngine(std::make_shared<TestEngine>(own));
  LogCapture log;
  // This camera was never registered, so the check after the lookup fails. The frame catches that
  // failure and turns it into the unknown error code.
  EXPECT_EQ(ovEngineGetCamera(other, &got), OV_API_RC_UNKNOWN_ERROR);
  // The out value is written before the postcondition is checked, so the caller sees it despite
  // the error. It also shows that a handle is the address of the camera object.
  EXPECT_EQ(got, reinterpret_cast<ovCameraHandle>(own.get()));
  EXPECT_TRUE(log.contains("Postcondition failure: cameraExists(*ov_camera_handle)"));
}

TEST_F(EngineFunctionsTest, AnImagePushCameraHasNoDriverPanel)
{
  const ovEngineHandle handle = addEngine(std::make_shared<TestEngine>(pushCamera()));
  int32_t has_panel = 7;
  EXPECT_EQ(ovEngineHasCameraControlPanel(handle, &has_panel), OV_API_RC_OK);
  EXPECT_EQ(has_panel, 0);
  LogCapture log;
  EXPECT_EQ(ovEngineHasCameraControlPanel(handle, nullptr), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_TRUE(log.contains("WARNING: NULL pointer passed."));
  // Showing a panel that does not exist is not an error; only a bad handle is refused.
  EXPECT_EQ(ovEngineShowCameraControlPanel(handle), OV_API_RC_OK);
  EXPECT_EQ(ovEngineShowCameraControlPanel(nullptr), OV_API_RC_INVALID_ARGUMENT);
}

TEST_F(EngineFunctionsTest, UdpAddressGoesThroughTheStringRegistryWithinThePortRange)
{
  const ovEngineHandle handle = addEngine(std::make_shared<TestEngine>());
  // The test keeps the string object as well as its handle, so it can change and read the text
  // behind the interface's back.
  const auto text = std::make_shared<ov::string::String>("192.168.1.7");
  const auto address = ov::miravue::stringRegistry().add(text);

  struct Case
  {
    int32_t port;
    ovReturnCode rc;
  };
  // Ports 1024 to 49151 are accepted, both ends included, and the cases sit on each side of both
  // ends. The order matters: 49151 comes last, so it is the port that the query further down must
  // return.
  for (const Case c : {Case{1023, OV_API_RC_INVALID_ARGUMENT}, Case{49152, OV_API_RC_INVALID_ARGUMENT},
                       Case{1024, OV_API_RC_OK}, Case{49151, OV_API_RC_OK}}) {
    SCOPED_TRACE(c.port);
    LogCapture log;
    EXPECT_EQ(ovEngineSetUDPOutputAddress(handle, address, c.port), c.rc);
    if (c.rc == OV_API_RC_OK)
      EXPECT_EQ(log.messages(), std::vector<std::string>{"Ok. UDP logging address set to 192.168.1.7@" +
                                                         std::to_string(c.port)});
    else
      EXPECT_TRUE(log.lines().empty());
  }
  *text = std::string("unchanged");
  int32_t port = 0;
  // The registered string was overwritten just before, so the address can only reappear if the
  // query writes it into that same string object.
  EXPECT_EQ(ovEngineGetUDPOutputAddress(handle, address, &port), OV_API_RC_OK);
  EXPECT_EQ(text->toStdString(), "192.168.1.7");
  EXPECT_EQ(port, 49151);
  EXPECT_EQ(ovEngineGetUDPOutputAddress(handle, nullptr, &port), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_EQ(ovEngineGetUDPOutputAddress(handle, address, nullptr), OV_API_RC_INVALID_ARGUMENT);
  // Port 2001 lies within the range, so the refusal can only be due to the null address.
  EXPECT_EQ(ovEngineSetUDPOutputAddress(handle, nullptr, 2001), OV_API_RC_INVALID_ARGUMENT);
}

TEST_F(EngineFunctionsTest, UdpLoggingSwitchLogsOnlyChanges)
{
  const ovEngineHandle handle = addEngine(std::make_shared<TestEngine>());
  struct Case
  {
    int32_t enabled;
    const char* logged; // null: nothing
    int32_t after;
  };
  // The cases share one engine and build on each other, starting from disabled. 1 switches on; 5
  // also means on, so nothing changes or is logged; 0 switches off once and is then silent; -1
  // counts as on again. The query gives 1 or 0, not the value passed.
  for (const Case c : {Case{1, "Ok. Enabled", 1}, Case{5, nullptr, 1}, Case{0, "Ok. Disabled", 0},
                       Case{0, nullptr, 0}, Case{-1, "Ok. Enabled", 1}}) {
    SCOPED_TRACE(c.enabled);
    LogCapture log;
    EXPECT_EQ(ovEngineSetUDPLoggingEnabled(handle, c.enabled), OV_API_RC_OK);
    EXPECT_EQ(log.messages(), c.logged ? std::vector<std::string>{c.logged} : std::vector<std::string>{});
    int32_t enabled = -1;
    EXPECT_EQ(ovEngineGetUDPLoggingEnabled(handle, &enabled), OV_API_RC_OK);
    EXPECT_EQ(enabled, c.after);
  }
  EXPECT_EQ(ovEngineGetUDPLoggingEnabled(handle, nullptr), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_EQ(ovEngineSetUDPLoggingEnabled(nullptr, 1), OV_API_RC_INVALID_ARGUMENT);
}

TEST_F(EngineFunctionsTest, QuitReleasesEnginesAndTheirHandles)
{
  auto engine = std::make_shared<TestEngine>();
  const std::weak_ptr<TestEngine> watched = engine;
  const ovEngineHandle handle = addEngine(engine);
  // This drops the test's own reference and leaves the registry as the owner. It is the smart
  // pointer's reset, not the engine's. Without it the weak pointer could not expire.
  engine.reset();
  ASSERT_EQ(ovAPIQuit(), OV_API_RC_OK);
  EXPECT_TRUE(watched.expired());
  // The interface must be up again both for the query below and for the fixture's closing
  // ovAPIQuit, which is expected to succeed.
  ASSERT_EQ(ovAPIInit(), OV_API_RC_OK);
  ovEngineState state = 7;
  EXPECT_EQ(ovEngineGetState(handle, &state), OV_API_RC_OK);
  EXPECT_EQ(state, 0);
}

/// ovEngineCreate over scripted capture devices.
class EngineCreateTest : public CaptureDevicesTest
{
protected:
  // Cameras come from the scripted devices while engines come from these makers. The former makers
  // return when the fixture object is destroyed, which is after TearDown.
  TestEngineMakers makers;
};

TEST_F(EngineCreateTest, WithoutADetectedCameraOrItsFormatsNothingIsMade)
{
  ovEngineHandle handle = nullptr;
  {
    LogCapture log;
    EXPECT_EQ(ovEngineCreate(OV_API_ENGINE_TYPE_HEAD_TRACKER, &handle), OV_API_RC_CAMERA_NOT_FOUND);
    EXPECT_TRUE(log.contains(" : No cameras were detected.\n"));
  }
  // A detector that describes an industrial camera without any format.
  const CameraPack::CameraInstanceInfo formatless("PtGreyCamera", 0, "Formatless Cam", {}, "", "", 55.0f);
  // The result is put straight into the factory, so creation gets past the search for a camera and
  // fails at the next step, the choice of a format.
  CameraPack::CameraFactoryHolder::instance().addDetectionResult(
      CameraPack::CameraDetectionResult("PtGreyCamera", {formatless}, {}, false));
  LogCapture log;
  EXPECT_EQ(ovEngineCreate(OV_API_ENGINE_TYPE_HEAD_TRACKER, &handle), OV_API_RC_INTERNAL_INCONSISTENCY);
  EXPECT_TRUE(log.contains(" : Default camera has no format information!\n"));
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(ov::miravue::cameraRegistry().size(), 0u);
  // The camera without formats is still known here, yet the answer is the argument error, so the
  // pointer is checked before any camera is looked at.
  EXPECT_EQ(ovEngineCreate(OV_API_ENGINE_TYPE_HEAD_TRACKER, nullptr), OV_API_RC_INVALID_ARGUMENT);
}

TEST_F(EngineCreateTest, TheEngineOnTheFirstCameraTakesItsCameraAlongWhenDestroyed)
{
  addCamera("/dev/video0", "HD Webcam");
  ASSERT_EQ(ovCameraRegisterType(OV_API_CAMERA_TYPE_WDM), OV_API_RC_OK);
  ovEngineHandle handle = nullptr;
  ASSERT_EQ(ovEngineCreate(OV_API_ENGINE_TYPE_FACE_SEARCHER, &handle), OV_API_RC_OK);
  ovCameraHandle camera = nullptr;
  // The camera handle is fetched while the engine lives, because the check after the destruction
  // needs it.
  ASSERT_EQ(ovEngineGetCamera(handle, &camera), OV_API_RC_OK);
  EXPECT_EQ(ov::miravue::cameraRegistry().size(), 1u);
  EXPECT_EQ(ov::miravue::cameraInfoListRegistry().size(), 0u); // the detection list is gone
  ASSERT_EQ(ovEngineDestroy(&handle), OV_API_RC_OK);
  EXPECT_EQ(handle, nullptr);
  // An engine from ovEngineCreate owns the camera that was made for it, so both go together. With
  // ovEngineCreateWithCamera the camera stays registered and can be used again.
  EXPECT_FALSE(ov::miravue::cameraRegistry().exists(camera));
  EXPECT_TRUE(ov::miravue::defaultCameras().empty());

  // A failed engine step destroys the camera it made.
  makers.initFault = [] { throw ov::engine::EngineError("Already initialized", -11,
                                                        Debug::CodeLocation(__LINE__, __FILE__, "init")); };
  // The earlier destruction set the handle to null, so this call gets as far as the engine's init,
  // whose error number -11 is the invalid state code.
  EXPECT_EQ(ovEngineCreate(OV_API_ENGINE_TYPE_HEAD_TRACKER, &handle), OV_API_RC_INVALID_STATE);
  EXPECT_EQ(ov::miravue::cameraRegistry().size(), 0u);
}

} // namespace api_engine_test
