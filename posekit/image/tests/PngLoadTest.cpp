// PNG reading: the image code and samples of every kind of file, the
// information-preserving flag, the chain chunk, and the refusal of files it
// cannot or must not read.

#include "posekit/foundation/NamedExceptions.h"
#include "posekit/foundation/tests/LogRecorder.h"
#include "posekit/foundation/tests/TestDirectory.h"
#include "posekit/image/ChainedTransform2D.h"
#include "posekit/image/HomographyTransform.h"
#include "posekit/image/ops/Create.h"
#include "posekit/image/png/PngFormat.h"
#include "posekit/image/png/PngLoad.h"
#include "posekit/image/png/PngReadTransforms.h"
#include "posekit/image/png/PngSave.h"
#include "posekit/image/serialization/TransformSerializers.h"
#include "posekit/image/tests/PngTestFiles.h"
#include "posekit/numerics/tests/NumericsTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace png_load_test {

using namespace ov::image;
using namespace ov::image::io::png;
using ov::string::String;
using posekit::test::failureOf;
using posekit::test::PngBytes;
using posekit::test::PngLayout;
using posekit::test::preconditionText;

// The prefix that a LoadException's message carries; the tables below list only what follows it.
const std::string kLoad = "File load failed: ";

// Width and height stay at the defaults of PngLayout, which the tests expect to be 4 by 3. A row
// is therefore the packed bytes of four pixels: one byte at 1 or 2 bits per pixel, 2 at 4 bits, 12
// for 8-bit RGB and 32 for 16-bit RGB with alpha.
PngLayout shape(int colourType, int bitDepth, PngBytes row)
{
  PngLayout s;
  s.colourType = colourType;
  s.bitDepth = bitDepth;
  // Takes one copy of the row for each line of the height as it is now, so a later change of the
  // height would leave the rows out of step.
  s.rows.assign(s.height, row);
  return s;
}

// Builds on shape, with rows that hold packed palette indices from 0 to 2. An empty trns leaves
// the file without transparency, and a list shorter than the palette makes the remaining entries
// opaque.
PngLayout paletted(int bitDepth, PngBytes row, PngBytes trns)
{
  PngLayout s = shape(PNG_COLOR_TYPE_PALETTE, bitDepth, std::move(row));
  // All nine values differ, so a wrong entry or a swapped channel shows in the decoded bytes.
  s.palette = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  s.trns = std::move(trns);
  return s;
}

// Every call writes the same in.png in the directory, so a file has to be loaded before the next
// one is made.
std::string pngPath(const ov::test::TestDirectory& dir, const PngLayout& s)
{
  const std::string path = dir.path("in.png");
  posekit::test::writePng(path, s);
  return path;
}

