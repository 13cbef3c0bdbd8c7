// The call frame: return codes, the catch ladder, the not-initialised refusal,
// the precision guard, the interface lock and its callback guard, and the
// common argument checks.
#include "posekit/api/ApiFrame.h"
#include "posekit/api/ApiRegistries.h"
#include "posekit/diagnostics/SingletonHolder.h"
#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/engines/EngineError.h"
#include "posekit/foundation/InternalException.h"
#include "posekit/foundation/String.h"
#include "posekit/ov_api.h"

#include <gtest/gtest.h>

#include <fpu_control.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace api_frame_test {

using namespace ov::miravue;
using testing_support::LogCapture;

// ---- Return codes, checked by the compiler ----

constexpr ovReturnCode kAllCodes[] = {
    OV_API_RC_OK, OV_API_RC_NOT_POSSIBLE, OV_API_RC_INVALID_ARGUMENT, OV_API_RC_CPU_INADEQUATE,
    OV_API_RC_OUT_OF_MEMORY, OV_API_RC_FILE_NOT_READABLE, OV_API_RC_UNSUPPORTED_FILE_TYPE,
    OV_API_RC_FILE_NOT_WRITABLE, OV_API_RC_CAMERA_NOT_FOUND, OV_API_RC_INVALID_STATE,
    OV_API_RC_STD_EXCEPTION, OV_API_RC_UNKNOWN_ERROR, OV_API_RC_INTERNAL_INCONSISTENCY,
    OV_API_RC_INTERNAL_EXCEPTION, OV_API_RC_CAMERA_STOPPED, OV_API_RC_PUSH_FAILED,
    OV_API_RC_NOT_INITIALIZED, OV_API_RC_CAMERA_IN_USE, OV_API_RC_TIMEOUT, OV_API_RC_NO_DATA,
    OV_API_RC_GPU_FAILED};
// The two lists are matched by position, so a new code must be inserted at the same place in both.
// The numbers have gaps at -4, -10 and -19 and cannot be derived from the order.
constexpr ovReturnCode kExpectedCodes[] = {0,   -1,  -2,  -3,  -5,  -6,  -7,  -8,  -9,  -11, -12,
                                           -13, -14, -15, -16, -17, -18, -20, -21, -22, -23};
// Equal lengths are checked first because the loop below uses one index for both arrays.
static_assert(std::size(kAllCodes) == std::size(kExpectedCodes));
constexpr bool codesAreExpected()
{
  for (std::size_t i = 0; i < std::size(kAllCodes); ++i)
    if (kAllCodes[i] != kExpectedCodes[i])
      return false;
  return true;
}
static_assert(codesAreExpected());
static_assert(OV_API_RC_PUSH_FAILED == -17);
static_assert(sizeof(ovReturnCode) == 4);
// Clients compiled against the header rely on these sizes, so a field that is added, removed or
// padded differently stops the build here.
static_assert(sizeof(ovImageInfo) == 72 && sizeof(ovTime) == 16 && sizeof(ovSize2i) == 8);
// The first letter lands in the lowest byte: 0x49, 0x34, 0x32 and 0x30 combine to 0x30323449.
static_assert(OV_API_IMAGECODE_I420 == ('I' | '4' << 8 | '2' << 16 | '0' << 24));

// ---- Helpers ----

const ApiSite kSite(7, "ApiFrameTest.cpp", "ovTestExport");

/// Marks the interface initialised for the frames' sake while it lives.
class FrameTest : public ::testing::Test
{
protected:
  // The old value is saved before the flag is raised. Only the flag is set; ovAPIInit is not
  // called.
  FrameTest() : _was(apiInitialized()) { setApiInitialized(true); }
  // Putting the old value back matters to other tests in the same process: the one for the
  // uninitialised interface asserts that the flag is false.
  ~FrameTest() override { setApiInitialized(_was); }

private:
  bool _was;
};

/// Whether another thread could take apiMutex at this moment.
bool apiMutexFree()
{
  // The mutex is recursive, so a try_lock on the calling thread would succeed even while that
  // thread holds it. Only a separate thread can tell whether it is free.
  return std::async(std::launch::async, [] {
           if (!apiMutex().try_lock())
             return false;
           apiMutex().unlock();
           return true;
         })
      .get();
}

fpu_control_t controlWord()
{
  fpu_control_t word;
  _FPU_GETCW(word);
  return word;
}

// The x87 control word belongs to the calling thread, so other threads keep theirs.
void setControlWord(fpu_control_t word) { _FPU_SETCW(word); }

/// What the log listener saw while each line was logged.
struct LoggedState {
  std::string line;
  bool lockFree;
  // Holds only the two precision bits of the word, not its rounding or exception bits.
  fpu_control_t precision;
};

