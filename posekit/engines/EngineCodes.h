#pragma once
// The numbers the engines share with the C interface: the return codes that
// ov::engine::EngineError carries, the engine types and the public engine
// states. The C header repeats these values and checks at compile time that
// they agree.

#include <cstdint>

namespace ov::engine {

/// The return codes the engine layer raises (and the C interface returns).
namespace code {
inline constexpr std::int32_t kNotPossible = -1;
inline constexpr std::int32_t kInvalidArgument = -2;
inline constexpr std::int32_t kCpuInadequate = -3;
inline constexpr std::int32_t kCameraNotFound = -9;
inline constexpr std::int32_t kInvalidState = -11;
inline constexpr std::int32_t kUnknownError = -13;
} // namespace code

/// What EngineInterface::type answers.
namespace engine_type {
inline constexpr int kHeadTracker = 1;
inline constexpr int kFaceSearcher = 2;
} // namespace engine_type

/// What EngineInterface::state answers.
namespace engine_state {
inline constexpr int kUninitialized = 1;
inline constexpr int kIdle = 2;
inline constexpr int kRawRecording = 3;
/// The face search engine's "searching" too.
inline constexpr int kInitializing = 4;
inline constexpr int kTracking = 5;
inline constexpr int kSearching = 6;
} // namespace engine_state

/// An engine's own run state, kept under its lock.
namespace run_state {
inline constexpr int kNotInitialized = 0;
/// The pipe exists; tracking follows the "Tracking" setting.
inline constexpr int kInitialized = 1;
/// The processors are inactive and the camera's images are recorded.
inline constexpr int kRawRecording = 2;
} // namespace run_state

} // namespace ov::engine
