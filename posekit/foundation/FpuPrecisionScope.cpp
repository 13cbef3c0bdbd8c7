/*
 * Switches the calling thread's x87 precision on construction and puts the earlier one back on
 * destruction, writing the control word only when the two differ. Nested scopes unwind correctly
 * when they end in reverse order.
 */
#include "posekit/foundation/FpuPrecisionScope.h"

#include "platform/fpu/X87ControlWord.h"

#include <cstdint>

namespace ov::platform {
namespace {

std::uint16_t fieldOf(FpuPrecision precision)
{
  switch (precision) {
  case FPU_PRECISION_24: return ::platform::fpu::kPrecision24;
  case FPU_PRECISION_53: return ::platform::fpu::kPrecision53;
  case FPU_PRECISION_64: break;
  }
  return ::platform::fpu::kPrecision64;
}

} // namespace

FpuPrecision FpuPrecisionScope::currentPrecision()
{
  switch (::platform::fpu::precisionControl()) {
  case ::platform::fpu::kPrecision24: return FPU_PRECISION_24;
  case ::platform::fpu::kPrecision53: return FPU_PRECISION_53;
  default: return FPU_PRECISION_64;
  }
}

// m_saved is declared before m_changed, so it is already set when the comparison reads it.
FpuPrecisionScope::FpuPrecisionScope(FpuPrecision requested)
    : m_saved(currentPrecision()), m_changed(requested != m_saved)
{
  if (m_changed)
    ::platform::fpu::setPrecisionControl(fieldOf(requested));
}

FpuPrecisionScope::~FpuPrecisionScope()
{
  if (m_changed)
    ::platform::fpu::setPrecisionControl(fieldOf(m_saved));
}

} // namespace ov::platform
