// Landmark id groups, the face landmark records, the face texture and the
// image record.

#include "posekit/foundation/AlignedAllocator.h"
#include "posekit/outputdata/BinaryFields.h"
#include "posekit/outputdata/EngineOutputData.h"
#include "posekit/outputdata/FaceLandmarkIds.h"
#include "posekit/outputdata/FaceOutputData.h"
#include "posekit/outputdata/FaceOutputDataV2.h"
#include "posekit/outputdata/FaceTextureOutputData.h"
#include "posekit/outputdata/HeadOutputDataV2.h"
#include "posekit/outputdata/ImageOutputData.h"
#include "posekit/outputdata/RecordUpgradeTables.h"
#include "posekit/outputdata/tests/TestRecords.h"

#include <gtest/gtest.h>

#include <barrier>
#include <thread>

namespace face_records_test {

using namespace ov::eod;
using namespace posekit::test;

using Ids = std::vector<std::int32_t>;

TEST(FaceLandmarkIds, GroupsFromSeveralThreadsAtOnce)
{
  struct Group
  {
    const char* name;
    // Returns a reference, so the test can compare the addresses of the lists as well as their
    // contents.
    const Ids& (*ids)();
    Ids expected;
  };
  // Ids 4 and 5 are in both the core and the 100 group, and 6 and 7 in both the core and the 500
  // group. The full list has each id once, which makes 38. Its order is neither numeric nor that
  // of the group names: 700 and 600 come before 400 and 300.
  const Group groups[] = {
      {"core", &landmarkIdsCore, {0, 1, 2, 3, 4, 5, 6, 7}},
      {"100", &landmarkIds100Group, {4, 100, 101, 102, 5, 103, 104, 105}},
      {"200", &landmarkIds200Group, {200, 201, 202, 203, 204, 205, 206, 207}},
      {"100 and 200", &landmarkIds100And200Groups,
       {4, 100, 101, 102, 5, 103, 104, 105, 200, 201, 202, 203, 204, 205, 206, 207}},
      {"300", &landmarkIds300Group, {300, 301, 302}},
      {"400", &landmarkIds400Group, {400, 401, 402}},
      {"500", &landmarkIds500Group, {6, 7, 500, 501, 502, 503}},
      {"600", &landmarkIds600Group, {600, 601, 602}},
      {"700", &landmarkIds700Group, {700, 701, 702}},
      {"all", &landmarkIdsAll, {0,   1,   2,   3,   4,   5,   6,   7,   100, 101,
                                102, 103, 104, 105, 200, 201, 202, 203, 204, 205,
                                206, 207, 700, 701, 702, 600, 601, 602, 400, 401,
                                402, 300, 301, 302, 500, 501, 502, 503}},
  };

  // Every thread makes the first call of every group at the same moment (each
  // test runs in a process of its own under CTest).
  constexpr int kThreads = 8;
  // Holds each thread until all eight have arrived. Without it the first thread could finish
  // building the lists before the last one starts.
  std::barrier start(kThreads);
  // Sized before the threads start, so each thread appends to its own inner vector and the outer
  // one never reallocates. No lock is needed.
  std::vector<std::vector<const Ids*>> seen(kThreads);
  std::vector<std::thread> threads;
  // The thread number is captured by value because t changes while the threads are running.
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (const Group& group : groups)
        seen[t].push_back(&group.ids());
    });
  // The results may be read after this point: join makes the writes of the threads visible here.
  for (std::thread& thread : threads)
    thread.join();

  for (std::size_t g = 0; g < std::size(groups); ++g) {
    SCOPED_TRACE(groups[g].name);
    EXPECT_EQ(*seen[0][g], groups[g].expected);
    // Compares addresses, not contents. Each thread must have been given the same list object, so
    // a list built twice would fail even with equal ids.
    for (int t = 1; t < kThreads; ++t)
      EXPECT_EQ(seen[t][g], seen[0][g]);
  }
}

