#pragma once
// How destructors of the tracking library report a failure: they catch what
// escapes their body and pass it here, so that no destructor throws.
//
//   ~Holder()
//   {
//     try { release(); }
//     catch (const ov::exception::InternalException& e) {
//       ov::exception::detail::logDestructorException(e, OV_SOURCE_LOCATION());
//     } catch (const std::exception& e) {
//       ov::exception::detail::logDestructorException(e, OV_SOURCE_LOCATION());
//     }
//   }
//
// Thread-safe. Neither function throws.

#include "posekit/foundation/SourceLocation.h"

#include <exception>

namespace ov::exception {
class InternalException;
}

namespace ov::exception::detail {

/// Logs at level 1 "WARNING: " + what() of the wrapping copy of e with the
/// destructor's location, then breaks into an attached debugger.
void logDestructorException(const InternalException& e, const SourceLocation& location) noexcept;
/// The same for an exception of another family: logs the what() of an
/// InternalException titled "std::exception caught in destructor" whose
/// message is e.what().
void logDestructorException(const std::exception& e, const SourceLocation& location) noexcept;

} // namespace ov::exception::detail
