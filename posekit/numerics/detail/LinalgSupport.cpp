/*
 * Turns LAPACK failures into exceptions, either raised directly or wrapped in the general linear
 * algebra type.
 */
#include "posekit/numerics/detail/LinalgSupport.h"

#include "posekit/foundation/LapackException.h"
#include "posekit/foundation/NamedExceptions.h"

namespace ov::linalg::detail {

void throwLapack(const std::string& message, const ov::exception::SourceLocation& at)
{
  throw ov::lapack::LapackException(ov::string::String(message), at);
}

void rethrowAsLinearAlgebra(const ov::lapack::LapackException& e,
                            const ov::exception::SourceLocation& at)
{
  // The copy takes over e's details; setCause keeps the LAPACK failure reachable from the wrapper.
  ov::exception::LinearAlgebraException wrapped(e, at);
  wrapped.setCause(e);
  throw wrapped;
}

} // namespace ov::linalg::detail
