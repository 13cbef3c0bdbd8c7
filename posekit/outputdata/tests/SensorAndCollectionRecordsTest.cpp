// The inertial, GPS and custom event records and the image collection.

#include "posekit/outputdata/BinaryFields.h"
#include "posekit/outputdata/CustomEventOutputData.h"
#include "posekit/outputdata/GPSOutputData.h"
#include "posekit/outputdata/GPSOutputDataV2.h"
#include "posekit/outputdata/ImageCollectionOutputData.h"
#include "posekit/outputdata/ImageOutputData.h"
#include "posekit/outputdata/InertiaOutputData.h"
#include "posekit/outputdata/SerializableFactory.h"
#include "posekit/outputdata/tests/TestRecords.h"

#include <gtest/gtest.h>

namespace sensor_and_collection_records_test {

using namespace ov::eod;
using namespace posekit::test;

using Texts = std::vector<std::string>;

/// The record of the id read from its own fields.
std::shared_ptr<Serializable> readFields(std::uint8_t id, const std::vector<char>& fields)
{
  // The fields are wrapped between the leading 1 and a sub-record count of zero that
  // compositePayload adds, so callers pass nothing but the record's own fields.
  const std::vector<char> bytes = recordBytes(id, compositePayload(fields, {}));
  std::int32_t pos = 0;
  // The result has the base type, since the id alone decides which record is made. Callers cast it
  // to the class they expect, and a wrong class then shows as a null pointer in their ASSERT_TRUE.
  return SerializableFactory::instance().newObject(bytes, pos);
}

// Both GPS versions share these eleven columns in this order. The second version only appends to
// them, so its expected list is a copy of this one plus one name.
const Texts kGpsColumns = {"GPS_VALID",         "GPS_GMT_TIME",      "GPS_LATITUDE_DEG",
                           "GPS_LATITUDE_MIN",  "GPS_LATITUDE_SEC",  "GPS_LATITUDE_HEM",
                           "GPS_LONGITUDE_DEG", "GPS_LONGITUDE_MIN", "GPS_LONGITUDE_SEC",
                           "GPS_LONGITUDE_HEM", "GPS_SPEED_KM_H"};

TEST(GPSOutputData, BothVersionsBytesAndText)
{
  const GPSOutputData v1;
  // Seventeen bytes: valid 1, time 4, then for each of the two coordinates degrees 2, minutes 1,
  // seconds 1 and hemisphere 1, and speed 2. The last two bytes are -1, which the text form shows
  // as the speed of a record without a fix, and 4E is 'N', the default of both hemispheres.
  EXPECT_EQ(hexBytes(fieldBytes(v1)), "00 00 00 00 00 00 00 00 00 4E 00 00 00 00 4E FF FF");
  EXPECT_EQ(columnCells(v1), kGpsColumns);
  EXPECT_EQ(valueCells(v1), (Texts{"0", "0", "0", "0", "0", "N", "0", "0", "0", "N", "-1"}));

  const GPSOutputDataV2 v2;
  // Twenty-nine bytes: the seconds grow from one byte to a 4-byte float, the speed becomes a float
  // as well and the course follows it. Here the speed starts at 0, not at -1 as in the first
  // version.
  EXPECT_EQ(hexBytes(fieldBytes(v2)), "00 00 00 00 00 00 00 00 00 00 00 00 4E "
                                      "00 00 00 00 00 00 00 4E 00 00 00 00 00 00 00 00");
  Texts v2_columns = kGpsColumns;
  v2_columns.push_back("GPS_COURSE");
  EXPECT_EQ(columnCells(v2), v2_columns);

  // A fix read from bytes: the 8-bit numbers show as numbers, the
  // hemispheres as their characters, any nonzero valid byte as 1.
  std::vector<char> fields = bytesOf(
      {7, 0, 0, 0, 42, 0x00, 0x30, 0xFB, 0x1E, 'S', 0xFF, 0x88, 0x05, 0x00, 'W', 0x00, 0x50});
  const auto read = std::dynamic_pointer_cast<GPSOutputData>(readFields(34, fields));
  ASSERT_TRUE(read);
  EXPECT_EQ(valueCells(*read),
            (Texts{"1", "42", "48", "-5", "30", "S", "-120", "5", "0", "W", "80"}));
  // The valid byte is kept as it was read: it shows as 1 in the text, but 7 must come out again
  // when the record is written.
  EXPECT_EQ(fieldBytes(*read), fields);

  // Valid, time, latitude degrees and latitude minutes take 1 + 4 + 2 + 1 = 8 bytes and are laid
  // out alike in both versions. From the latitude seconds on the layouts differ, so the rest is
  // written afresh.
  std::vector<char> fields2(fields.begin(), fields.begin() + 8);
  writeField(fields2, 12.5f);
  fields2.push_back('N');
  writeField(fields2, std::int16_t{7});
  fields2.push_back(1);
  writeField(fields2, 0.25f);
  fields2.push_back('E');
  writeField(fields2, 88.5f);
  writeField(fields2, 270.0f);
  // The two versions have ids of their own, 34 and 35, so the id tells the reader which widths to
  // use.
  const auto read2 = std::dynamic_pointer_cast<GPSOutputDataV2>(readFields(35, fields2));
  ASSERT_TRUE(read2);
  EXPECT_EQ(valueCells(*read2),
            (Texts{"1", "42", "48", "-5", "12.5", "N", "7", "1", "0.25", "E", "88.5", "270"}));
  EXPECT_EQ(fieldBytes(*read2), fields2);
}

TEST(CustomEventOutputData, OneCellPerBitLowestFirst)
{
  const auto events = std::dynamic_pointer_cast<CustomEventOutputData>(
      readFields(36, bytesOf({0x00, 0x00, 0x00, 0x05})));
  ASSERT_TRUE(events);
  // The four bytes are one big-endian number, 00 00 00 05 = 5 = 1 + 4, so bits 0 and 2 are set and
  // the cells at those two indexes show 1.
  Texts expected(32, "0");
  expected[0] = expected[2] = "1";
  EXPECT_EQ(valueCells(*events), expected);
  const Texts columns = columnCells(*events);
  ASSERT_EQ(columns.size(), 32u);
  EXPECT_EQ(columns.front(), "BIT0");
  EXPECT_EQ(columns.back(), "BIT31");
  EXPECT_EQ(hexBytes(fieldBytes(CustomEventOutputData())), "00 00 00 00");
  // The top bit too.
  const auto top = readFields(36, bytesOf({0x80, 0x00, 0x00, 0x00}));
  // 80 00 00 00 has just bit 31 set, which belongs to the last of the 32 cells.
  EXPECT_EQ(valueCells(*top).back(), "1");
}

TEST(InertiaOutputData, SixFloatsInTheirOrder)
{
  const InertiaOutputData inertia;
  EXPECT_EQ(fieldBytes(inertia), std::vector<char>(24, 0));
  EXPECT_EQ(columnCells(inertia),
            (Texts{"X_ANG_RATE", "Y_ANG_RATE", "Z_ANG_RATE", "X_ACCEL", "Y_ACCEL", "Z_ACCEL"}));
  std::vector<char> fields;
  // These values are exact in binary floating point, so the text cells can be compared as strings
  // without rounding. The signs and sizes differ, so two swapped fields would show.
  for (const float value : {0.5f, -1.0f, 2.0f, 9.75f, 0.0f, -9.5f})
    writeField(fields, value);
  const auto read = readFields(32, fields);
  ASSERT_TRUE(read);
  EXPECT_EQ(valueCells(*read), (Texts{"0.5", "-1", "2", "9.75", "0", "-9.5"}));
  // Writing a clone checks the copy and the writer together. fieldBytes needs the EngineOutputBase
  // interface, hence the cast, and the temporary clone lives until the whole expression has been
  // evaluated.
  EXPECT_EQ(fieldBytes(dynamic_cast<const EngineOutputBase&>(*read->clone())), fields);
}

TEST(ImageCollectionOutputData, AddingKeepsIdentifiersDistinct)
{
  ImageCollectionOutputData collection;
  EXPECT_EQ(hexBytes(fieldBytes(collection)), "00 00");
  EXPECT_EQ(columnCells(collection), (Texts{"NUM_IMAGES"}));

  const auto first = imageWithIdentifier("left");
  EXPECT_TRUE(collection.addImage(first));
  // Another object with an identifier already in use is an ordinary refusal, reported by false.
  // Adding the very same object again, or none at all, is an error of the caller and throws.
  EXPECT_FALSE(collection.addImage(imageWithIdentifier("left")));
  EXPECT_EQ(collection.images().size(), 1u);
  EXPECT_EQ(argumentRefusal([&] { collection.addImage(first); }), "image already added");
  EXPECT_EQ(argumentRefusal([&] { collection.addImage(nullptr); }), "no image provided");
  try {
    collection.addImage(nullptr);
  } catch (const std::invalid_argument& e) {
    // argumentRefusal cuts off the part of the message that names its source, so that part is
    // checked on the caught exception itself. A result of 0 from rfind with start 0 means that the
    // text begins with it.
    EXPECT_EQ(std::string(e.what()).rfind("eod\\imagecollectionoutputdata:", 0), 0u);
  }
  // The width of 3 makes this record's length differ from one of another width, so that reading
  // has to step by each record's own size.
  EXPECT_TRUE(collection.addImage(imageWithIdentifier("right", 3)));
  EXPECT_EQ(collection.imageIndex("right"), 1);
  EXPECT_EQ(collection.imageIndex("none"), -1);
  EXPECT_EQ(valueCells(collection), (Texts{"2"}));

  // The images follow the count as whole records, in list order.
  const std::vector<char> left = imageRecordBytes("left");
  const std::vector<char> right = imageRecordBytes("right", 3);
  std::vector<char> fields = bytesOf({0x00, 0x02});
  fields.insert(fields.end(), left.begin(), left.end());
  fields.insert(fields.end(), right.begin(), right.end());
  // The count is a 16-bit big-endian number, 00 02, and each image keeps its own id and size in
  // front of its payload.
  EXPECT_EQ(fieldBytes(collection), fields);

  const auto back = readBack<ImageCollectionOutputData>(collection);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->images().size(), 2u);
  EXPECT_EQ(back->images()[1]->imageIdentifier(), "right");
  // Copies hold their own images.
  const ImageCollectionOutputData copy(collection);
  // The pointers are compared, not the images: the copy must own separate objects, while the equal
  // bytes below show that their content is the same.
  EXPECT_NE(copy.images()[0], collection.images()[0]);
  EXPECT_EQ(serialized(copy), serialized(collection));
}