TEST(FaceOutputDataV2, EmptyRecordAndLandmarkOrder)
{
  FaceOutputDataV2 face;
  EXPECT_EQ(face.objectID(), 93);
  // Landmark count 0, face id -1 and glasses 2. These are the values of a face about which nothing
  // is known yet.
  EXPECT_EQ(hexBytes(fieldBytes(face)), "00 00 00 00 FF FF FF FF 02");

  // Set with the higher id first. The bytes must still list landmark 4 before 200, because
  // landmarks are kept in order of id.
  face.setLandmark({200, 1, 2, 3, 4, 5});
  face.setLandmark({4, 6, 7, 8, 9, 10});
  face.setFaceId(17);
  face.setGlasses(FaceOutputDataV2::GLASSES_FOUND);
  const std::vector<char> f = fieldBytes(face);
  // A landmark takes 24 bytes, a four-byte id and five floats. The other 9 are the count in front
  // and, behind the landmarks, the face id and the glasses byte.
  ASSERT_EQ(f.size(), 24u * 2 + 9);
  EXPECT_EQ(fieldAt<std::int32_t>(f, 0), 2);
  EXPECT_EQ(fieldAt<std::int32_t>(f, 4), 4);
  EXPECT_EQ(fieldAt<float>(f, 8), 6.0f);
  EXPECT_EQ(fieldAt<float>(f, 24), 10.0f);
  // The second landmark starts at 4 + 24 = 28, and the face id follows at 4 + 2 * 24 = 52.
  EXPECT_EQ(fieldAt<std::int32_t>(f, 28), 200);
  EXPECT_EQ(fieldAt<float>(f, 32), 1.0f);
  EXPECT_EQ(fieldAt<std::int32_t>(f, 52), 17);
  EXPECT_EQ(fieldAt<std::uint8_t>(f, 56), 1);

  const auto back = readBack<FaceOutputDataV2>(face);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->landmarks(), face.landmarks());
  EXPECT_EQ(back->faceId(), 17);
  EXPECT_EQ(back->glasses(), 1);
}

