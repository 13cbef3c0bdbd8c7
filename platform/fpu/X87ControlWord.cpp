/*
 * Reads and rewrites the calling thread's x87 control word. The public calls go through readWord
 * and writeWord, which use the fpu_control.h macros on x86 and a thread-local word elsewhere, so
 * the masking code is shared.
 */
#include "platform/fpu/X87ControlWord.h"

#if defined(__i386__) || defined(__x86_64__)
#include <fpu_control.h>
#endif

namespace platform::fpu {
namespace {

#if defined(__i386__) || defined(__x86_64__)
std::uint16_t readWord()
{
  fpu_control_t word = 0;
  _FPU_GETCW(word);
  return static_cast<std::uint16_t>(word);
}

void writeWord(std::uint16_t value)
{
  fpu_control_t word = value;
  _FPU_SETCW(word);
}
#else
thread_local std::uint16_t t_word = 0x37F; // the x87 power-on value
std::uint16_t readWord() { return t_word; }
void writeWord(std::uint16_t value) { t_word = value; }
#endif

} // namespace

std::uint16_t controlWord() { return readWord(); }

std::uint16_t precisionControl() { return readWord() & kPrecisionMask; }

void setPrecisionControl(std::uint16_t field)
{
  const std::uint16_t word = readWord();
  // With word 0x37F and field 0x200 this writes 0x07F | 0x200 = 0x27F.
  writeWord(static_cast<std::uint16_t>((word & ~kPrecisionMask) | (field & kPrecisionMask)));
}

} // namespace platform::fpu
