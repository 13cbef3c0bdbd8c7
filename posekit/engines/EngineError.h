#pragma once
// ov::engine::EngineError: the engines' exception. It is a program error of
// the engine family (Debug::Error<EngineError>) that also carries the return
// code the C interface hands back when the error reaches it. Its title is
// always "EngineError".
//
// Debug::Error<EngineError> alone is the family without a code: the engines
// raise it when they pass on another module's program error (see
// EngineErrorPassing.h); the C interface then answers it as any fatal error.

#include "posekit/diagnostics/ProgramError.h"

#include <cstdint>
#include <string>

namespace ov::engine {

class EngineError : public Debug::Error<EngineError>
{
public:
  static constexpr const char* kTitle = "EngineError";

  /// A program error titled "EngineError" with the message and a trace of the location.
  EngineError(const std::string& message, std::int32_t code, const Debug::CodeLocation& location);
  EngineError(const EngineError&) = default;
  EngineError& operator=(const EngineError&) = default;
  ~EngineError() override;

  /// The C interface's return code (ov::engine::code).
  std::int32_t code() const noexcept { return _code; }

private:
  std::int32_t _code;
};

} // namespace ov::engine
