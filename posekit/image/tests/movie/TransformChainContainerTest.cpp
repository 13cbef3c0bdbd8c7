// The 'OVtc' item of a track: its byte layout, saving into and loading from
// a track's user data, and the damaged items it refuses without changing.

#include "posekit/image/movie/QuickTimeTransformChainContainer.h"
#include "posekit/image/tests/movie/ChainTestSupport.h"
#include "posekit/numerics/tests/NumericsTestSupport.h"
#include "platform/movie/MovieAtom.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace transform_chain_container_test {

using namespace ov::image;
using namespace ov::image::io::movie;
using platform::movie::Atom;
using platform::movie::fourcc;
using posekit::test::chainBytes;
using posekit::test::failureOf;
using posekit::test::numberedChain;
using posekit::test::preconditionText;
using Bytes = std::vector<std::uint8_t>;

// Most significant byte first: the shifts run 24, 16, 8, 0, so 0x00010001 becomes the bytes 0, 1,
// 0, 1 that ItemLayout expects at the head of an item.
void putU32(Bytes& b, std::uint32_t v)
{
  for (int s = 24; s >= 0; s -= 8)
    b.push_back(static_cast<std::uint8_t>(v >> s));
}

// Reads back what putU32 writes. The indexing is unchecked, so b must hold four bytes from at on.
std::uint32_t u32At(const Bytes& b, std::size_t at)
{
  return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 |
         std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}

Atom trackWith(std::vector<Atom> userData)
{
  Atom trak{fourcc("trak"), {}, {}};
  trak.children.push_back(Atom{fourcc("tkhd"), Bytes(84, 0), {}});
  trak.children.push_back(Atom{fourcc("udta"), {}, std::move(userData)});
  return trak;
}

TEST(TransformChainContainer, ItemLayout)
{
  QuickTimeTransformChainContainer empty;
  // An empty container still writes a full item: the version word, then a count of zero.
  EXPECT_EQ(empty.itemBytes(), (Bytes{0, 1, 0, 1, 0, 0, 0, 0}));

  const auto first = numberedChain(1);
  const auto second = numberedChain(2);
  QuickTimeTransformChainContainer container;
  // The second argument is a repeat count, so this call and the next make three records, the first
  // two equal.
  container.append(first, 2);
  container.append(second);
  ASSERT_EQ(container.size(), 3u);
  const Bytes item = container.itemBytes();
  EXPECT_EQ(u32At(item, 0), 0x00010001u);
  EXPECT_EQ(u32At(item, 4), 3u);
  std::size_t at = 8;
  for (const auto* chain : {&first, &first, &second}) {
    const Bytes expected = chainBytes(*chain);
    // The length word holds the unpadded size. The test stops here on a mismatch, because the
    // iterator ranges below rely on that size.
    ASSERT_EQ(u32At(item, at), expected.size());
    EXPECT_EQ(Bytes(item.begin() + at + 4, item.begin() + at + 4 + expected.size()), expected);
    // Rounds up to a multiple of four: 13 gives 16 / 4 * 4 = 16, while 12 stays 12 and gets no
    // padding.
    const std::size_t padded = (expected.size() + 3) / 4 * 4;
    EXPECT_EQ(Bytes(item.begin() + at + 4 + expected.size(), item.begin() + at + 4 + padded),
              Bytes(padded - expected.size(), 0));
    at += 4 + padded;
  }
  // Nothing may follow the padding of the last record.
  EXPECT_EQ(at, item.size());
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(chainBytes(container.at(i)), chainBytes(i < 2 ? first : second)) << i;
  EXPECT_EQ(failureOf([&] { container.at(3); }).message,
            preconditionText("index < _items.size()"));
  // The expected text is the upper bound check for -1 too, which as an unsigned size lies far
  // above the count of 3.
  EXPECT_EQ(failureOf([&] { container.at(-1); }).message,
            preconditionText("index < _items.size()"));
}

TEST(TransformChainContainer, RecordsArePaddedToFourBytes)
{
  // A 13-byte record, 3 zero bytes, then the next record 20 bytes after the first length.
  Bytes item;
  putU32(item, 0x00010001);
  putU32(item, 2);
  putU32(item, 13);
  for (int i = 0; i < 13; ++i)
    item.push_back(static_cast<std::uint8_t>(0xA0 + i));
  item.insert(item.end(), 3, 0);
  putU32(item, 2);
  item.insert(item.end(), {0x11, 0x22, 0, 0});
  // The second length word sits at 28: 8 bytes of header, then 4 for the first length, 13 for the
  // record and 3 for its padding.
  ASSERT_EQ(u32At(item, 8 + 20), 2u);
  QuickTimeTransformChainContainer container;
  container.loadItem(item.data(), item.size());
  EXPECT_EQ(container.size(), 2u);
  // The record bytes are arbitrary, so this round trip holds only if loading keeps them as they
  // are instead of insisting on a readable chain.
  EXPECT_EQ(container.itemBytes(), item);
}