TEST(FaceLandmarks, TextureIdsBelongToTheTextureRecordOnly)
{
  struct Case
  {
    std::int32_t id;
    bool face;
  };
  // The ids on either side of both limits, plus a negative one. Each id is accepted by exactly one
  // of the two records.
  const Case cases[] = {{799, true}, {800, false}, {899, false}, {900, true}, {-1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    FaceOutputDataV2 face;
    FaceTextureOutputData texture;
    const FaceLandmark landmark{c.id, 1, 2, 3, 4, 5};
    EXPECT_EQ(argumentRefusal([&] { face.setLandmark(landmark); }),
              c.face ? "no std::invalid_argument" : "invalid landmark");
    EXPECT_EQ(argumentRefusal([&] { texture.setLandmark(landmark); }),
              c.face ? "landmark.id outside the range 800..899" : "no std::invalid_argument");
    // A refused landmark must not be stored, so the contents are checked as well as the message.
    EXPECT_EQ(face.hasLandmark(c.id), c.face);
    EXPECT_EQ(texture.landmarks().contains(c.id), !c.face);
  }

  // Reading does not apply the rule: a face record may come back with 850.
  std::vector<char> fields;
  writeField(fields, std::int32_t{1});
  // The list is of floats so that one loop can write the whole landmark. Its first entry is the id
  // and has to go out as an integer; 850 is exact as a float, so the comparison finds it.
  for (const float v : {850.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f})
    v == 850.0f ? writeField(fields, std::int32_t{850}) : writeField(fields, v);
  // The face id and the glasses byte complete the fields. Without them the record would be cut
  // short and fail for another reason.
  writeField(fields, std::int32_t{-1});
  writeField(fields, std::uint8_t{2});
  std::int32_t pos = 0;
  const auto face = std::dynamic_pointer_cast<FaceOutputDataV2>(SerializableFactory::instance().newObject(
      recordBytes(FaceOutputDataV2::OBJECT_ID, compositePayload(fields, {})), pos));
  ASSERT_TRUE(face);
  EXPECT_TRUE(face->hasLandmark(850));
}

TEST(FaceOutputDataV2, LandmarkAccess)
{
  FaceOutputDataV2 face;
  face.setLandmark({5, 1, 2, 3, 4, 5});
  // A landmark with an id already present replaces the old one, so the count stays 1 and x is 6
  // afterwards.
  face.setLandmark({5, 6, 7, 8, 9, 10});
  EXPECT_EQ(face.landmarks().size(), 1u);
  float x = 0, y = 0, z = 0;
  EXPECT_TRUE(face.faceCoordinate(5, x, y, z));
  EXPECT_EQ(x, 6);
  EXPECT_EQ(z, 8);
  // For an unknown id the outputs are left alone: x still holds the 6 of the call before.
  EXPECT_FALSE(face.faceCoordinate(6, x, y, z));
  EXPECT_EQ(x, 6);

  // Resetting zeroes the values but keeps the entry and its id. Resetting an id that is not there
  // adds nothing.
  face.resetLandmark(5);
  face.resetLandmark(6);
  EXPECT_EQ(face.landmarks().size(), 1u);
  EXPECT_EQ(face.landmarks().at(5), (FaceLandmark{5, 0, 0, 0, 0, 0}));
}

TEST(FaceOutputDataV2, TextFormListsEveryLandmarkOfTheColumns)
{
  FaceOutputDataV2 face;
  face.setLandmark({4, 1.5f, 2.5f, 3.5f, 0.25f, 0.75f});
  face.setLandmark({42, 9, 9, 9, 9, 9}); // not a column
  const std::vector<std::string> columns = columnCells(face);
  const std::vector<std::string> values = valueCells(face);
  // All the X, Y, Z columns come first, 38 * 3 = 114 of them, then the 76 U and V columns.
  // Landmark 4 is fifth in the list, so its X is at 4 * 3 = 12 and its U at 114 + 4 * 2 = 122.
  ASSERT_EQ(columns.size(), 38u * 3 + 38u * 2);
  ASSERT_EQ(values.size(), columns.size());
  EXPECT_EQ(columns[0], "FLM_0_X");
  EXPECT_EQ(columns[12], "FLM_4_X");
  EXPECT_EQ(columns[113], "FLM_503_Z");
  EXPECT_EQ(columns[114], "FLM_0_U");
  EXPECT_EQ(columns[122], "FLM_4_U");
  EXPECT_EQ(columns.back(), "FLM_503_V");
  // Landmarks that are not set print 0. The 9s of landmark 42 must appear nowhere.
  for (std::size_t i = 0; i < values.size(); ++i) {
    const char* expected = i == 12    ? "1.5"
                           : i == 13  ? "2.5"
                           : i == 14  ? "3.5"
                           : i == 122 ? "0.25"
                           : i == 123 ? "0.75"
                                      : "0";
    EXPECT_EQ(values[i], expected) << columns[i];
  }
}

/// Face record bytes with the given landmark count field and n landmarks.
std::vector<char> faceBytes(std::int32_t count, int n)
{
  std::vector<char> fields;
  // The count is written as given and may disagree with the n landmarks that follow; the tests
  // below depend on that.
  writeField(fields, count);
  for (int k = 0; k < n; ++k) {
    writeField(fields, std::int32_t{k});
    writeField(fields, std::array<float, 5>{1, 2, 3, 4, 5});
  }
  writeField(fields, std::int32_t{-1});
  writeField(fields, std::uint8_t{2});
  return recordBytes(FaceOutputDataV2::OBJECT_ID, compositePayload(fields, {}));
}

TEST(FaceOutputDataV2, LandmarkCountsFromTheStream)
{
  const SerializableFactory& factory = SerializableFactory::instance();
  // A negative count reads nothing...
  std::int32_t pos = 0;
  const auto none = std::dynamic_pointer_cast<FaceOutputDataV2>(factory.newObject(faceBytes(-5, 0), pos));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->landmarks().empty());
  // ... so landmarks that follow it are left over and the record does not
  // read (what they are read as may set more bits).
  for (const std::int32_t count : {-5, 0, 3, 0x7FFFFFFF}) {
    SCOPED_TRACE(count);
    const std::vector<char> bytes = faceBytes(count, 2);
    pos = 0;
    std::uint32_t status = 0;
    // A count that lies must not size memory for itself.
    EXPECT_EQ(factory.newObjectWithStatus(bytes, pos, status), nullptr);
    // Tests this one bit, because reading the leftover bytes as something else may set others.
    EXPECT_EQ(status & STATUS_READ_ERROR, STATUS_READ_ERROR);
    // After a failed read the position is back at the start of the record.
    EXPECT_EQ(pos, 0);
  }

  // Of two landmarks with one id the later stands.
  std::vector<char> fields;
  writeField(fields, std::int32_t{3});
  for (const std::int32_t id : {9, 2, 9}) {
    writeField(fields, id);
    // The size of the buffer serves as a different x for each landmark. It is taken after the id
    // is written: 8, 32 and 56, so the second landmark 9 is the one with 56.
    writeField(fields, std::array<float, 5>{static_cast<float>(fields.size()), 0, 0, 0, 0});
  }
  writeField(fields, std::int32_t{-1});
  writeField(fields, std::uint8_t{2});
  pos = 0;
  const auto face = std::dynamic_pointer_cast<FaceOutputDataV2>(factory.newObject(
      recordBytes(FaceOutputDataV2::OBJECT_ID, compositePayload(fields, {})), pos));
  ASSERT_TRUE(face);
  ASSERT_EQ(face->landmarks().size(), 2u);
  EXPECT_EQ(face->landmarks().at(9).x, 56.0f);
  // The map is sorted by id, so 2 comes first although it was read second.
  EXPECT_EQ(face->landmarks().begin()->first, 2);
}

