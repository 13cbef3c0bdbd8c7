// The root record of a frame: its own form, the pools that records come
// from, and the accessors that find, create and upgrade the frame's records.

#include "posekit/outputdata/EngineOutputData.h"
#include "posekit/outputdata/EngineStateOutputData.h"
#include "posekit/outputdata/EyeClosureOutputData.h"
#include "posekit/outputdata/EyeId.h"
#include "posekit/outputdata/EyeOutputData.h"
#include "posekit/outputdata/FaceOutputData.h"
#include "posekit/outputdata/FaceOutputDataV2.h"
#include "posekit/outputdata/FaceSetOutputData.h"
#include "posekit/outputdata/FaceTextureOutputData.h"
#include "posekit/outputdata/GazeOutputData.h"
#include "posekit/outputdata/HeadOutputData.h"
#include "posekit/outputdata/HeadOutputDataV2.h"
#include "posekit/outputdata/HeadTrackerStateOutputData.h"
#include "posekit/outputdata/ImageOutputData.h"
#include "posekit/outputdata/OutputDataUtils.h"
#include "posekit/outputdata/TimingOutputData.h"
#include "posekit/outputdata/detail/RecordPool.h"
#include "posekit/outputdata/tests/TestRecords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

namespace engine_output_data_test {

using namespace ov::eod;
using namespace posekit::test;

TEST(EngineOutputData, BinaryAndTextForms)
{
  EngineOutputData root;
  EXPECT_EQ(root.objectID(), 9);
  EXPECT_FALSE(root.isUniqueSubObject());
  root.setFrameNumber(5);
  // The size field 00 06 counts the bytes that follow it: 01, four frame number bytes with the
  // highest first, and a closing 00.
  EXPECT_EQ(hexBytes(serialized(root)), "09 00 06 01 00 00 00 05 00");
  // A cell is right-aligned to 15 characters and followed by one space, which keeps names above
  // their values: six spaces go before the nine characters of FRAME_NUM, fourteen before the
  // single digit 5.
  EXPECT_EQ(columnLine(root), "      FRAME_NUM ");
  EXPECT_EQ(valueLine(root), std::string(14, ' ') + "5 ");

  // The frame number is unsigned in both forms.
  root.setFrameNumber(0xFFFFFFFFu);
  const std::vector<char> bytes = serialized(root);
  EXPECT_EQ(hexBytes(bytes), "09 00 06 01 FF FF FF FF 00");
  EngineOutputData back;
  std::int32_t pos = 0;
  // ASSERT rather than EXPECT, because the checks below mean nothing if the bytes did not read.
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
  // clone() hands back a base pointer. Casting to a reference also checks the class: a clone of
  // another type would throw std::bad_cast here and fail the test.
  const auto& copy = dynamic_cast<const EngineOutputData&>(*clone);
  EXPECT_EQ(copy.frameNumber(), 12u);
  EXPECT_FALSE(copy.isValid());
}

/// A class that adds a member without a pool of its own.
class LargerRoot : public EngineOutputData
{
public:
  // Makes the object larger than EngineOutputData, so an allocation function inherited from it is
  // asked for more bytes than a block of its pool is sized for.
  double extra[4] = {};
};

TEST(RecordPools, RecordsComeFromThePoolOfTheirSize)
{
  using RootPool = ov::eod::detail::RecordPool<sizeof(EngineOutputData)>;
  // Plain new is what selects the pool. The pointer is to the base class, so the release at the
  // end of the test also goes through Serializable.
  const std::unique_ptr<Serializable> root(new EngineOutputData);
  EXPECT_TRUE(RootPool::is_from(root.get()));
  const std::unique_ptr<Serializable> clone = root->clone();
  EXPECT_TRUE(RootPool::is_from(clone.get()));

  // The larger class falls back to the heap and goes back there.
  std::unique_ptr<Serializable> larger(new LargerRoot);
  EXPECT_FALSE(RootPool::is_from(larger.get()));
  // Nothing is asserted after the release. Handing this block to the pool by mistake would show up
  // as a crash or in a memory checker.
  larger.reset();

  // Records are made and released on several threads at once.
  std::vector<std::thread> threads;
  // Four threads make 20000 records each, and each record is dropped at the end of its loop pass,
  // so allocations and releases from different threads interleave.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 20000; ++i) {
        // std::make_shared would place the object in a block of its own making and pass by the
        // class's operator new, leaving the pool untested.
        const auto record = std::shared_ptr<EngineOutputData>(new EngineOutputData);
        // Writes into the block, so one block handed to two threads at once would be a data race
        // and not go unnoticed by a race detector.
        record->setFrameNumber(static_cast<std::uint32_t>(i));
      }
    });
  // A thread must be joined before its std::thread is destroyed, otherwise std::terminate is
  // called.
  for (std::thread& thread : threads)
    thread.join();
}

} // namespace engine_output_data_test

