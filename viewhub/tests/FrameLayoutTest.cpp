/*
 * Checks how a raw frame buffer is described as image planes, and how a bottom-up picture is
 * turned over in place. layoutPlanes fills an image info with plane addresses and row steps and
 * returns the number of planes, or 0 when it cannot lay the frame out. A negative pitch marks
 * bottom-up rows; flipRows takes such an info, reorders the memory and leaves a top-down
 * description.
 */
#include "viewhub/FrameLayout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace viewhub {
namespace {

TEST(FrameLayout, PlanesOfEveryCode)
{
  std::vector<std::uint8_t> buffer(64 * 1024);
  std::uint8_t* a = buffer.data();
  // 160 bytes is exactly 40 pixels of 4 bytes. The narrower formats keep the same pitch, so the
  // step comes from the argument and not from the width.
  const int p = 160, h = 60;
  for (std::int32_t code :
       {OV_API_IMAGECODE_BGRA_32U, OV_API_IMAGECODE_ARGB_32U, OV_API_IMAGECODE_BGR_24U,
        OV_API_IMAGECODE_RGB_24U, OV_API_IMAGECODE_GRAY_16U, OV_API_IMAGECODE_GRAY_8U,
        OV_API_IMAGECODE_YUY2}) {
    ovImageInfo info{};
    EXPECT_EQ(layoutPlanes(info, code, 40, h, a, p), 1) << code;
    EXPECT_EQ(info.format, code);
    EXPECT_EQ(info.res.w, 40);
    EXPECT_EQ(info.res.h, h);
    EXPECT_EQ(info.plane_addr[0], a);
    EXPECT_EQ(info.step_bytes[0], p);
    EXPECT_EQ(info.step_bytes[1], 0);
    EXPECT_EQ(info.plane_addr[1], nullptr);
    // Bottom-up: the top row lies last in memory.
    ASSERT_EQ(layoutPlanes(info, code, 40, h, a, -p), 1);
    // Here 160 * 59, so the top row starts 9440 bytes in and the step walks back.
    EXPECT_EQ(info.plane_addr[0], a + p * (h - 1));
    EXPECT_EQ(info.step_bytes[0], -p);
  }
  ovImageInfo info{};
  ASSERT_EQ(layoutPlanes(info, OV_API_IMAGECODE_I420, 160, h, a, p), 3);
  EXPECT_EQ(info.plane_addr[0], a);
  EXPECT_EQ(info.plane_addr[1], a + h * p);
  // The second plane starts at 60 * 160 = 9600, the third 30 * 80 = 2400 bytes later at 12000.
  EXPECT_EQ(info.plane_addr[2], a + h * p + (h / 2) * (p / 2));
  EXPECT_EQ(info.step_bytes[0], p);
  EXPECT_EQ(info.step_bytes[1], p / 2);
  EXPECT_EQ(info.step_bytes[2], p / 2);
  EXPECT_EQ(info.step_bytes[3], 0);
  // An odd pitch and height halve towards zero.
  ASSERT_EQ(layoutPlanes(info, OV_API_IMAGECODE_I420, 161, 61, a, 161), 3);
  // 9821 + 30 * 80 = 12221, with 61 / 2 = 30 and 161 / 2 = 80.
  EXPECT_EQ(info.plane_addr[2], a + 61 * 161 + 30 * 80);
  EXPECT_EQ(info.step_bytes[1], 80);
  // Nothing to lay out.
  EXPECT_EQ(layoutPlanes(info, 0x3231564e /* NV12 */, 160, h, a, p), 0);
  // The info still held three planes from the call before, so a zero step shows that a refusal
  // clears it.
  EXPECT_EQ(info.step_bytes[0], 0);
  EXPECT_EQ(layoutPlanes(info, OV_API_IMAGECODE_BGRA_32U, 40, h, nullptr, p), 0);
  EXPECT_EQ(layoutPlanes(info, OV_API_IMAGECODE_BGRA_32U, 40, h, a, 0), 0);
  EXPECT_EQ(info.plane_addr[0], nullptr);
}

TEST(FrameLayout, FlipRowsTurnsBottomUpTopDownInPlace)
{
  // One row has nothing to swap, an odd height has a middle row that stays, and an even height
  // swaps in pairs.
  for (int h : {1, 2, 5, 6}) {
    const int w = 3, step = w * 4 + 4; // padded rows
    // Memory holds the rows bottom-up: row r of the picture at h - 1 - r.
    std::vector<std::uint8_t> memory(std::size_t(step) * h);
    // Values r * 16 + i differ for all bytes, at most 5 * 16 + 15 = 95, so misplaced padding would
    // show too.
    for (int r = 0; r < h; ++r)
      for (int i = 0; i < step; ++i)
        memory[std::size_t(h - 1 - r) * step + i] = std::uint8_t(r * 16 + i);
    ovImageInfo info{};
    ASSERT_EQ(layoutPlanes(info, OV_API_IMAGECODE_BGRA_32U, w, h, memory.data(), -step), 1);
    std::vector<std::uint8_t> scratch;
    flipRows(info, scratch);
    EXPECT_EQ(info.plane_addr[0], memory.data()) << h;
    EXPECT_EQ(info.step_bytes[0], step) << h;
    for (int r = 0; r < h; ++r)
      for (int i = 0; i < step; ++i)
        ASSERT_EQ(memory[std::size_t(r) * step + i], std::uint8_t(r * 16 + i)) << h << " " << r;
    // A top-down description is left alone.
    flipRows(info, scratch);
    // A second flip would bring the last row here, for instance 4 * 16 = 64 at height 5.
    EXPECT_EQ(memory[0], 0);
  }
}

} // namespace
} // namespace viewhub