TEST(FaceOutputData, FirstVersionAndItsUpgrade)
{
  std::vector<char> fields;
  writeField(fields, std::int32_t{2});
  for (const std::int32_t id : {4, 100}) {
    writeField(fields, id);
    writeField(fields, std::array<float, 5>{1, 2, 3, 0.5f, 0.25f});
  }
  const std::vector<char> bytes =
      recordBytes(FaceOutputData::OBJECT_ID, compositePayload(fields, {}));
  std::int32_t pos = 0;
  const auto older = std::dynamic_pointer_cast<FaceOutputData>(
      SerializableFactory::instance().newObject(bytes, pos));
  ASSERT_TRUE(older);
  // A count and two landmarks, 4 + 48 = 52. The first version has no face id and no glasses byte.
  EXPECT_EQ(older->fieldsSize(), 24u * 2 + 4);
  EXPECT_EQ(serialized(*older), bytes);
  float u = 0, v = 0;
  EXPECT_TRUE(older->textureCoordinate(100, u, v));
  EXPECT_EQ(v, 0.25f);
  EXPECT_FALSE(older->textureCoordinate(5, u, v));
  // Both versions share the same columns, so text written from older and newer records lines up.
  EXPECT_EQ(columnCells(*older), columnCells(FaceOutputDataV2()));

  EngineOutputData root;
  // Attached so that the upgrade has a sub-object to carry over as well as the fields.
  older->addSubObject(std::shared_ptr<FaceTextureOutputData>(new FaceTextureOutputData));
  root.addSubObject(older);
  // Works directly on the root: the older record is taken out and the newer one put in its place,
  // with no face set involved.
  upgradeSubObject(root, faceUpgradeTable(), false);
  EXPECT_EQ(idsOf(root), (std::vector<int>{FaceOutputDataV2::OBJECT_ID}));
  const auto face = root.subObject<FaceOutputDataV2>(FaceOutputDataV2::OBJECT_ID);
  EXPECT_EQ(face->landmarks(), older->landmarks());
  // Values the first version does not have come out as in a fresh record, so the upgrade does not
  // pretend that a face id or glasses were found.
  EXPECT_EQ(face->faceId(), -1);
  EXPECT_EQ(face->glasses(), FaceOutputDataV2::GLASSES_NOT_DETECTED);
  EXPECT_TRUE(face->faceTextureOutputData());
}

std::shared_ptr<ImageOutputData> image(std::uint32_t height = 2)
{
  const auto record = std::shared_ptr<ImageOutputData>(new ImageOutputData);
  const std::vector<unsigned char> pixels(height * 8, 0xAB);
  // The pixel buffer is local and gone once this function returns, so the record depends on
  // setImage making its own copy. The width is 3 and a line has 8 bytes; the line length, not the
  // width, decides the pixel count.
  record->setImage(3, height, 8, pixels.data(), 21);
  return record;
}