TEST(PngLoad, EveryKindOfFileGivesItsCodeSamplesAndFlag)
{
  ov::test::TestDirectory dir("pngload");
  struct Case
  {
    const char* what;
    PngLayout file;
    ImageCode code;
    bool preserving;
    PngBytes row; // the first bytes of every decoded row
  };
  // Low depths are stretched to 0..255: 0x1B holds the 2-bit samples 0, 1, 2, 3, each times 85,
  // and 4-bit samples are multiplied by 17, so 5 gives 85. Sixteen-bit samples keep their high
  // byte, 0x1234 giving 0x12, which is why their flag is false. Colour comes out blue first. In
  // the tRNS case the indices are 0, 1, 2, 1, and entry 2, having no alpha of its own, gets 255.
  const std::vector<Case> cases{
      {"gray 1", shape(0, 1, {0xA0}), BIT, true, {0xA0}},
      {"gray 2", shape(0, 2, {0x1B}), GRAY_8U, true, {0, 85, 170, 255}},
      {"gray 4", shape(0, 4, {0x05, 0xAF}), GRAY_8U, true, {0, 85, 170, 255}},
      {"gray 8", shape(0, 8, {1, 2, 3, 4}), GRAY_8U, true, {1, 2, 3, 4}},
      {"gray 16", shape(0, 16, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xFF, 0}), GRAY_8U, false,
       {0x12, 0x56, 0x9A, 0xFF}},
      {"RGB 8", shape(2, 8, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120}), BGR_24U, true,
       {30, 20, 10, 60, 50, 40, 90, 80, 70, 120, 110, 100}},
      {"RGB 16",
       shape(2, 16, {0x11, 1, 0x22, 2, 0x33, 3, 0x44, 4, 0x55, 5, 0x66, 6, 0, 0, 0, 0, 0, 0, 0, 0,
                    0, 0, 0, 0}),
       BGR_24U, false, {0x33, 0x22, 0x11, 0x66, 0x55, 0x44}},
      {"palette 8", paletted(8, {0, 1, 1, 0}, {}), BGR_24U, true,
       {3, 2, 1, 6, 5, 4, 6, 5, 4, 3, 2, 1}},
      {"palette 4 with tRNS", paletted(4, {0x01, 0x21}, {10, 200}), BGRA_32U, true,
       {3, 2, 1, 10, 6, 5, 4, 200, 9, 8, 7, 255, 6, 5, 4, 200}},
      {"gray with alpha 8", shape(4, 8, {50, 60, 50, 60, 50, 60, 50, 60}), BGRA_32U, true,
       {50, 50, 50, 60}},
      {"gray with alpha 16", shape(4, 16, PngBytes(16, 0x32)), BGRA_32U, false,
       {0x32, 0x32, 0x32, 0x32}},
      {"RGB with alpha 8", shape(6, 8, PngBytes{1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4}),
       BGRA_32U, true, {3, 2, 1, 4}},
      {"RGB with alpha 16", shape(6, 16, PngBytes(32, 7)), BGRA_32U, false, {7, 7, 7, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts as the opposite of the expected flag, so the check passes only if the loader really
    // sets it.
    bool preserving = !c.preserving;
    const auto image = loadImageBase(String(pngPath(dir, c.file)), preserving);
    // Stops the test on a wrong code, because the byte comparison below relies on the layout of
    // that code.
    ASSERT_EQ(image->imageCode(), c.code);
    EXPECT_EQ(image->cols(), 4);
    EXPECT_EQ(image->rows(), 3);
    EXPECT_EQ(preserving, c.preserving);
    for (std::int32_t y = 0; y < image->rows(); ++y) {
      // Only as many bytes as the case lists are compared, so a case may give just the start of a
      // row but never more than the row holds.
      PngBytes row(image->rowPointer(y), image->rowPointer(y) + c.row.size());
      if (c.code == BIT)
        row[0] &= 0xF0; // only 4 of the byte's pixels exist
      EXPECT_EQ(row, c.row) << "row " << y;
    }
    EXPECT_TRUE(image->transformChain().isEmpty()) << "a file without the chain chunk";
  }
}

TEST(PngLoad, IntoRgbIsTrueOnlyWhenNothingIsLost)
{
  ov::test::TestDirectory dir("pngload");
  // Two steps can lose something, the decoding of the file and the conversion to RGB_24U, and the
  // result is true only if neither does. Gray passes, as its value can be repeated in all three
  // channels.
  const struct
  {
    PngLayout file;
    bool expected;
  } cases[] = {
      {shape(2, 8, PngBytes(12, 9)), true},  // lossless decoding and conversion
      {shape(2, 16, PngBytes(24, 9)), false}, // decoding drops the low bytes
      {shape(6, 8, PngBytes(16, 9)), false},  // RGB_24U drops alpha
      {shape(0, 8, PngBytes(4, 9)), true},
  };
  for (const auto& c : cases) {
    // A new, empty image for each case, so the size checked below must come from the load.
    Image<RGB_24U> rgb;
    EXPECT_EQ(load(String(pngPath(dir, c.file)), rgb), c.expected);
    EXPECT_EQ(rgb.cols(), 4);
    EXPECT_EQ(rgb.rows(), 3);
    // Every input byte is 9, so neither the channel order nor the dropped low bytes affect the
    // value. Row 2 is the last one, which shows that the whole image was filled.
    EXPECT_EQ(rgb.rowPointer(2)[0], 9);
  }
}

TEST(PngLoad, TheChainChunkIsReadBackWhereverItStands)
{
  ov::test::TestDirectory dir("pngload");
  coords::ImageTransformChain chain;
  // A name and one transform make the chain differ from the empty one that a file without the
  // chunk gives.
  chain.setName(String("saved"));
  chain.appendTransform(coords::HomographyTransform(ov::vector::dVector2(2, 3),
                                                    ov::vector::dVector2(1, 1)),
                        false);
  coords::io::serialization::ByteBuffer blob;
  coords::io::serialization::ImageTransformChainSerializer().serialize(chain, blob);
  // Writes an ordinary file and reads its bytes back, as the base into which chunks are spliced.
  const PngBytes plain = [&] {
    posekit::test::writePng(dir.path("plain.png"), shape(0, 8, {1, 2, 3, 4}));
    return posekit::test::readBytes(dir.path("plain.png"));
  }();
  // In PNG a lower-case first letter marks a chunk as ancillary, so a reader may skip one it does
  // not know. That holds for oiTC and for the made-up zzTz.
  const PngBytes chunk = posekit::test::chunkBytes("oiTC", blob);
  // Before the image data, too, and among chunks nobody knows, which are dropped.
  const PngBytes early = posekit::test::withChunkBefore(
      posekit::test::withChunkBefore(plain, "IDAT", chunk), "IEND",
      posekit::test::chunkBytes("zzTz", PngBytes(100, 1)));
  posekit::test::writeBytes(dir.path("early.png"), early);
  EXPECT_TRUE(load(String(dir.path("early.png")))->transformChain().equals(chain));

  // Two chunks: both are read into the chain, as the second one adds to the first.
  const PngBytes twice = posekit::test::withChunkBefore(
      posekit::test::withChunkBefore(plain, "IEND", chunk), "IEND", chunk);
  posekit::test::writeBytes(dir.path("twice.png"), twice);
  // Each copy of the chunk carries one transform, so two copies give a chain of two.
  EXPECT_EQ(load(String(dir.path("twice.png")))->transformChain().chainedTransform2D().size(), 2u);
}

