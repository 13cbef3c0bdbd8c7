#pragma once
// How an engine operation lets errors out. Each operation runs its body
// through one of these two functions, so both engines pass errors alike:
//
//   void HeadTrackerEngineV2::pause(bool pause)
//   {
//     ov::thread::Lock lock(&_mutex);
//     passEngineErrors(OV_ENGINE_OPERATION, [&] { ... });
//   }
//
// passEngineErrors:
// - an EngineError, or any other Debug::Error<EngineError>, passes unchanged;
// - any other Debug::ProgramError is raised again as Debug::Error<EngineError>
//   with the caught message and trace and one more location naming the
//   operation (no code: the C interface answers it as a fatal error);
// - a Debug::FatalProgramError that is not a program error (a failed
//   precondition, "Fatal Error") and every other exception pass unchanged.
//
// passCameraErrors is the form of the operations that create or attach a
// camera: an EngineError passes unchanged, and any other Debug::ProgramError
// becomes EngineError -9 (code::kCameraNotFound) with the caught message and
// the operation's location. The rest passes as above.
//
// Reentrant; the body runs on the calling thread.

#include "posekit/engines/EngineError.h"

#include <utility>

namespace ov::engine {

/// Where an engine operation runs; the code location is only built when an error
/// is passed on, so the common path costs nothing.
class EngineOperation
{
public:
  constexpr EngineOperation(int line, const char* file, const char* pretty_function) noexcept
      : _line(line), _file(file), _prettyFunction(pretty_function)
  {
  }
  /// The location naming the operation ("ov::engine::Engine::pause").
  Debug::CodeLocation location() const;

private:
  int _line;
  const char* _file;
  const char* _prettyFunction;
};

namespace detail {
[[noreturn]] void raiseAsEngineFamily(const Debug::ProgramError& error, const EngineOperation& operation);
[[noreturn]] void raiseAsCameraError(const Debug::ProgramError& error, const EngineOperation& operation);
} // namespace detail

template <class Body>
decltype(auto) passEngineErrors(const EngineOperation& operation, Body&& body)
{
  try {
    return std::forward<Body>(body)();
  } catch (const Debug::Error<EngineError>&) {
    throw;
  } catch (const Debug::ProgramError& error) {
    detail::raiseAsEngineFamily(error, operation);
  }
}

template <class Body>
decltype(auto) passCameraErrors(const EngineOperation& operation, Body&& body)
{
  try {
    return std::forward<Body>(body)();
  } catch (const EngineError&) {
    throw;
  } catch (const Debug::ProgramError& error) {
    detail::raiseAsCameraError(error, operation);
  }
}

} // namespace ov::engine

/// The engine operation written around it.
#define OV_ENGINE_OPERATION ::ov::engine::EngineOperation(__LINE__, __FILE__, __PRETTY_FUNCTION__)