TEST(ImageCollectionOutputData, ReadingRefusesDuplicatesAndShortData)
{
  const std::vector<char> a = imageRecordBytes("a");
  const std::vector<char> b = imageRecordBytes("b");
  // An image record that announces more payload than there is.
  std::vector<char> cut = a;
  // Index 2 is the low byte of the size, after the id and the size's high byte. One byte, the
  // collection's sub-record count, still follows the image, so an excess of one could be filled
  // from there, while five reaches past the end.
  cut[2] = static_cast<char>(cut[2] + 5);
  // The count is given apart from the images, so that a case can announce more of them than it
  // supplies.
  auto fieldsOf = [](std::uint16_t count, std::initializer_list<std::vector<char>> images) {
    std::vector<char> fields;
    writeField(fields, count);
    for (const std::vector<char>& image : images)
      fields.insert(fields.end(), image.begin(), image.end());
    return fields;
  };
  struct Case
  {
    const char* what;
    std::vector<char> fields;
    const char* error;
    // How many images the collection holds after the failed read. A duplicate is found while
    // images are being added, so a and b stay. A read that runs short leaves none, even where a
    // whole image came before the gap.
    std::size_t kept;
  };
  const char* too_few = "An error occured when unserializing bytes read from the stream";
  // The last case puts a record with id 32, the inertial one, where an image is expected, so the
  // refusal comes from the id and not from the length.
  const Case cases[] = {
      {"same identifier twice", fieldsOf(3, {a, b, a}), "Duplicate image identifiers", 2},
      {"fewer images than counted", fieldsOf(2, {a}), too_few, 0},
      {"a count beyond all the bytes", fieldsOf(0xFFFF, {a, b}), too_few, 0},
      {"an image cut short", fieldsOf(1, {cut}), too_few, 0},
      {"another record", fieldsOf(1, {recordBytes(32, std::vector<char>(20))}),
       "Serializable::unSerialize() - objectid in buffer does not match this object.", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImageCollectionOutputData collection;
    const std::vector<char> bytes = recordBytes(30, compositePayload(c.fields, {}));
    std::int32_t pos = 0;
    EXPECT_EQ(serializableRefusal([&] { collection.unSerialize(bytes, pos); }), c.error);
    EXPECT_EQ(collection.images().size(), c.kept);
    // A failed read leaves the caller's position where it was, at the start of the record,
    // although part of the data had been gone through.
    EXPECT_EQ(pos, 0);
    // The factory's status form drops the record.
    std::uint32_t status = 0;
    EXPECT_EQ(SerializableFactory::instance().newObjectWithStatus(bytes, pos, status), nullptr);
    EXPECT_EQ(status, STATUS_READ_ERROR);
  }
}

TEST(ImageCollectionOutputData, HoldsAtMostWhatTheCountCarries)
{
  // A stream of 65535 images, read in time proportional to its length.
  const std::size_t full = ImageCollectionOutputData::maxImages;
  std::vector<char> fields;
  // 65535 is the largest value a 16-bit count can hold, so this cast loses nothing, and one more
  // image could not be written.
  writeField(fields, static_cast<std::uint16_t>(full));
  for (std::size_t i = 0; i < full; ++i) {
    // The decimal index serves as identifier, which makes all of them distinct and lets a lookup
    // be checked against the position. A width of 0 leaves out the pixel bytes and keeps the
    // stream small.
    const std::vector<char> image = imageRecordBytes(std::to_string(i), 0);
    fields.insert(fields.end(), image.begin(), image.end());
  }
  const auto collection =
      std::dynamic_pointer_cast<ImageCollectionOutputData>(readFields(30, fields));
  ASSERT_TRUE(collection);
  ASSERT_EQ(collection->images().size(), full);
  EXPECT_EQ(collection->imageIndex("65534"), 65534);

  // A duplicate is still only refused; a new image has no room.
  EXPECT_FALSE(collection->addImage(imageWithIdentifier("17")));
  // The room is checked after the identifier: "17" above is answered with false even though the
  // list is full, and only an unknown identifier gets as far as this exception.
  EXPECT_EQ(argumentRefusal([&] { collection->addImage(imageWithIdentifier("one more")); }),
            "too many images");
  EXPECT_EQ(collection->images().size(), full);
  EXPECT_EQ(collection->imageIndex("one more"), -1);
  // The bytes must come out as they went in, with the count as FF FF, which a signed count would
  // have turned into -1 on the way.
  EXPECT_EQ(fieldBytes(*collection), fields);
}

} // namespace sensor_and_collection_records_test
