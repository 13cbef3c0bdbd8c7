// The ring buffer's turn of slots and its two preconditions.

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/diagnostics/RingBuffer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace ring_buffer_test {

// Only a FatalProgramError is turned into text; a call that passes gives "no error", and other
// exceptions leave the function.
std::string fatalMessage(const std::function<void()>& call)
{
  try {
    call();
  } catch (const Debug::FatalProgramError& e) {
    return e.message();
  }
  return "no error";
}

TEST(RingBufferTest, RotateHandsOutTheSlotsInTurn)
{
  Container::RingBuffer<int> ring;
  ring.resize(3, 7);
  EXPECT_EQ(ring.newest(), 7);
  for (int i = 1; i <= 5; ++i)
    ring.rotate() = i;
  // Slots 1, 2, 0, 1, 2 took 1 to 5: 3 stays in slot 0.
  EXPECT_EQ(ring.newest(), 5);
  EXPECT_EQ(ring.back(1), 4);
  EXPECT_EQ(ring.back(2), 3);
  int sum = 0;
  for (const int v : ring)
    sum += v;
  // 3 + 4 + 5: the loop visits the three slots once each; their order is not checked.
  EXPECT_EQ(sum, 12);
  // After resizing, the newest element is the fill value 9 and not the old 5.
  ring.resize(2, 9);
  EXPECT_EQ(ring.size(), 2u);
  EXPECT_EQ(ring.newest(), 9);
}

TEST(RingBufferTest, Preconditions)
{
  Container::RingBuffer<int> ring;
  // The refused resize leaves the ring without elements, which makes the next two calls fail.
  EXPECT_EQ(fatalMessage([&] { ring.resize(-1); }), "Precondition failure: num_elems >= 0");
  EXPECT_EQ(fatalMessage([&] { ring.rotate(); }), "Precondition failure: ! _elems.empty()");
  EXPECT_EQ(fatalMessage([&] { (void)ring.newest(); }), "Precondition failure: ! _elems.empty()");
  ring.resize(0);
  EXPECT_TRUE(ring.empty());
}

} // namespace ring_buffer_test