TEST(PngLoad, FilesItCannotReadAreRefusedWithTheirMessage)
{
  ov::test::TestDirectory dir("pngload");
  // The valid file from which most of the broken variants below are made.
  posekit::test::writePng(dir.path("good.png"), shape(2, 8, PngBytes(12, 5)));
  const PngBytes good = posekit::test::readBytes(dir.path("good.png"));
  PngLayout interlaced = shape(2, 8, PngBytes(12, 5));
  interlaced.interlaced = true;
  posekit::test::writePng(dir.path("interlaced.png"), interlaced);
  coords::io::serialization::ByteBuffer cutChain;
  coords::io::serialization::ImageTransformChainSerializer().serialize(
      coords::ImageTransformChain(), cutChain);
  // Cuts the serialized empty chain short, so that reading it runs out of data. The full form must
  // be longer than 30 bytes, as resize would otherwise lengthen the buffer instead of cutting it.
  cutChain.resize(30);

  // Writes the bytes and returns the path, so that a file can be created inside the table's
  // initializer.
  const auto variant = [&](const std::string& name, const PngBytes& bytes) {
    const std::string path = dir.path(name);
    posekit::test::writeBytes(path, bytes);
    return path;
  };
  const std::string missing = dir.path("missing.png");
  // The start of a JPEG under a .png name: the content decides, not the extension.
  const std::string jpeg = variant("photo.png", {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F'});
  // The size cases sit at or just past their limits. A width of 16385 is one too many; 16384 by
  // 16384 passes that limit, but at 3 bytes a pixel needs 768 MiB, more than the 512 allowed; the
  // chain chunk is one byte over 1 MiB. An empty message marks the one file that must load.
  const struct
  {
    const char* what;
    std::string path;
    std::string message;
  } cases[] = {
      {"missing", missing, "load() - could not open file: " + missing},
      {"a JPEG", jpeg, "load() - " + jpeg + " is not a PNG file"},
      {"shorter than a signature", variant("short.png", {0x89, 'P'}),
       "load() - " + dir.path("short.png") + " is not a PNG file"},
      {"interlaced", dir.path("interlaced.png"), "load() - interlaced images are not supported."},
      {"cut", variant("cut.png", PngBytes(good.begin(), good.begin() + good.size() / 2)),
       "load() - a libpng function failed."},
      {"wider than 16384", variant("wide.png", posekit::test::withSize(good, 16385, 1)),
       "load() - a libpng function failed."},
      {"planes beyond 512 MiB", variant("huge.png", posekit::test::withSize(good, 16384, 16384)),
       "load() - image too large"},
      {"chain chunk beyond 1 MiB",
       variant("bigchunk.png", posekit::test::withChunkBefore(
                                   good, "IEND",
                                   posekit::test::chunkBytes("oiTC", PngBytes((1u << 20) + 1)))),
       "load() - a libpng function failed."},
      {"unknown chunk beyond 8 MB are dropped, not kept",
       variant("bigother.png", posekit::test::withChunkBefore(
                                   good, "IEND",
                                   posekit::test::chunkBytes("zzTz", PngBytes(9u << 20)))),
       ""},
      {"damaged chain chunk",
       variant("damaged.png", posekit::test::withChunkBefore(
                                  good, "IEND", posekit::test::chunkBytes("oiTC", cutChain))),
       "TransformSerializer::unserialize - Not enough data"},
      {"empty chain chunk",
       variant("emptychunk.png",
               posekit::test::withChunkBefore(good, "IEND", posekit::test::chunkBytes("oiTC", {}))),
       "TransformSerializer::unserialize - Not enough data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Created before the load and anew for each case, so the entries found belong to this file
    // only.
    const posekit::test::LogRecorder log(2);
    const auto failure = failureOf([&] { load(String(c.path)); });
    // libpng's own complaints reach the log: errors at level 0, warnings at level 1.
    for (const auto& entry : log.containing("libpng ")) {
      // rfind with position 0 can match only at the start of the text, so this asks whether the
      // entry begins with the error prefix.
      EXPECT_EQ(entry.level, entry.text.rfind("libpng error: ", 0) == 0 ? 0 : 1) << entry.text;
    }
    if (c.message == "load() - a libpng function failed.") {
      // The first libpng error ends the load, so exactly one is logged.
      EXPECT_EQ(log.containing("libpng error: ").size(), 1u);
    }
    if (c.message.empty()) {
      // For a call that throws nothing, failureOf reports the code -1.
      EXPECT_EQ(failure.code, -1) << failure.message;
      continue;
    }
    // Failures of the chain serializer arrive as a LoadException too, with their own text behind
    // the usual prefix.
    EXPECT_EQ(failure.code, ov::exception::LoadException::errorCode);
    EXPECT_EQ(failure.message, kLoad + c.message);
  }
}

TEST(PngLoad, RefusedHeadersAndTargetsFailTheirPreconditions)
{
  // The expected text is the source expression of the check, spacing included, so rewording a
  // condition in the library means changing it here. Colour types 0, 2, 3, 4 and 6 are gray, RGB,
  // palette, gray with alpha and RGB with alpha; 5 is not defined by PNG.
  const struct
  {
    int depth;
    int colour;
    const char* expression;
  } codes[] = {
      {3, 0, "(bit_depth == 1) || (bit_depth == 2) || (bit_depth == 4) || (bit_depth == 8) || "
             "(bit_depth == 16)"},
      {4, 2, "(bit_depth == 8) || (bit_depth == 16)"},
      {2, 4, "(bit_depth == 8) || (bit_depth == 16)"},
      {1, 6, "(bit_depth == 8) || (bit_depth == 16)"},
      {16, 3, "(bit_depth == 1) || (bit_depth == 2) || (bit_depth == 4) || (bit_depth == 8)"},
      {8, 5, "(color_type == PNG_COLOR_TYPE_GRAY) || (color_type == PNG_COLOR_TYPE_GRAY_ALPHA) || "
             "(color_type == PNG_COLOR_TYPE_PALETTE) || (color_type == PNG_COLOR_TYPE_RGB) || "
             "(color_type == PNG_COLOR_TYPE_RGB_ALPHA)"},
  };
  for (const auto& c : codes)
    EXPECT_EQ(failureOf([&] { imageCodeFromPNGInfo(c.depth, c.colour, false); }).message,
              preconditionText(c.expression));

  // The checks come before libpng is asked anything, so any read structure does.
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  // Each row breaks a single condition: BIT with depth 8 has the right colour type, and BIT with
  // colour type 3 the right depth. RGB_24U is refused as a code, even for an RGB file, because
  // colour is decoded blue first.
  const struct
  {
    ImageCode code;
    int depth;
    int colour;
    const char* expression;
  } targets[] = {
      {BIT, 8, 0, "bit_depth==1"},
      {BIT, 1, 3, "color_type==PNG_COLOR_TYPE_GRAY"},
      {GRAY_8U, 1, 0, "(bit_depth==2) || (bit_depth==4) || (bit_depth==8) || (bit_depth==16)"},
      {GRAY_8U, 8, 4, "color_type==PNG_COLOR_TYPE_GRAY"},
      {BGR_24U, 8, 6, "color_type==PNG_COLOR_TYPE_RGB || color_type == PNG_COLOR_TYPE_PALETTE"},
      {BGRA_32U, 8, 2,
       "(color_type==PNG_COLOR_TYPE_RGB_ALPHA) || (color_type==PNG_COLOR_TYPE_GRAY_ALPHA) || "
       "color_type == PNG_COLOR_TYPE_PALETTE"},
      {RGB_24U, 8, 2, "(code == BIT) || (code == GRAY_8U) || (code == BGR_24U) || (code == BGRA_32U)"},
  };
  for (const auto& t : targets)
    EXPECT_EQ(failureOf([&] { registerInputTransforms(png, t.code, t.depth, t.colour); }).message,
              preconditionText(t.expression));
  // Reached even if a check above fails, since EXPECT_EQ does not leave the test, so the read
  // structure is released either way.
  png_destroy_read_struct(&png, nullptr, nullptr);
}

} // namespace png_load_test