TEST(TransformChainContainer, SavesOneItemAndLoadsItBack)
{
  QuickTimeTransformChainContainer container;
  container.append(numberedChain(3), 2);
  Atom trak = trackWith({Atom{fourcc("name"), Bytes{'c', 'a', 'm'}, {}}});
  container.save(trak);
  // The second save must replace the item of the first; the count of one below would be two if it
  // appended.
  container.save(trak);
  const Atom* udta = trak.child(fourcc("udta"));
  ASSERT_NE(udta, nullptr);
  EXPECT_EQ(udta->childrenOf(QuickTimeTransformChainContainer::USER_DATA_TYPE).size(), 1u);
  EXPECT_NE(udta->child(fourcc("name")), nullptr); // the other items stay

  // Through the atom writer and reader, as a file holds it.
  Bytes file;
  platform::movie::appendAtom(trak, file);
  const std::vector<Atom> read = platform::movie::parseAtoms(file.data(), file.size());
  ASSERT_EQ(read.size(), 1u);
  QuickTimeTransformChainContainer loaded;
  loaded.load(read[0]);
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(chainBytes(loaded.at(1)), chainBytes(numberedChain(3)));

  // A track without user data, or without the item, loads empty.
  Atom bare{fourcc("trak"), {}, {}};
  // The container still holds two chains here, so the zero that follows shows that loading clears
  // it. The same refill comes before the next empty track.
  loaded.load(bare);
  EXPECT_EQ(loaded.size(), 0u);
  loaded.load(read[0]);
  loaded.load(trackWith({}));
  EXPECT_EQ(loaded.size(), 0u);
  // Saving into a track without udta makes one.
  container.save(bare);
  loaded.load(bare);
  EXPECT_EQ(loaded.size(), 2u);
}

TEST(TransformChainContainer, DamagedItemsLeaveTheContainerUnchanged)
{
  const auto header = [](std::uint32_t version, std::uint32_t count) {
    Bytes b;
    putU32(b, version);
    putU32(b, count);
    return b;
  };
  // The stated length and the number of bytes stored are separate, so a record can claim more than
  // it has. The header is taken by value and returned extended.
  const auto withRecord = [](Bytes b, std::uint32_t length, std::size_t stored) {
    putU32(b, length);
    b.insert(b.end(), stored, 0x5A);
    return b;
  };
  // The bad lengths and counts sit where careless arithmetic would let them through. A length of 9
  // over 8 bytes is one too many; 0xFFFFFFFF rounded up to four in 32 bits wraps to 0; 0x40000000
  // records of 4 bytes each wrap to 0 as well. In the cut item the first, empty record uses 4 of
  // the 6 bytes after the header, leaving 2 for the second length word.
  const struct
  {
    const char* what;
    Bytes item;
    const char* failure; // null: read
    // The size after a successful read; the failing cases are checked against the original three
    // instead.
    std::size_t size;
  } cases[] = {
      {"seven bytes", Bytes{0, 1, 0, 1, 0, 0, 0}, "Invalid data", 0},
      {"an older version", header(0x00010000, 0), "Invalid version", 0},
      {"a newer version", withRecord(header(0x00020000, 1), 4, 4), nullptr, 1},
      {"a record past the end", withRecord(header(0x00010001, 1), 9, 8), "Invalid data", 0},
      {"a length past the end", withRecord(header(0x00010001, 1), 0xFFFFFFFF, 8), "Invalid data",
       0},
      {"more records than bytes", withRecord(header(0x00010001, 0x40000000), 0, 0),
       "Invalid data", 0},
      {"a length word cut", Bytes{0, 1, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0}, "Invalid data", 0},
      {"an unpadded last record", withRecord(header(0x00010001, 1), 3, 3), nullptr, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QuickTimeTransformChainContainer container;
    // Three chains beforehand tell the outcomes apart: a refused item leaves 3, while an accepted
    // one replaces them and gives 1, not 4.
    container.append(numberedChain(4), 3);
    const auto failure = failureOf([&] { container.loadItem(c.item.data(), c.item.size()); });
    if (c.failure) {
      EXPECT_EQ(failure.code, 1102);
      EXPECT_EQ(failure.message, std::string("File load failed: ") + c.failure);
      EXPECT_EQ(container.size(), 3u);
      EXPECT_EQ(chainBytes(container.at(2)), chainBytes(numberedChain(4)));
    } else {
      // A code of -1 stands for no failure here; the message is printed if there was one after
      // all.
      EXPECT_EQ(failure.code, -1) << failure.message;
      EXPECT_EQ(container.size(), c.size);
    }
  }
}

} // namespace transform_chain_container_test