class StateRecorder
{
public:
  StateRecorder() : _slot(this, &StateRecorder::onLine)
  {
    // The slot has to run on the logging thread, at the moment of logging. Run later or elsewhere,
    // it would read another control word and another state of the lock.
    Debug::Private::DebugLoggerHolder::instance().lineSignal().connect(
        _slot, ov::pattern::signalslot::policy::DirectConnection());
  }
  // The slot points at this object, so it must be disconnected before the object goes away.
  ~StateRecorder() { Debug::Private::DebugLoggerHolder::instance().lineSignal().disconnect(_slot); }
  std::vector<LoggedState> states;

private:
  void onLine(const std::string& line)
  {
    // _FPU_EXTENDED has both precision bits set, which is why it doubles as the mask for them.
    states.push_back({line, apiMutexFree(), static_cast<fpu_control_t>(controlWord() & _FPU_EXTENDED)});
  }
  ov::pattern::signalslot::Slot<void(const std::string&)> _slot;
};

// ---- The ladder ----

struct LadderCase {
  const char* name;
  // Throws the exception under test from inside the frame's body.
  std::function<void()> raise;
  ovReturnCode code;
  std::string logged; ///< the end of the logged line
};

std::vector<LadderCase> ladderCases()
{
  using Location = Debug::CodeLocation;
  // A static local can be used in the lambda below without being captured.
  static const ov::exception::SourceLocation kInternalSite(3, ov::string::String("f"), ov::string::String("g"));
  // An engine error keeps its own number, while the Debug errors all become -13. std::bad_alloc is
  // itself a standard exception but must give -5 and not -12, so the ladder has to catch it before
  // std::exception. The integer stands for anything without a type the ladder knows.
  return {
      {"engine error", [] { throw ov::engine::EngineError("Invalid engine state", -11, Location(1, "f", "g")); },
       -11, "Invalid engine state"},
      {"fatal program error",
       [] { throw Debug::FatalProgramError("Fatal Error", "Precondition failure: x", Location(1, "f", "g")); },
       -13, "Precondition failure: x"},
      {"program error", [] { throw Debug::ProgramError("Error", "not fatal", Location(1, "f", "g")); }, -13,
       "not fatal"},
      {"error of another tag", [] { throw Debug::Error<LadderCase>("Error", "tagged", Location(1, "f", "g")); },
       -13, "tagged"},
      {"internal exception",
       [] { throw ov::exception::InternalException(ov::string::String("inner"), kInternalSite, 1, ov::string::String("T")); },
       -15, "T: inner"},
      {"allocation failure", [] { throw std::bad_alloc(); }, -5, "std::bad_alloc"},
      {"standard exception", [] { throw std::runtime_error("plain"); }, -12, "plain"},
      {"dead singleton", [] { Pattern::Singleton::Detail::throwDeadReference(); }, -12, "Dead Reference Detected"},
      {"integer", [] { throw 42; }, -13, "Unknown error"},
  };
}

TEST_F(FrameTest, LadderTurnsEachExceptionIntoItsCodeAfterReleasingLockAndPrecision)
{
  const fpu_control_t before = controlWord();
  // Single precision is chosen because it differs from the 53 bits the frame sets for its body.
  // Had the thread started at double, a missing restore would go unnoticed.
  setControlWord(static_cast<fpu_control_t>((before & ~_FPU_EXTENDED) | _FPU_SINGLE));
  for (const LadderCase& c : ladderCases()) {
    SCOPED_TRACE(c.name);
    // A new recorder for each case lets the check below demand exactly one logged line.
    StateRecorder recorder;
    bool inBodyLocked = false;
    fpu_control_t inBodyPrecision = 0;
    const ovReturnCode rc = fullFrame(kSite, [&]() -> ovReturnCode {
      // Asked from within the body, so the answer must be that another thread cannot get the lock.
      inBodyLocked = !apiMutexFree();
      inBodyPrecision = static_cast<fpu_control_t>(controlWord() & _FPU_EXTENDED);
      c.raise();
      return OV_API_RC_OK;
    });
    EXPECT_EQ(rc, c.code);
    EXPECT_TRUE(inBodyLocked);
    EXPECT_EQ(inBodyPrecision, static_cast<fpu_control_t>(_FPU_DOUBLE));
    ASSERT_EQ(recorder.states.size(), 1u);
    const LoggedState& logged = recorder.states[0];
    EXPECT_NE(logged.line.find("ovTestExport : WARNING: "), std::string::npos) << logged.line;
    // Compares the tail of the line, counting one more character for the newline: for "plain"
    // these are the last six characters.
    EXPECT_EQ(logged.line.substr(logged.line.size() - c.logged.size() - 1), c.logged + "\n") << logged.line;
    // Together with the precision check below, this fixes the order: the frame first leaves the
    // lock and restores the control word, and only then logs. Log listeners therefore run without
    // the interface lock and at the caller's precision.
    EXPECT_TRUE(logged.lockFree);
    EXPECT_EQ(logged.precision, static_cast<fpu_control_t>(_FPU_SINGLE));
  }
  // The word outlives the test on this thread, so it is put back for the tests that follow.
  setControlWord(before);
}