TEST(FaceTextureOutputData, TextureRules)
{
  FaceTextureOutputData texture;
  EXPECT_EQ(texture.textureType(), -1);
  // Type and image go together: a type from 0 up needs an image, and -1 goes with none. Either
  // mismatch is refused.
  EXPECT_EQ(argumentRefusal([&] { texture.setTexture(0, nullptr); }),
            "invalid type, face_texure values");
  EXPECT_EQ(argumentRefusal([&] { texture.setTexture(-1, image()); }),
            "invalid type, face_texure values");

  const auto first = image();
  texture.setTexture(0, first);
  EXPECT_EQ(texture.textureType(), 0);
  EXPECT_EQ(texture.textureImage(), first);
  const auto second = image(4);
  texture.setTexture(5, second);
  EXPECT_EQ(texture.textureType(), 5);
  EXPECT_EQ(texture.textureImage(), second);
  // A new texture replaces the old one. Simply adding the second image would be refused, since a
  // composite takes one record per id.
  EXPECT_EQ(texture.allSubObjects().size(), 1u);
  // The one valid call without an image. It removes the texture and resets the type.
  texture.setTexture(-1, nullptr);
  EXPECT_EQ(texture.textureType(), -1);
  EXPECT_FALSE(texture.textureImage());

  // Only images go in, and they do although they are no EngineOutputBase.
  EXPECT_EQ(serializableRefusal([&] {
              texture.addSubObject(std::shared_ptr<HeadOutputDataV2>(new HeadOutputDataV2));
            }),
            "FaceTextureOutputData::doAddSubObject - object not derived from ImageOutputData");
  texture.addSubObject(first);
  EXPECT_EQ(texture.textureImage(), first);
}

TEST(FaceTextureOutputData, LayoutAndReadBack)
{
  FaceTextureOutputData texture;
  // Type, four projection floats and the landmark count: 4 + 16 + 4. The image is a sub-object and
  // not part of the fields.
  EXPECT_EQ(texture.fieldsSize(), 24u);
  texture.setTextureProjection(128, 96, 0.5f, -0.5f);
  texture.setLandmark({801, 1, 2, 3, 4, 5});
  texture.setTexture(0, image());
  const std::vector<char> f = fieldBytes(texture);
  ASSERT_EQ(f.size(), 48u);
  // Type 0, then 128 as a big-endian float.
  EXPECT_EQ(hexBytes({f.begin(), f.begin() + 8}), "00 00 00 00 43 00 00 00");
  // Landmark count 1, then id 801, which is 0x321.
  EXPECT_EQ(hexBytes({f.begin() + 20, f.begin() + 28}), "00 00 00 01 00 00 03 21");
  // The texture has no columns of its own.
  EXPECT_EQ(columnCells(texture), columnCells(*texture.textureImage()));

  const auto back = readBack<FaceTextureOutputData>(texture);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->textureProjection(), (std::array<float, 4>{128, 96, 0.5f, -0.5f}));
  EXPECT_EQ(back->landmarks(), texture.landmarks());
  ASSERT_TRUE(back->textureImage());
  EXPECT_EQ(serialized(*back), serialized(texture));

  FaceOutputDataV2 face;
  const auto shared = std::shared_ptr<FaceTextureOutputData>(new FaceTextureOutputData(texture));
  face.setFaceTextureOutputData(shared);
  EXPECT_EQ(face.faceTextureOutputData(), shared);
  // Unlike setTexture, this setter does not replace: a second call is refused, even with the same
  // record.
  EXPECT_EQ(serializableRefusal([&] { face.setFaceTextureOutputData(shared); }),
            "SerializableComposite::addSubObject - Sub-object already exists in this composite");
}

/// Image record bytes as a writer would put them.
std::vector<char> imageBytes(const std::string& identifier, std::uint32_t height,
                             std::uint32_t bytes_per_line, std::size_t pixel_bytes)
{
  std::vector<char> payload;
  writeField(payload, std::uint32_t{5});
  writeField(payload, height);
  writeField(payload, bytes_per_line);
  writeBuffer(payload, identifier);
  writeField(payload, std::int32_t{21});
  // The number of pixel bytes is independent of height and line length, so a caller can write a
  // record that promises more than it holds.
  for (std::size_t i = 0; i < pixel_bytes; ++i)
    payload.push_back(static_cast<char>(i));
  return recordBytes(ImageOutputData::OBJECT_ID, payload);
}

