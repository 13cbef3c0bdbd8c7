// The binary form of whole images: its layout field by field, the round trip, and the
// refusal of damaged blocks.

#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/image/Image.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/LensParameters.h"
#include "posekit/image/serialization/ImageSerialization.h"
#include "posekit/image/serialization/TransformSerializers.h"
#include "posekit/numerics/Transform3DParameters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace image_serialization_test {

using namespace ov::image;
using Bytes = std::vector<std::uint8_t>;

// Assembles the value byte by byte, so the host's byte order and alignment do not matter. Each
// byte is widened first: as a plain int, a top byte of 0x80 or more shifted by 24 would reach the
// sign bit. at + 3 must lie inside the buffer.
std::uint32_t le32(const Bytes& b, std::size_t at)
{
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}
// Overwrites four bytes that must already exist; the buffer does not grow. The damage cases use it
// to change a header field and leave the rest intact.
void putLe32(Bytes& b, std::size_t at, std::uint32_t v)
{
  for (unsigned i = 0; i < 4; ++i)
    b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The lens is calibrated for 5 x 3, the size of testImage. Repeated calls give equal chains, which
// lets the layout test serialize one separately and compare bytes.
coords::ImageTransformChain testChain()
{
  return coords::ImageTransformChain(coords::LensParameters(500, 500, 2.5, 1.5, 0, 0.1, 5, 3),
                                     ov::geom::Transform3DParameters(1, 0, 0, 0, 0.1, 0.2, 0.3));
}

// A 5 x 3 colour image with distinct bytes and a chain.
Image<RGB_24U> testImage()
{
  Image<RGB_24U> image(ov::vector::iVector2(5, 3));
  // Five pixels of 3 bytes make 15 bytes a row, numbered 0 to 44 over the three rows. Asking
  // rowPointer for each row steps over the padding.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 15; ++x)
      image.rowPointer(y)[x] = static_cast<unsigned char>(y * 15 + x);
  image.setImageTransformChain(testChain());
  return image;
}

// Catches just the named exception type; another one escapes and fails the test, so a match proves
// the class as well as the text.
template <class Exception, class F> std::string messageOf(F&& call)
{
  try {
    call();
  } catch (const Exception& e) {
    return e.message().toStdString();
  }
  return "(nothing thrown)";
}

TEST(ImageSerializationTest, LayoutFieldByField)
{
  Bytes buffer{0xAA}; // appended after what is there
  io::serialization::serialize(testImage(), buffer);
  Bytes chain;
  coords::io::serialization::ImageTransformChainSerializer().serialize(testChain(), chain);

  // One marker byte, 8 for version and data size, 12 for code, columns and rows, 4 for the line
  // size, 3 * 15 = 45 pixel bytes, then the chain.
  ASSERT_EQ(buffer.size(), 1 + 8 + 12 + 4 + 45 + chain.size());
  EXPECT_EQ(buffer[0], 0xAA);
  EXPECT_EQ(le32(buffer, 1), 1u);                // version
  // The data size counts neither itself nor the version, and the marker byte is not part of the
  // block: 1 + 8 = 9.
  EXPECT_EQ(le32(buffer, 5), buffer.size() - 9); // data size
  EXPECT_EQ(le32(buffer, 9), 21u);               // RGB_24U
  EXPECT_EQ(le32(buffer, 13), 5u);               // columns
  EXPECT_EQ(le32(buffer, 17), 3u);               // rows
  // The pixel bytes of a line, not the padded step the rows have in memory.
  EXPECT_EQ(le32(buffer, 21), 15u);              // bytes per line
  for (std::size_t i = 0; i < 45; ++i)
    EXPECT_EQ(buffer[25 + i], i);
  EXPECT_TRUE(std::equal(chain.begin(), chain.end(), buffer.begin() + 70));
}

TEST(ImageSerializationTest, RoundTripsAndMovesThePosition)
{
  Bytes buffer;
  const Image<RGB_24U> original = testImage();
  io::serialization::serialize(original, buffer);
  // A second block right behind the first shows that reading stops exactly where a block ends.
  io::serialization::serialize(Image<RGB_24U>(), buffer);
  const std::size_t first_end = 8 + le32(buffer, 4);

  unsigned int pos = 0;
  Image<RGB_24U> read;
  io::serialization::unserialize(buffer, pos, read);
  EXPECT_EQ(pos, first_end);
  ASSERT_EQ(read.size(), original.size());
  for (int y = 0; y < 3; ++y)
    EXPECT_EQ(std::memcmp(read.rowPointer(y), original.rowPointer(y), 15), 0);
  EXPECT_TRUE(read.transformChain().equals(original.transformChain()));

  // Starts at 2 x 2 so that reading the empty block has a size to replace.
  Image<RGB_24U> empty(ov::vector::iVector2(2, 2));
  io::serialization::unserialize(buffer, pos, empty);
  EXPECT_EQ(pos, buffer.size());
  EXPECT_EQ(empty.cols(), 0);
  EXPECT_EQ(empty.rows(), 0);
  EXPECT_TRUE(empty.transformChain().isEmpty());
}

TEST(ImageSerializationTest, DamagedBlocksAreRefused)
{
  Bytes good;
  io::serialization::serialize(testImage(), good);

  struct Case
  {
    const char* what;
    void (*damage)(Bytes&);
    const char* message;
  };
  // Offsets in a block: version 0, data size 4, image code 8, columns 12, rows 16, line size 20. A
  // wrong version, or a claim to more bytes than the buffer holds, raises a LoadException.
  const Case loads[] = {
      {"version 2", [](Bytes& b) { putLe32(b, 0, 2); }, "Unexpected version: 2"},
      {"cut inside the header", [](Bytes& b) { b.resize(6); }, "Insufficient buffer size."},
      {"cut inside the data", [](Bytes& b) { b.resize(b.size() - 1); },
       "Insufficient buffer size."},
      {"rows beyond the data", [](Bytes& b) { putLe32(b, 16, 0x7fffffff); },
       "Insufficient buffer size."},
      {"huge columns and rows",
       [](Bytes& b) {
         // About 2^62 pixels of 3 bytes exceed a signed 64-bit count, so the length test must not
         // rest on a product that wraps.
         putLe32(b, 12, 0x7fffffff);
         putLe32(b, 16, 0x7fffffff);
       },
       "Insufficient buffer size."},
  };
  for (const Case& c : loads) {
    SCOPED_TRACE(c.what);
    Bytes b = good;
    c.damage(b);
    unsigned int pos = 0;
    Image<RGB_24U> image;
    EXPECT_EQ(messageOf<ov::exception::LoadException>(
                  [&] { io::serialization::unserialize(b, pos, image); }),
              std::string("File load failed: ") + c.message);
    // After a refusal the position still names the start of the block.
    EXPECT_EQ(pos, 0u);
  }

  // These blocks fit the buffer, but their fields contradict the image type or each other, which
  // raises a failed check instead.
  const Case checks[] = {
      {"another image code", [](Bytes& b) { putLe32(b, 8, 20); }, "image_code == ImageCode"},
      {"a data size beyond the chain",
       [](Bytes& b) {
         // The buffer grows along with the size; otherwise the length test would refuse the block
         // first.
         putLe32(b, 4, le32(b, 4) + 1);
         b.push_back(0);
       },
       "(current_pos-data_block_pos) == data_size"},
      {"another line size", [](Bytes& b) { putLe32(b, 20, 14); },
       "(current_pos-data_block_pos) == data_size"},
      {"columns without rows", [](Bytes& b) { putLe32(b, 16, 0); },
       "(current_pos-data_block_pos) == data_size"},
  };
  for (const Case& c : checks) {
    SCOPED_TRACE(c.what);
    Bytes b = good;
    c.damage(b);
    unsigned int pos = 0;
    Image<RGB_24U> image;
    EXPECT_EQ(messageOf<ov::debug::detail::CheckconditionException>(
                  [&] { io::serialization::unserialize(b, pos, image); }),
              std::string("An internal error has occured: Checkcondition failed: ") + c.message);
  }
}

TEST(ImageSerializationTest, OnlyVersionOneIsWritten)
{
  Bytes buffer;
  EXPECT_EQ(messageOf<ov::debug::detail::PreconditionException>(
                [&] { io::serialization::serialize(testImage(), buffer, 2); }),
            "An internal error has occured: Precondition failed: version == 1");
  // The version is checked before the first byte is appended.
  EXPECT_TRUE(buffer.empty());
}

} // namespace image_serialization_test
