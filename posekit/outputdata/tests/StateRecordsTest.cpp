// The timing record, the engine, head-tracker and infrared unit states, and
// the face set.

#include "posekit/outputdata/EngineOutputData.h"
#include "posekit/outputdata/EngineStateOutputData.h"
#include "posekit/outputdata/FaceSetOutputData.h"
#include "posekit/outputdata/HeadTrackerStateOutputData.h"
#include "posekit/outputdata/IRPodStateOutputData.h"
#include "posekit/outputdata/TimingOutputData.h"
#include "posekit/outputdata/tests/TestRecords.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

namespace state_records_test {

using namespace ov::eod;
using namespace posekit::test;

TEST(TimingOutputData, BinaryAndTextForms)
{
  TimingOutputData timing;
  EXPECT_EQ(timing.objectID(), 10);
  // Twenty-two bytes: a double of 8, seconds 4, milliseconds 2, delay 4 and annotation id 4. Only
  // the annotation id does not start at zero; its four FF bytes are -1.
  EXPECT_EQ(hexBytes(fieldBytes(timing)),
            "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 FF FF FF FF");
  EXPECT_EQ(columnCells(timing), (std::vector<std::string>{"EXPERIMENT_TIME", "GMT_S", "GMT_MS",
                                                           "DELAY", "ANNOTATION_ID"}));

  timing.setExperimentTime(2.5);
  timing.setGmtSeconds(-2);
  timing.setGmtMilliseconds(999);
  timing.setDelay(0.25f);
  timing.setAnnotationId(6);
  const std::vector<char> f = fieldBytes(timing);
  // 999 is 0x03E7, high byte first. The offset 12 is the 8 bytes of the time plus the 4 of the
  // seconds, and the offsets below follow from the same widths.
  EXPECT_EQ(hexBytes({f.begin() + 12, f.begin() + 14}), "03 E7");
  EXPECT_EQ(fieldAt<double>(f, 0), 2.5);
  EXPECT_EQ(fieldAt<std::int32_t>(f, 8), -2);
  EXPECT_EQ(fieldAt<float>(f, 14), 0.25f);
  EXPECT_EQ(fieldAt<std::int32_t>(f, 18), 6);
  const auto back = readBack<TimingOutputData>(timing);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->gmtMilliseconds(), 999);
  EXPECT_EQ(valueCells(*back), (std::vector<std::string>{"2.5", "-2", "999", "0.25", "6"}));
  // The milliseconds are unsigned in the text form.
  timing.setGmtMilliseconds(65535);
  // A signed 16-bit reading of the same bytes would print -1.
  EXPECT_EQ(valueCells(timing)[2], "65535");
}

TEST(StateRecords, SetStateRanges)
{
  struct Case
  {
    std::int32_t state;
    bool engine;
    bool tracker;
  };
  // The engine takes -1 to 1 and the tracker -1 to 4. The cases stand on both sides of each limit,
  // so 2 is refused by one and accepted by the other.
  const Case cases[] = {{-2, false, false}, {-1, true, true}, {0, true, true}, {1, true, true},
                        {2, false, true},   {4, false, true}, {5, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    EngineStateOutputData engine;
    // Both start from a valid state that the refused cases do not use, so a setter that stored the
    // value before checking it would be noticed.
    engine.setState(0);
    HeadTrackerStateOutputData tracker;
    tracker.setState(3);
    EXPECT_EQ(argumentRefusal([&] { engine.setState(c.state); }),
              c.engine ? "no std::invalid_argument" : "unknown state");
    EXPECT_EQ(engine.state(), c.engine ? c.state : 0);
    EXPECT_EQ(argumentRefusal([&] { tracker.setState(c.state); }),
              c.tracker ? "no std::invalid_argument" : "state invalid");
    EXPECT_EQ(tracker.state(), c.tracker ? c.state : 3);
  }
  // The pair type is spelled out because each lambda has a type of its own, and the loop over a
  // braced list needs equal element types. The exceptions are caught here since argumentRefusal
  // would strip the prefix being checked.
  for (const auto& [source, set] :
       {std::pair<const char*, std::function<void()>>{"eod\\enginestateoutputdata:",
                                                      [] { EngineStateOutputData().setState(2); }},
        std::pair<const char*, std::function<void()>>{
            "eod\\headtrackerstateoutputdata:", [] { HeadTrackerStateOutputData().setState(5); }}}) {
    try {
      set();
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()).rfind(source, 0), 0u) << e.what();
    }
  }
}