namespace accessors {

using namespace ov::eod;
using namespace posekit::test;

/// A first-version head record with the given track state.
std::shared_ptr<Serializable> olderHead(std::uint8_t track_state)
{
  // The field block is 54 bytes long. All are zero apart from the first, which carries the track
  // state.
  std::vector<char> fields(54, 0);
  fields[0] = static_cast<char>(track_state);
  std::int32_t pos = 0;
  // Going through the factory gives a record in the state it has after reading a file, with no
  // sub-objects.
  return SerializableFactory::instance().newObject(
      recordBytes(HeadOutputData::OBJECT_ID, compositePayload(fields, {})), pos);
}

/// A first-version face record without landmarks.
std::shared_ptr<Serializable> olderFace()
{
  std::int32_t pos = 0;
  // The four zero bytes are the landmark count. A first-version face has no further fields when
  // the count is 0.
  return SerializableFactory::instance().newObject(
      recordBytes(FaceOutputData::OBJECT_ID, compositePayload({0, 0, 0, 0}, {})), pos);
}

template <class T>
std::shared_ptr<T> make()
{
  // Uses new and not std::make_shared, so that a class with its own operator new gets its memory
  // from there.
  return std::shared_ptr<T>(new T);
}

TEST(EngineOutputDataAccessors, AnOldFilesTopLevelRecordsMoveIntoANewFaceSet)
{
  // Written by an older producer: head (11), face (91) and eye records in
  // the root.
  EngineOutputData written;
  written.setFrameNumber(8);
  written.addSubObject(olderHead(7));
  written.addSubObject(olderFace());
  written.addSubObject(make<EyeOutputData>());
  written.addSubObject(make<TimingOutputData>());
  // The round trip through bytes leaves the older records in the root. Reading alone does not
  // upgrade them; the first accessor call does.
  const auto root = readBack<EngineOutputData>(written);
  ASSERT_TRUE(root);

  // This one call moves the head, face and eye records together, creating the face set on the way.
  const auto head = root->headOutputData();
  ASSERT_TRUE(head);
  EXPECT_TRUE(head->trackState());
  // The timing record is not part of a face and stays in the root.
  EXPECT_EQ(idsOf(*root), (std::vector<int>{TimingOutputData::OBJECT_ID, FaceSetOutputData::OBJECT_ID}));
  const auto face_set = root->faceSetOutputData(0);
  EXPECT_EQ(idsOf(*face_set), (std::vector<int>{EyeOutputData::OBJECT_ID, HeadOutputDataV2::OBJECT_ID,
                                                FaceOutputDataV2::OBJECT_ID}));
  // The accessor returns the very record held by the face set, not a copy, so changes made through
  // it reach the frame.
  EXPECT_EQ(face_set->subObject(HeadOutputDataV2::OBJECT_ID), head);
  EXPECT_EQ(root->numFaceSets(), 1);

  // Upgraded once, the record stays as it is.
  const std::vector<char> upgraded = serialized(*root);
  // A second upgrade finds nothing left to move. It must not add another face set or replace
  // records, and comparing the serialized bytes would reveal either.
  root->upgradeToFaceSetData();
  EXPECT_TRUE(root->faceOutputData());
  EXPECT_TRUE(root->eyeOutputData());
  EXPECT_EQ(serialized(*root), upgraded);
}

TEST(EngineOutputDataAccessors, OlderVersionsBesideNewerOnesAreDropped)
{
  EngineOutputData root;
  const auto current = make<HeadOutputDataV2>();
  root.addSubObject(current);
  root.addSubObject(olderHead(1));
  // The newer record wins and keeps its identity: the same pointer comes back although it now
  // lives in a new face set.
  EXPECT_EQ(root.headOutputData(), current);
  EXPECT_EQ(idsOf(root), (std::vector<int>{FaceSetOutputData::OBJECT_ID}));
  EXPECT_EQ(idsOf(*root.faceSetOutputData()), (std::vector<int>{HeadOutputDataV2::OBJECT_ID}));

  // Inside a face set the accessors upgrade, keeping what is older.
  EngineOutputData other;
  // Here the older head already sits in the face set, so it is replaced there by its newer
  // version, with nothing in the root to compete with it.
  const auto face_set = other.addNewSubObject<FaceSetOutputData>(FaceSetOutputData::OBJECT_ID);
  face_set->addSubObject(olderHead(0));
  ASSERT_TRUE(other.headOutputData());
  EXPECT_EQ(idsOf(*face_set), (std::vector<int>{HeadOutputDataV2::OBJECT_ID}));
}

TEST(EngineOutputDataAccessors, AFaceSetAlreadyHoldingTheRecordRefusesTheMove)
{
  // leftInRoot leaves out the face set itself, which is added to the expected ids below.
  // inFaceSetAfter includes the record that caused the refusal.
  struct Case
  {
    const char* what;
    std::function<std::shared_ptr<Serializable>()> inFaceSet;
    std::vector<int> leftInRoot;
    std::vector<int> inFaceSetAfter;
    const char* ending;
  };
  // The records move in the order head, face, eye, and the first clash stops the rest. With a face
  // in the way, the head (16) has already moved, so the face set ends with 16 and 93 while 93 and
  // 15 stay in the root.
  const Case cases[] = {
      {"head", [] { return make<HeadOutputDataV2>(); }, {16, 93, 15}, {16}, "Head output data already exists."},
      // A face set's older version counts once it is upgraded there.
      {"older head", [] { return olderHead(1); }, {16, 93, 15}, {16}, "Head output data already exists."},
      {"face", [] { return make<FaceOutputDataV2>(); }, {93, 15}, {16, 93}, "Face output data already exists."},
      // The records moved before the refusal stay moved.
      {"eye", [] { return make<EyeOutputData>(); }, {15}, {15, 16, 93}, "Eye output data already exists."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EngineOutputData root;
    root.addSubObject(make<HeadOutputDataV2>());
    root.addSubObject(make<FaceOutputDataV2>());
    root.addSubObject(make<EyeOutputData>());
    const auto face_set = root.addNewSubObject<FaceSetOutputData>(FaceSetOutputData::OBJECT_ID);
    face_set->addSubObject(c.inFaceSet());
    // Plain look-ups and even the count run the upgrade, so they can throw as well. The clash
    // remains after a refusal, which is why the second and third calls report the same message as
    // the first.
    for (const std::function<void()>& access :
         {std::function<void()>([&] { root.headOutputData(); }),
          std::function<void()>([&] { root.ensureEyeOutputData(); }),
          std::function<void()>([&] { root.numFaceSets(); })})
      EXPECT_EQ(serializableRefusal(access),
                std::string("EngineOutputData::upgradeToFaceSetData - ") + c.ending);
    std::vector<int> in_root = c.leftInRoot;
    in_root.push_back(FaceSetOutputData::OBJECT_ID);
    // Ids are listed in the order of signed bytes, so those from 128 up come before the small
    // ones: 200 compares as -56, ahead of 15.
    std::sort(in_root.begin(), in_root.end(), [](int a, int b) {
      return static_cast<std::int8_t>(a) < static_cast<std::int8_t>(b);
    });
    EXPECT_EQ(idsOf(root), in_root);
    EXPECT_EQ(idsOf(*face_set), c.inFaceSetAfter);
  }
}

TEST(EngineOutputDataAccessors, OnlyTheEnsureAccessorsCreate)
{
  EngineOutputData root;
  EXPECT_FALSE(root.headOutputData());
  EXPECT_FALSE(root.faceOutputData());
  EXPECT_FALSE(root.eyeOutputData());
  EXPECT_FALSE(root.faceSetOutputData());
  EXPECT_FALSE(root.timingOutputData());
  EXPECT_FALSE(root.engineStateOutputData());
  EXPECT_EQ(root.numFaceSets(), 0);
  // The look-ups above must leave no trace, not even an empty face set.
  EXPECT_TRUE(root.allSubObjects().empty());

  // Creates two records, the face set and the head inside it, hence the count of 1 below.
  const auto head = root.ensureHeadOutputData();
  ASSERT_TRUE(head);
  EXPECT_EQ(root.ensureHeadOutputData(), head);
  EXPECT_EQ(root.headOutputData(), head);
  EXPECT_EQ(root.numFaceSets(), 1);
  EXPECT_EQ(root.ensureFaceSetOutputData(), root.faceSetOutputData(0));
  // An index past the last face set gives an empty pointer, not an exception.
  EXPECT_FALSE(root.faceSetOutputData(1));
  const auto face = root.ensureFaceOutputData();
  const auto eyes = root.ensureEyeOutputData();
  // Listed by id, not by creation: the head was made first and the eye record last, yet 15 leads.
  EXPECT_EQ(idsOf(*root.faceSetOutputData()), (std::vector<int>{15, 16, 93}));
  EXPECT_EQ(root.faceOutputData(), face);
  EXPECT_EQ(root.eyeOutputData(), eyes);

  const auto timing = root.addNewSubObject<TimingOutputData>(TimingOutputData::OBJECT_ID);
  const auto engine = root.addNewSubObject<EngineStateOutputData>(EngineStateOutputData::OBJECT_ID);
  EXPECT_EQ(root.timingOutputData(), timing);
  EXPECT_EQ(root.engineStateOutputData(), engine);
}

TEST(EngineOutputDataAccessors, EyeClosureLookUp)
{
  EngineOutputData root;
  // Returns the text of the error, or a fixed sentence if none is thrown, so that a missing
  // exception fails the comparison with a readable message.
  const auto missing = [&] {
    try {
      utils::eyeClosureOutputData(root);
    } catch (const utils::OutputDataUtilsError& e) {
      EXPECT_STREQ(e.errorName(), "OutputDataUtilsError");
      return std::string(e.what());
    }
    return std::string("no OutputDataUtilsError");
  };
  EXPECT_FALSE(utils::hasEyeClosureOutputData(root));
  EXPECT_EQ(missing(), "No eye closure output data attached");
  // An eye record without a closure record counts as missing too, with the same message as no eye
  // record.
  const auto eyes = root.ensureEyeOutputData();
  EXPECT_FALSE(utils::hasEyeClosureOutputData(root));
  EXPECT_EQ(missing(), "No eye closure output data attached");
  // The closure record is now three levels down: root, face set, eye record, closure. The look-up
  // has to walk all of them.
  const auto closure = eyes->addNewSubObject<EyeClosureOutputData>(EyeClosureOutputData::OBJECT_ID);
  EXPECT_TRUE(utils::hasEyeClosureOutputData(root));
  EXPECT_EQ(utils::eyeClosureOutputData(root), closure);
}

TEST(EngineOutputDataAccessors, AFullFrameReadsBackToTheSameBytes)
{
  const std::shared_ptr<EngineOutputData> frame = fullFrame();
  // Taken before any accessor runs, because accessors may rearrange a frame. The last check of the
  // test compares against these bytes.
  const std::vector<char> bytes = serialized(*frame);
  const auto back = readBack<EngineOutputData>(*frame);
  ASSERT_TRUE(back);
  EXPECT_EQ(serialized(*back), bytes);
  EXPECT_EQ(columnLine(*back), columnLine(*frame));
  EXPECT_EQ(valueLine(*back), valueLine(*frame));

  EXPECT_EQ(back->frameNumber(), 42u);
  EXPECT_EQ(back->timingOutputData()->gmtMilliseconds(), 999);
  EXPECT_EQ(back->engineStateOutputData()->headtrackerStateOutputData()->state(), 4);
  EXPECT_EQ(back->headOutputData()->rotationEuler(), frame->headOutputData()->rotationEuler());
  const auto face = back->faceOutputData();
  EXPECT_EQ(face->landmarks().size(), 38u);
  EXPECT_EQ(face->faceId(), 3);
  const auto image = face->faceTextureOutputData()->textureImage();
  ASSERT_TRUE(image);
  EXPECT_EQ(image->pixels()[5], 35);
  EXPECT_EQ(back->eyeOutputData()->gazeOutputData()->gazeQuality(LEFT_EYE), 3);
  EXPECT_TRUE(utils::hasEyeClosureOutputData(*back));
  // The accessors changed nothing in a record of the current layout.
  EXPECT_EQ(serialized(*back), bytes);
}

} // namespace accessors
