/*
 * Checks the text form, creation, equality and ordering of Uuid values, with each test building
 * its own values.
 */
#include "posekit/foundation/Uuid.h"

#include <gtest/gtest.h>

#include <QString>

#include <set>

namespace uuid_test {

using ov::uuid::Uuid;

std::string text(const Uuid& id) { return id.toString().qString().toStdString(); }

TEST(UuidTest, NilAndFieldText)
{
  EXPECT_EQ(text(Uuid()), "{00000000-0000-0000-0000-000000000000}");
  EXPECT_EQ(Uuid(), Uuid());
  // The eleven arguments are one 32-bit field, two 16-bit fields and eight bytes, printed as
  // zero-padded lower-case hex. Bytes 0 and 1 form the group "0001", and the other six form
  // "0203feff100f".
  EXPECT_EQ(text(Uuid(0x0a0b0c0d, 0x1, 0xabcd, 0, 1, 2, 3, 0xfe, 0xff, 0x10, 0x0f)),
            "{0a0b0c0d-0001-abcd-0001-0203feff100f}");
}

TEST(UuidTest, CreateGivesDistinctValuesAndCopiesShareThem)
{
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    Uuid id = Uuid::create();
    Uuid copy = id;
    EXPECT_EQ(copy, id);
    EXPECT_FALSE(copy < id || id < copy);
    EXPECT_NE(id, Uuid());
    // insert reports false for a text already in the set, so a repeated value fails here.
    EXPECT_TRUE(seen.insert(text(id)).second);
  }
}

TEST(UuidTest, OrderIsUnsignedFieldByField)
{
  // Each row: a before b, differing in the field named.
  struct Row {
    const char* what;
    Uuid a, b;
  } rows[] = {
      {"32-bit field decides over the rest", Uuid(10, 0xffff, 0xffff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff),
       Uuid(11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)},
      {"32-bit field is unsigned", Uuid(0x7fffffff, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
       Uuid(0x80000000u, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)},
      {"first 16-bit field", Uuid(1, 2, 0xffff, 0, 0, 0, 0, 0, 0, 0, 0), Uuid(1, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0)},
      {"second 16-bit field", Uuid(1, 2, 3, 0xff, 0, 0, 0, 0, 0, 0, 0), Uuid(1, 2, 4, 0, 0, 0, 0, 0, 0, 0, 0)},
      {"last byte", Uuid(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0x7f), Uuid(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0x80)},
  };
  // Both directions are tested. Signed comparison would reverse the 0x7fffffff and 0x80000000 row,
  // and likewise 0x7f and 0x80.
  for (const Row& row : rows) {
    EXPECT_TRUE(row.a < row.b) << row.what;
    EXPECT_FALSE(row.b < row.a) << row.what;
    EXPECT_NE(row.a, row.b) << row.what;
  }
}

} // namespace uuid_test
