/*
 * Checks that the x87 precision field can be set and read back with the other control bits
 * unchanged, and that on x86 long double sums round accordingly.
 */
#include "platform/fpu/X87ControlWord.h"

#include <gtest/gtest.h>

namespace x87_control_word_test {

using namespace platform::fpu;

// 1 + 2^-40 survives 64- and 53-bit rounding but not 24-bit; 1 + 2^-60 only
// survives 64-bit.
long double addTiny(long double tiny)
{
  // Being volatile, the values are added at run time; a sum folded by the compiler would not
  // follow the control word.
  volatile long double one = 1.0L;
  volatile long double sum = one + tiny;
  return sum - one;
}

TEST(X87ControlWord, PrecisionFieldChangesLongDoubleRoundingAndNothingElse)
{
  const std::uint16_t original = controlWord();
  struct Row
  {
    std::uint16_t field;
    bool keeps2m40, keeps2m60;
  };
  for (const Row& row : {Row{kPrecision24, false, false}, Row{kPrecision53, true, false},
                         Row{kPrecision64, true, true}}) {
    setPrecisionControl(row.field);
    EXPECT_EQ(precisionControl(), row.field);
    EXPECT_EQ(controlWord() & ~kPrecisionMask, original & ~kPrecisionMask);
#if defined(__i386__) || defined(__x86_64__)
    EXPECT_EQ(addTiny(0x1p-40L) != 0, row.keeps2m40) << std::hex << row.field;
    EXPECT_EQ(addTiny(0x1p-60L) != 0, row.keeps2m60) << std::hex << row.field;
#endif
  }
  // Later code on this thread would otherwise keep the last row's precision.
  setPrecisionControl(original & kPrecisionMask);
  EXPECT_EQ(controlWord(), original);
}

} // namespace x87_control_word_test