// ---- Not initialised ----

TEST(FrameNotInitialized, RefusesWithItsLineOnStandardErrorAndLogsNothing)
{
  ASSERT_FALSE(apiInitialized());
  LogCapture log;
  // The entries cover the frames and some exports. The icon call passes a null string and must
  // still report the missing initialisation, so that check comes before the argument check.
  const std::vector<std::pair<const char*, std::function<ovReturnCode()>>> calls = {
      {"a framed body", [] { return fullFrame(kSite, [] { return OV_API_RC_OK; }); }},
      {"the unlocked frame", [] { return unlockedFrame(kSite, [] { return OV_API_RC_OK; }); }},
      {"icon, null string", [] { return ovAPISetIconFromPNG(nullptr); }},
      {"events", [] { return ovAPIProcessEvents(); }},
      {"modal loop", [] { return ovAPIEnterModalLoop(); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    testing::internal::CaptureStderr();
    const ovReturnCode rc = call();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "WARNING - API is not initialized.\n");
    EXPECT_EQ(rc, OV_API_RC_NOT_INITIALIZED);
  }
  // The refusal goes to standard error alone and bypasses the logger.
  EXPECT_TRUE(log.lines().empty());

  // The lock-and-ladder variant answers by its registry instead: every handle is unknown.
  for (ovCameraHandle handle : {static_cast<ovCameraHandle>(nullptr), reinterpret_cast<ovCameraHandle>(&log)}) {
    // This frame does not look at the initialised flag; the refusal comes from the handle check
    // inside the body.
    const ovReturnCode rc = lockedFrame(kSite, [&] { return checkHandle(kSite, cameraRegistry(), handle); });
    EXPECT_EQ(rc, OV_API_RC_INVALID_ARGUMENT);
  }
  EXPECT_TRUE(log.contains("ovTestExport : WARNING: Invalid ovCameraHandle.\n"));
}

// ---- Precision ----

TEST_F(FrameTest, EachThreadRunsTheBodyAt53BitsAndGetsItsOwnControlWordBack)
{
  // Rounding towards zero as well, so that a restore of the default word would show.
  for (const fpu_control_t precision : {_FPU_SINGLE, _FPU_EXTENDED, _FPU_DOUBLE}) {
    // Each precision gets its own thread, so the changed word disappears with it. The thread is
    // joined at once, so the variants run one after another.
    std::thread([precision] {
      // Both fields are cleared before they are set. From the usual 0x37F with single precision
      // this gives 0xC7F; the body must then see 0xE7F, and 0xC7F must be back afterwards.
      const auto own = static_cast<fpu_control_t>((controlWord() & ~(_FPU_EXTENDED | _FPU_RC_ZERO)) | precision | _FPU_RC_ZERO);
      setControlWord(own);
      // These are the three ways out of a body: a normal return, a refusal and an exception. The
      // control word must come back after each.
      const std::vector<std::pair<const char*, std::function<ovReturnCode()>>> bodies = {
          {"success", [] { return OV_API_RC_OK; }},
          {"failed check", [] { return checkPointer(kSite, nullptr); }},
          {"caught exception", []() -> ovReturnCode { throw std::runtime_error("x"); }},
      };
      for (const auto& [name, body] : bodies) {
        SCOPED_TRACE(name);
        fpu_control_t seen = 0;
        fullFrame(kSite, [&] {
          seen = controlWord();
          return body();
        });
        // Only the precision bits may differ inside the body; the caller's rounding mode stays in
        // force.
        EXPECT_EQ(seen, static_cast<fpu_control_t>((own & ~_FPU_EXTENDED) | _FPU_DOUBLE));
        EXPECT_EQ(controlWord(), own);
      }
    }).join();
  }
}

// ---- The lock ----

TEST_F(FrameTest, LockLetsTheSameThreadInAndMakesOthersWait)
{
  // A body that calls another export on its own thread goes on.
  EXPECT_EQ(fullFrame(kSite, [] { return fullFrame(kSite, [] { return OV_API_RC_INVALID_STATE; }); }),
            OV_API_RC_INVALID_STATE);

  std::promise<void> entered;
  std::promise<void> release;
  std::atomic<bool> firstDone{false};
  std::atomic<bool> secondRanBeforeFirstEnded{false};
  std::thread first([&] {
    fullFrame(kSite, [&] {
      entered.set_value();
      release.get_future().wait();
      firstDone = true;
      return OV_API_RC_OK;
    });
  });
  // Waiting here makes sure that the first thread already holds the lock before the second one
  // starts.
  entered.get_future().wait();
  std::thread second([&] {
    fullFrame(kSite, [&] {
      // The first body sets the flag while it still holds the lock, so a second body that truly
      // waited must find it set.
      secondRanBeforeFirstEnded = !firstDone;
      return OV_API_RC_OK;
    });
  });
  // Gives the second thread time to reach the lock while it is held. If it arrives later, the test
  // still passes, so a slow machine causes no false failure.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  release.set_value();
  first.join();
  second.join();
  EXPECT_FALSE(secondRanBeforeFirstEnded);
}

TEST_F(FrameTest, InsideACallbackAnExportRefusesABusyLockAtOnceAndRunsWithAFreeOne)
{
  LogCapture log;
  // Returns the code together with whether the body ran, since a refusal must also leave the body
  // untouched.
  const auto callbackCall = [] {
    ClientCallbackScope callback;
    bool ran = false;
    const ovReturnCode rc = fullFrame(kSite, [&] {
      ran = true;
      return OV_API_RC_OK;
    });
    return std::make_pair(rc, ran);
  };

  EXPECT_EQ(std::async(std::launch::async, callbackCall).get(), std::make_pair(ovReturnCode{OV_API_RC_OK}, true));
  EXPECT_FALSE(log.contains("Interface is busy"));

  // Held until the end of the test. The test thread then waits for the other thread's result, so a
  // frame that waited for the lock instead of refusing would hang here.
  std::lock_guard<std::recursive_mutex> held(apiMutex());
  EXPECT_EQ(std::async(std::launch::async, callbackCall).get(), std::make_pair(ovReturnCode{OV_API_RC_NOT_POSSIBLE}, false));
  EXPECT_TRUE(log.contains("ovTestExport : WARNING: Interface is busy: function cannot wait for it inside a callback\n"));
  // Outside a callback the scope left nothing behind.
  EXPECT_FALSE(insideClientCallback());
}

// ---- Common checks ----

TEST_F(FrameTest, CommonChecksLogTheirWarningAndRefuse)
{
  LogCapture log;
  auto text = std::make_shared<ov::string::String>("registered");
  const ovStringHandle registered = stringRegistry().add(text);
  // The address of a local is never in the registry, so it serves as a handle value that was once
  // valid or never was.
  const ovStringHandle stale = reinterpret_cast<ovStringHandle>(&log);
  const ovStringHandle none = nullptr;

  struct Case {
    const char* name;
    std::function<ovReturnCode()> check;
    ovReturnCode code;
    const char* warning; ///< null: nothing logged
  };
  // For a new handle only a value that is registered now is refused. A stale or null value may be
  // overwritten, so clients need not clear their variables first.
  const Case cases[] = {
      {"null pointer", [] { return checkPointer(kSite, nullptr); }, -2, "NULL pointer passed."},
      {"pointer", [&] { return checkPointer(kSite, &log); }, 0, nullptr},
      {"null handle", [&] { return checkHandle(kSite, stringRegistry(), none); }, -2, "Invalid ovStringHandle."},
      {"unknown handle", [&] { return checkHandle(kSite, stringRegistry(), stale); }, -2, "Invalid ovStringHandle."},
      {"known handle", [&] { return checkHandle(kSite, stringRegistry(), registered); }, 0, nullptr},
      {"new handle into null", [&] { return checkNewHandle(kSite, stringRegistry(), static_cast<ovStringHandle*>(nullptr)); },
       -2, "NULL pointer passed."},
      {"new handle over registered", [&] { return checkNewHandle(kSite, stringRegistry(), &registered); }, -2,
       "ovStringHandle already created."},
      {"new handle over stale value", [&] { return checkNewHandle(kSite, stringRegistry(), &stale); }, 0, nullptr},
      {"new handle over null value", [&] { return checkNewHandle(kSite, stringRegistry(), &none); }, 0, nullptr},
      {"other thread than main", [] { return std::async(std::launch::async, [] { return checkMainThread(kSite); }).get(); },
       -1, "Function can only be called by main thread"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One capture serves all cases and its lines pile up, so each case is judged by the growth:
    // one line for a warning, none for a success.
    const std::size_t before = log.lines().size();
    EXPECT_EQ(c.check(), c.code);
    const auto lines = log.lines();
    if (c.warning) {
      ASSERT_EQ(lines.size(), before + 1);
      EXPECT_NE(lines.back().find(std::string("ovTestExport : WARNING: ") + c.warning + "\n"), std::string::npos)
          << lines.back();
    }
    else {
      EXPECT_EQ(lines.size(), before);
    }
  }
  // This fixture never calls ovAPIQuit, so the string has to be taken out of the shared registry
  // by hand, or it would still be there for later tests.
  std::shared_ptr<ov::string::String> removed;
  stringRegistry().remove(registered, removed);
}

} // namespace api_frame_test
