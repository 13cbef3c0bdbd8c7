/*
 * Checks that a scope object switches the x87 precision field of the current thread and puts the
 * earlier setting back when it ends. The tests set the field directly through the platform
 * functions, open a scope, and read the control word inside and after it. The fixture brackets
 * each test, since the setting would otherwise leak into the next one.
 */
#include "posekit/foundation/FpuPrecisionScope.h"

#include "platform/fpu/X87ControlWord.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace fpu_precision_scope_test {

using namespace ov::platform;

// Puts the thread's precision back whatever a test does.
class FpuPrecisionScopeTest : public ::testing::Test
{
protected:
  void SetUp() override { m_word = ::platform::fpu::controlWord(); }
  void TearDown() override
  {
    ::platform::fpu::setPrecisionControl(m_word & ::platform::fpu::kPrecisionMask);
  }
  // Holds the whole control word from before the test; only its precision bits are written back.
  std::uint16_t m_word = 0;
};

// The rows cover both kinds of case, a request equal to the current precision and one that
// differs. In the second row 64 bits is set outside and 24 requested, so the field reads 0x000
// inside and 0x300 again afterwards.
TEST_F(FpuPrecisionScopeTest, ChangesOnlyWhenDifferentAndRestoresWhatWasThere)
{
  struct Row
  {
    FpuPrecision before, requested;
    std::uint16_t fieldInside;
  };
  const Row rows[] = {
      {FPU_PRECISION_53, FPU_PRECISION_53, 0x200}, {FPU_PRECISION_64, FPU_PRECISION_24, 0x000},
      {FPU_PRECISION_64, FPU_PRECISION_53, 0x200}, {FPU_PRECISION_24, FPU_PRECISION_64, 0x300},
      {FPU_PRECISION_24, FPU_PRECISION_24, 0x000}, {FPU_PRECISION_53, FPU_PRECISION_64, 0x300},
  };
  for (const Row& row : rows) {
    { FpuPrecisionScope setUp(row.before); (void)setUp; }
    const std::uint16_t outerField = row.before == FPU_PRECISION_24   ? 0x000
                                     : row.before == FPU_PRECISION_53 ? 0x200
                                                                      : 0x300;
    ::platform::fpu::setPrecisionControl(outerField);
    // Bits outside the 0x300 precision field, such as rounding and exception masks, must stay the
    // same inside the scope and after it.
    const std::uint16_t otherBits = ::platform::fpu::controlWord() & ~0x300;
    {
      FpuPrecisionScope scope(row.requested);
      EXPECT_EQ(scope.savedPrecision(), row.before);
      EXPECT_EQ(scope.changed(), row.before != row.requested);
      EXPECT_EQ(::platform::fpu::precisionControl(), row.fieldInside);
      EXPECT_EQ(::platform::fpu::controlWord() & ~0x300, otherBits);
    }
    EXPECT_EQ(::platform::fpu::precisionControl(), outerField);
    EXPECT_EQ(::platform::fpu::controlWord() & ~0x300, otherBits);
  }
}

TEST_F(FpuPrecisionScopeTest, RestoresWhenAnExceptionLeavesTheScope)
{
  ::platform::fpu::setPrecisionControl(::platform::fpu::kPrecision64);
  try {
    FpuPrecisionScope scope(FPU_PRECISION_53);
    throw std::runtime_error("leaves the scope");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(FpuPrecisionScope::currentPrecision(), FPU_PRECISION_64);
}

TEST_F(FpuPrecisionScopeTest, ReservedSettingReadsAs64Bit)
{
  ::platform::fpu::setPrecisionControl(0x100);
  // Field value 0x100 is reserved on the x87. It counts as 64-bit, so a request for 64 bits finds
  // nothing to change.
  FpuPrecisionScope scope(FPU_PRECISION_64);
  EXPECT_EQ(scope.savedPrecision(), FPU_PRECISION_64);
  EXPECT_FALSE(scope.changed());
}

} // namespace fpu_precision_scope_test
