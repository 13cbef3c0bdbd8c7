// The root record of a frame and the pools that records come from.

#include "posekit/outputdata/EngineOutputData.h"
#include "posekit/outputdata/detail/RecordPool.h"
#include "posekit/outputdata/tests/TestRecords.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace ov::eod;
using namespace posekit::test;

TEST(EngineOutputData, BinaryAndTextForms)
{
  EngineOutputData root;
  EXPECT_EQ(root.objectID(), 9);
  EXPECT_FALSE(root.isUniqueSubObject());
  root.setFrameNumber(5);
  EXPECT_EQ(hexBytes(serialized(root)), "09 00 06 01 00 00 00 05 00");
  EXPECT_EQ(columnLine(root), "      FRAME_NUM ");
  EXPECT_EQ(valueLine(root), std::string(14, ' ') + "5 ");

  // The frame number is unsigned in both forms.
  root.setFrameNumber(0xFFFFFFFFu);
  const std::vector<char> bytes = serialized(root);
  EXPECT_EQ(hexBytes(bytes), "09 00 06 01 FF FF FF FF 00");
  EngineOutputData back;
  std::int32_t pos = 0;
  ASSERT_TRUE(back.unSerialize(bytes, pos));
  EXPECT_EQ(back.frameNumber(), 0xFFFFFFFFu);
  EXPECT_EQ(valueLine(back), "     4294967295 ");
}

TEST(EngineOutputData, CloneKeepsFlagAndFrameNumber)
{
  EngineOutputData root;
  root.setFrameNumber(12);
  root.setValid(false);
  const std::unique_ptr<Serializable> clone = root.clone();
  const auto& copy = dynamic_cast<const EngineOutputData&>(*clone);
  EXPECT_EQ(copy.frameNumber(), 12u);
  EXPECT_FALSE(copy.isValid());
}

/// A class that adds a member without a pool of its own.
class LargerRoot : public EngineOutputData
{
public:
  double extra[4] = {};
};

TEST(RecordPools, RecordsComeFromThePoolOfTheirSize)
{
  using RootPool = ov::eod::detail::RecordPool<sizeof(EngineOutputData)>;
  const std::unique_ptr<Serializable> root(new EngineOutputData);
  EXPECT_TRUE(RootPool::is_from(root.get()));
  const std::unique_ptr<Serializable> clone = root->clone();
  EXPECT_TRUE(RootPool::is_from(clone.get()));

  // The larger class falls back to the heap and goes back there.
  std::unique_ptr<Serializable> larger(new LargerRoot);
  EXPECT_FALSE(RootPool::is_from(larger.get()));
  larger.reset();

  // Records are made and released on several threads at once.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 20000; ++i) {
        const auto record = std::shared_ptr<EngineOutputData>(new EngineOutputData);
        record->setFrameNumber(static_cast<std::uint32_t>(i));
      }
    });
  for (std::thread& thread : threads)
    thread.join();
}

} // namespace
