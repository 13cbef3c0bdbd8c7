// A frame's debug images and overlay lists by id.

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/image/Image.h"
#include "posekit/videopipe/DebugImages.h"
#include "posekit/videopipe/OverlayData.h"

#include <gtest/gtest.h>

#include <memory>

namespace debug_images_test {

using videoLib::DebugImages;

// Builds small DebugImages containers on the stack and checks lookup by integer id. Queries for an
// absent id answer false while the lookups throw, stored pointers come back as the same object,
// and a replaced list lives on with whoever still holds it. Each test fills its own container, so
// no state passes between them.
TEST(DebugImagesTest, AbsentIdsThrowWithTheIdAsDetailsAndTheQueriesNeverThrow)
{
  const DebugImages debug;
  struct Case
  {
    const char* message;
    const char* function;
    bool image;
  };
  for (const Case& c : {Case{"Image not found: ", "videoLib::DebugImages::image", true},
                        Case{"Overlay not found: ", "videoLib::DebugImages::overlay", false}}) {
    // Starts as true, so the check below passes only if the query really returned false.
    bool present = true;
    EXPECT_NO_THROW(present = c.image ? debug.hasImage(7) : debug.hasOverlay(7));
    EXPECT_FALSE(present);
    try {
      if (c.image)
        debug.image(7);
      else
        debug.overlay(7);
      // Reached only when the lookup returned without throwing.
      ADD_FAILURE() << c.message;
    } catch (const Debug::Error<DebugImages>& error) {
      EXPECT_EQ(error.title(), "DebugImages");
      EXPECT_EQ(error.message(), c.message);
      EXPECT_EQ(error.details(), "7");
      EXPECT_FALSE(error.isFatal());
      // Stops here on an empty trace, since front() needs an element.
      ASSERT_FALSE(error.trace().empty());
      EXPECT_EQ(error.trace().front().function(), c.function);
    }
  }
}

TEST(DebugImagesTest, StoredImagesAndListsAreHandedOutShared)
{
  DebugImages debug;
  const auto image = std::make_shared<ov::image::Image<ov::image::GRAY_8U>>(ov::vector::iVector2(4, 3));
  debug.images[3] = image;
  EXPECT_TRUE(debug.hasImage(3));
  EXPECT_FALSE(debug.hasImage(4));
  EXPECT_EQ(debug.image(3).get(), image.get());

  EXPECT_FALSE(debug.hasOverlay(4));
  debug.newOverlay(4);
  ASSERT_TRUE(debug.hasOverlay(4));
  EXPECT_EQ(debug.overlay(4)->size(), 0u);
}

TEST(DebugImagesTest, NewOverlayReplacesTheListWhileEarlierHoldersKeepTheOldOne)
{
  DebugImages debug;
  debug.newOverlay(4);
  const std::shared_ptr<videoLib::OverlayData> old = debug.overlay(4);
  // Marks the old list: one object here against none in its replacement.
  old->addCross({1, 2}, 0xFFFF0000, 1);
  debug.newOverlay(4);
  EXPECT_NE(debug.overlay(4).get(), old.get());
  EXPECT_EQ(debug.overlay(4)->size(), 0u);
  EXPECT_EQ(old->size(), 1u);
  EXPECT_EQ(old.use_count(), 1) << "released by the debug images";
}

} // namespace debug_images_test
