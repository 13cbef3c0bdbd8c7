/*
 * Follows a VideoData item from creation, through taking over camera frames, to handing them back,
 * and checks the overlay lists, output records and extra data it carries. An item shares its
 * frames by handle, so a frame returns to its camera's pool only when the last handle is gone.
 * Releasing the frames leaves the numbers, times and overlay lists in place. The overlay list
 * tests use a shape that counts its living instances, which makes copies and deletions visible.
 */
#include "posekit/videopipe/VideoData.h"

#include "posekit/cameras/VideoFrame.h"
#include "posekit/cameras/VideoFramePool.h"
#include "posekit/outputdata/EngineOutputData.h"
#include "posekit/outputdata/TimingOutputData.h"
#include "posekit/videopipe/OverlayData.h"
#include "posekit/videopipe/tests/PipeTesting.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <functional>
#include <set>
#include <stdexcept>

namespace video_data_test {

using testing_support::ScriptedCamera;
using VideoPipePack::VideoData;

// Takes one frame from each camera, in order, so the index in the list is the camera number. Each
// call uses up a frame number of every camera.
VideoData::FrameList framesOf(const testing_support::Cameras& cameras)
{
  VideoData::FrameList frames;
  for (const auto& camera : cameras)
    frames.push_back(camera->accessVideoFrame());
  return frames;
}

// Compares the whole message, to tell the subscript check from other range errors. An exception of
// another type is not caught here and fails the test.
void expectSubscriptError(const std::function<void()>& call, const char* what)
{
  try {
    call();
    ADD_FAILURE() << what << ": no failure";
  } catch (const std::out_of_range& error) {
    EXPECT_STREQ(error.what(), "invalid vector<T> subscript") << what;
  }
}

TEST(VideoDataTest, ANewItem)
{
  const std::shared_ptr<VideoData> item = VideoData::create(2);
  EXPECT_EQ(item->numCameras(), 2);
  // Frame number and processor position start at -1, as 0 is a value that a finished item can
  // have.
  EXPECT_EQ(item->frameNumber, -1);
  EXPECT_EQ(item->processorPosition, -1);
  EXPECT_EQ(item->captureTicks, 0u);
  EXPECT_EQ(item->cameraFrameRate, 0.0f);
  EXPECT_EQ(item->pipeFrameRate, 0.0f);
  EXPECT_EQ(item->utcTime.toSeconds(), 0.0);
  // The slots for both cameras exist from the start but are empty. Reading an empty slot is fatal
  // and does not yield a null pointer.
  testing_support::expectFatal([&] { item->videoFramePtr(0); }, "VideoFrame not set, or has been released.");
  testing_support::expectFatal([&] { item->videoFramePtr(1); }, "VideoFrame not set, or has been released.");

  // Equal pointers collapse in a set, so 2 cameras x 15 layers give 30 entries only if no two
  // slots share a list.
  std::set<const videoLib::OverlayData*> lists;
  for (int layer = 0; layer < VideoData::kOverlayLayers; ++layer)
    for (int camera = 0; camera < 2; ++camera) {
      const auto& list = item->sharedItemPtr(camera, layer);
      ASSERT_TRUE(list);
      EXPECT_EQ(list->size(), 0u);
      lists.insert(list.get());
    }
  EXPECT_EQ(lists.size(), 30u) << "every entry a list of its own";
  expectSubscriptError([&] { item->sharedItemPtr(2, 0); }, "camera 2");
  // Layers run from 0 to 14, so 15 is the first bad one.
  expectSubscriptError([&] { item->sharedItem(0, 15); }, "layer 15");
  expectSubscriptError([&] { item->sharedItem(-1, 0); }, "camera -1");

  ASSERT_EQ(item->outputDataCount(), 1);
  ASSERT_TRUE(item->engineOutputData());
  // The engine output record is made with the item and sits at index 0; added records follow it.
  EXPECT_EQ(item->outputDataAt(0)->objectID(), ov::eod::EngineOutputData::OBJECT_ID);
  expectSubscriptError([&] { item->outputDataAt(1); }, "record 1");
  item->addOutputData(std::shared_ptr<ov::eod::Serializable>(new ov::eod::TimingOutputData()));
  EXPECT_EQ(item->outputDataCount(), 2);
  EXPECT_EQ(item->outputDataAt(1)->objectID(), ov::eod::TimingOutputData::OBJECT_ID);
}

TEST(VideoDataTest, SetVideoFramesTakesCameraZerosNumberAndTimes)
{
  const auto cameras = testing_support::scriptedCameras(2);
  cameras[0]->setNextFrameNumber(41);
  cameras[0]->scriptTimes(ov::timer::PreciseTimeValue(12.5), ov::timer::PreciseTimeValue(1700000000.25), 0.1);
  cameras[1]->setNextFrameNumber(7);
  const std::shared_ptr<VideoData> item = VideoData::create(2);

  // One frame for two cameras is refused before anything is stored, but fetching it used up camera
  // 0's frame 41. The next fetch therefore gives 42, with both clocks 0.1 s further: 12.6 and
  // 1700000000.35.
  testing_support::expectFatal([&] { item->setVideoFrames({cameras[0]->accessVideoFrame()}); },
                               "Different number of cameras");
  testing_support::expectFatal([&] { item->videoFramePtr(0); }, "VideoFrame not set, or has been released.");
  EXPECT_EQ(item->frameNumber, -1);

  const VideoData::FrameList frames = framesOf(cameras);
  item->setVideoFrames(frames);
  EXPECT_EQ(item->frameNumber, 42) << "camera 0's second frame";
  EXPECT_DOUBLE_EQ(item->upTime.toSeconds(), 12.6);
  EXPECT_DOUBLE_EQ(item->utcTime.toSeconds(), 1700000000.35);
  EXPECT_EQ(item->captureTicks, frames[0]->sourceImageTicks());
  EXPECT_NE(item->captureTicks, 0u);
  // The item holds the very frames it was given, not copies of them.
  EXPECT_EQ(item->videoFramePtr(1), frames[1]);
  EXPECT_EQ(&item->videoFrame(0), frames[0].get());
  // A bad index has a different message from an empty slot, so a caller can tell the two faults
  // apart.
  testing_support::expectFatal([&] { item->videoFramePtr(-1); }, "Invalid camera number");
  testing_support::expectFatal([&] { item->videoFramePtr(2); }, "Invalid camera number");
}

TEST(VideoDataTest, ReleasedFramesGoBackToTheirPools)
{
  const auto cameras = testing_support::scriptedCameras(2);
  const std::shared_ptr<VideoData> item = VideoData::create(2);
  item->setVideoFrames(framesOf(cameras));
  // Kept for comparison, as number and time must outlast the frames they came from.
  const int number = item->frameNumber;
  const double up = item->upTime.toSeconds();
  EXPECT_EQ(cameras[0]->pool()->elementsInUse(), 1);
  EXPECT_EQ(cameras[1]->pool()->elementsInUse(), 1);

  // A second handle to camera 1's frame, which keeps that frame out of its pool after the item has
  // let go.
  std::shared_ptr<ov::camera::VideoFrame> kept = item->videoFramePtr(1);
  EXPECT_TRUE(item->holdsVideoFrame(0));
  EXPECT_TRUE(item->holdsVideoFrame(1));
  // Unlike videoFramePtr(), this query answers false for a bad camera number and does not fail.
  EXPECT_FALSE(item->holdsVideoFrame(2));
  EXPECT_FALSE(item->holdsVideoFrame(-1));
  item->releaseVideoFrames();
  EXPECT_FALSE(item->holdsVideoFrame(0));
  EXPECT_FALSE(item->holdsVideoFrame(1));
  EXPECT_EQ(cameras[0]->pool()->elementsInUse(), 0) << "back with its last handle";
  EXPECT_EQ(cameras[1]->pool()->elementsInUse(), 1) << "still held by another";
  kept.reset();
  EXPECT_EQ(cameras[1]->pool()->elementsInUse(), 0);

  testing_support::expectFatal([&] { item->videoFramePtr(0); }, "VideoFrame not set, or has been released.");
  EXPECT_EQ(item->numCameras(), 2);
  EXPECT_EQ(item->frameNumber, number);
  EXPECT_EQ(item->upTime.toSeconds(), up);
  EXPECT_EQ(item->sharedItem(1, 14).size(), 0u) << "the rest of the item stays usable";
}

// Empty because the container tells its objects apart by type, not by content.
struct DebugImages
{
};

TEST(VideoDataTest, ExtraDataHoldsOneObjectPerType)
{
  const std::shared_ptr<VideoData> item = VideoData::create(1);
  auto images = std::make_shared<DebugImages>();
  item->extraData().insert(images);
  // The object was put in as a shared pointer, so the pointer type is the key to ask for, not
  // DebugImages itself.
  EXPECT_TRUE(item->extraData().contains<std::shared_ptr<DebugImages>>());
  EXPECT_EQ(item->extraData().get<std::shared_ptr<DebugImages>>(), images);
  try {
    // A different object of the same type, so the refusal depends on the type and not on the
    // pointer.
    item->extraData().insert(std::make_shared<DebugImages>());
    ADD_FAILURE() << "a second object of one type";
  } catch (const Container::AnyContainerError& error) {
    EXPECT_STREQ(error.what(), "AnyContainer::insert() - Cannot store more than one object per type");
  }
  try {
    item->extraData().get<std::shared_ptr<VideoData>>();
    ADD_FAILURE() << "a missing type";
  } catch (const Container::AnyContainerError& error) {
    EXPECT_STREQ(error.what(), "AnyContainer::get() - Could not find requested object type");
  }
}

// An overlay shape that counts its instances and knows its tag.
class TaggedShape : public videoLib::OverlayObject
{
public:
  // The counter belongs to the test and is held by reference, so it must outlive every shape and
  // every clone.
  TaggedShape(int tag, int& alive) : OverlayObject(0xff00ff00u, 1.5f), tag(tag), _alive(alive) { ++_alive; }
  // Written out because a generated copy would not count itself. Two shapes and two clones would
  // then end at 2 - 4 = -2.
  TaggedShape(const TaggedShape& other) : OverlayObject(other), tag(other.tag), _alive(other._alive) { ++_alive; }
  ~TaggedShape() override { --_alive; }
  // Goes through the copy constructor, so each clone is counted on the same counter as its
  // original.
  std::unique_ptr<videoLib::OverlayObject> clone() const override { return std::make_unique<TaggedShape>(*this); }
  void paint(QPainter*, const ov::image::coords::ImageTransformChain&, float) const override {}
  void print() const override {}
  void accept(videoLib::OverlayVisitor*) override {}
  void copyData(const videoLib::OverlayObject&) override {}
  // Being const, it rules out assigning one shape to another. Assigning a list has to clone the
  // shapes instead.
  const int tag;

private:
  int& _alive;
};

TEST(OverlayDataTest, CopiesCloneTheObjectsAndClearDeletesThem)
{
  // Declared outside the inner block so that it outlives the lists and can be read after they have
  // deleted their shapes.
  int alive = 0;
  {
    videoLib::OverlayData list;
    list.addObject(std::make_unique<TaggedShape>(1, alive));
    list.addObject(std::make_unique<TaggedShape>(2, alive));
    // A null object is dropped silently, and the size stays at 2.
    list.addObject(nullptr);
    EXPECT_EQ(list.size(), 2u);
    EXPECT_EQ(alive, 2);

    videoLib::OverlayData copy(list);
    EXPECT_EQ(copy.size(), 2u);
    EXPECT_EQ(alive, 4) << "a deep copy";

    videoLib::OverlayData other;
    other.addObject(std::make_unique<TaggedShape>(9, alive));
    // Five shapes are alive before this line: 2 in the list, 2 in the copy and 1 here. Deleting
    // one and cloning two gives 6.
    other = list;
    EXPECT_EQ(other.size(), 2u);
    EXPECT_EQ(alive, 6) << "the old object deleted, two clones made";
    // An assignment that deleted its own objects before cloning the source would lose them here.
    other = other;
    EXPECT_EQ(other.size(), 2u) << "self-assignment changes nothing";
    EXPECT_EQ(alive, 6);

    list.clear();
    EXPECT_EQ(list.size(), 0u);
    // Only the list's own two shapes go, 6 - 2 = 4, as the two copies hold clones.
    EXPECT_EQ(alive, 4);
  }
  EXPECT_EQ(alive, 0) << "the lists delete their objects";
}

} // namespace video_data_test