TEST(ImageOutputData, PayloadAndPixels)
{
  const ImageOutputData fresh;
  // Width, height, line length and format take 16 bytes, and the identifier takes one byte even
  // when it has no characters.
  EXPECT_EQ(fresh.dataSize(), 17u);
  EXPECT_EQ(fresh.imageFormat(), -1);
  EXPECT_EQ(fresh.pixels(), nullptr);

  struct Case
  {
    const char* identifier;
    std::uint32_t height, bytesPerLine;
  };
  // The last case has long lines but a height of 0: the product is 0, and no pixels are expected.
  for (const Case& c : {Case{"tex", 2, 6}, Case{"", 3, 4}, Case{"tall", 0, 1000000}}) {
    SCOPED_TRACE(c.identifier);
    // Widened before multiplying, so the test's own product cannot wrap in 32 bits.
    const std::size_t pixel_bytes = std::size_t{c.height} * c.bytesPerLine;
    const std::vector<char> bytes = imageBytes(c.identifier, c.height, c.bytesPerLine, pixel_bytes);
    std::int32_t pos = 0;
    const auto record = std::dynamic_pointer_cast<ImageOutputData>(
        SerializableFactory::instance().newObject(bytes, pos));
    ASSERT_TRUE(record);
    // For "tex" this is 3 + 12 + 17 = 32.
    EXPECT_EQ(record->dataSize(), std::strlen(c.identifier) + pixel_bytes + 17);
    EXPECT_EQ(record->imageIdentifier(), c.identifier);
    EXPECT_EQ(record->pixelBytes(), pixel_bytes);
    EXPECT_EQ(record->pixels() == nullptr, pixel_bytes == 0);
    // Pixels start on a 32-byte boundary. Without pixels the pointer is null and passes as well.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(record->pixels()) % 32, 0u);
    EXPECT_EQ(serialized(*record), bytes);
  }

  const auto record = image(3);
  // Four values under five column names: this image was given no identifier, so that column leaves
  // no cell to split off.
  EXPECT_EQ(valueCells(*record), (std::vector<std::string>{"3", "3", "8", "21"}));
  EXPECT_EQ(columnCells(*record), (std::vector<std::string>{"WIDTH", "HEIGHT", "BYTES_PER_LINE",
                                                            "IMAGE_IDENTIFIER", "IMAGE_FORMAT"}));
  const std::unique_ptr<Serializable> copy = record->clone();
  const auto& image_copy = dynamic_cast<const ImageOutputData&>(*copy);
  // The copy owns a separate buffer with the same content; sharing one would let a change in
  // either show in both.
  EXPECT_NE(image_copy.pixels(), record->pixels());
  EXPECT_EQ(serialized(image_copy), serialized(*record));
}

TEST(ImageOutputData, PixelCountsAreCheckedBeforeAllocating)
{
  const SerializableFactory& factory = SerializableFactory::instance();
  struct Case
  {
    const char* what;
    std::uint32_t height, bytesPerLine;
    std::size_t present;
  };
  // 0x10000 * 0x10000 is 2 to the power 32, which is 0 in 32 bits and would pass as an empty
  // image. The largest product still fits in 64 bits. The last case needs 16 bytes and has 15.
  const Case cases[] = {
      {"product wraps to 0 in 32 bits", 0x10000, 0x10000, 0},
      {"largest product", 0xFFFFFFFF, 0xFFFFFFFF, 16},
      {"one byte short", 4, 4, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<char> bytes = imageBytes("x", c.height, c.bytesPerLine, c.present);
    std::int32_t pos = 0;
    std::uint32_t status = 0;
    EXPECT_EQ(factory.newObjectWithStatus(bytes, pos, status), nullptr);
    EXPECT_EQ(status, STATUS_READ_ERROR);
    ImageOutputData record;
    pos = 0;
    // The same bytes read directly into a record throw, while the factory turns the failure into a
    // null result and a status.
    EXPECT_EQ(serializableRefusal([&] { record.unSerialize(bytes, pos); }),
              "ImageOutputData::readFromBuffer() - image larger than the data left");
    // Still the size of an empty image, so the refused pixel count left nothing behind.
    EXPECT_EQ(record.dataSize(), 17u);
  }

  const auto record = image(2);
  const std::vector<char> before = serialized(*record);
  // The size is checked before the pointer: both are bad here, and the message is about the size.
  EXPECT_EQ(serializableRefusal([&] { record->setImage(1, 0x10000, 0x10000, nullptr, 0); }),
            "ImageOutputData::setImage - image too large for a record");
  EXPECT_EQ(argumentRefusal([&] { record->setImage(1, 2, 2, nullptr, 0); }), "pixels is NULL");
  EXPECT_EQ(serialized(*record), before);
  // A null pointer is accepted when there are no pixels to copy, 0 * 7 = 0. The former pixels are
  // released, which brings the size back to 17, while the width is stored as given.
  record->setImage(7, 0, 7, nullptr, 3);
  EXPECT_EQ(record->dataSize(), 17u);
  EXPECT_EQ(record->width(), 7u);
}

} // namespace face_records_test