TEST(StateRecords, BinaryForms)
{
  EngineStateOutputData engine;
  // Id 28, size 00 06, the leading 1, the state -1 in four bytes and a sub-record count of 0. The
  // size counts what follows it: 1 + 4 + 1 = 6.
  EXPECT_EQ(hexBytes(serialized(engine)), "28 00 06 01 FF FF FF FF 00");
  const auto tracker = std::shared_ptr<HeadTrackerStateOutputData>(new HeadTrackerStateOutputData);
  tracker->setState(4);
  engine.addSubObject(tracker);
  EXPECT_EQ(engine.headtrackerStateOutputData(), tracker);
  // The tracker's whole record takes 9 bytes, 3 of header and 6 of payload, so the engine's size
  // grows from 6 to 15, or 0F, and its count becomes 1. The parent's fields come before the nested
  // record.
  EXPECT_EQ(hexBytes(serialized(engine)), "28 00 0F 01 FF FF FF FF 01 29 00 06 01 00 00 00 04 00");
  EXPECT_EQ(columnCells(engine), (std::vector<std::string>{"ENGINE_STATE", "HT_STATE"}));
  EXPECT_EQ(valueCells(engine), (std::vector<std::string>{"-1", "4"}));
  // The engine holds one head-tracker record at most. A second one is refused even though it is a
  // different object.
  EXPECT_EQ(serializableRefusal([&] {
              engine.addSubObject(std::shared_ptr<HeadTrackerStateOutputData>(
                  new HeadTrackerStateOutputData));
            }),
            "SerializableComposite::addSubObject - Sub-object already exists in this composite");

  // States outside the setters' ranges are read and written as they are.
  const std::vector<char> seven = bytesOf({0x28, 0x00, 0x06, 0x01, 0x00, 0x00, 0x00, 0x07, 0x00});
  std::int32_t pos = 0;
  const auto read = std::dynamic_pointer_cast<EngineStateOutputData>(
      SerializableFactory::instance().newObject(seven, pos));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->state(), 7);
  // Reading skips the range check of setState, and writing must give the 7 back, so that a record
  // can be passed on unchanged.
  EXPECT_EQ(serialized(*read), seven);

  IRPodStateOutputData pod;
  pod.setState(-3);
  pod.setPosition({1, 2, 3});
  // -3 is accepted, as this setter has none of the limits tested above. The position follows as
  // three big-endian floats: 3F 80 00 00 is 1, 40 00 00 00 is 2 and 40 40 00 00 is 3.
  EXPECT_EQ(hexBytes(fieldBytes(pod)), "FF FF FF FD 3F 80 00 00 40 00 00 00 40 40 00 00");
  EXPECT_EQ(columnCells(pod),
            (std::vector<std::string>{"IR_STATE", "IR_POS_X", "IR_POS_y", "IR_POS_Z"}));
  EXPECT_EQ(valueCells(pod), (std::vector<std::string>{"-3", "1", "2", "3"}));
}

TEST(FaceSetOutputData, OneRootHoldsSeveral)
{
  EngineOutputData root;
  // Unlike the head-tracker state, this record may occur more than once under the same parent, so
  // the second call must add and not throw.
  root.addNewSubObject<FaceSetOutputData>(FaceSetOutputData::OBJECT_ID);
  root.addNewSubObject<FaceSetOutputData>(FaceSetOutputData::OBJECT_ID);
  EXPECT_EQ(root.numFaceSets(), 2);
  // An empty set is just the leading 1 and a sub-record count of 0, hence the size of 2. It has no
  // fields of its own and so no columns either.
  EXPECT_EQ(hexBytes(serialized(FaceSetOutputData())), "5E 00 02 01 00");
  EXPECT_TRUE(columnLine(FaceSetOutputData()).empty());
}

} // namespace state_records_test
