/*
 * Checks how lens parameters are read from XML, chosen by file suffix, compared, and recovered
 * from a transform chain. The document tests start from one valid set of twelve elements, change
 * its text in one place and load it from memory, expecting either the known values or a single
 * general parse error. The file tests send the same text through the loader that picks a reader by
 * suffix. The chain tests build a chain from parameters and read them back, then check that chains
 * of an unsuitable kind fail, both directly and through the wrapper for scripts.
 */
#include "posekit/image/LensParameters.h"
#include "posekit/image/LensParametersLoader.h"

#include "posekit/foundation/NamedExceptions.h"
#include "posekit/foundation/tests/SequentialReadDevice.h"
#include "posekit/foundation/tests/TestDirectory.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/tests/ImageTestSupport.h"

#include <QBuffer>
#include <QByteArray>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace lens_parameters_test {

using namespace ov::image::coords;
using posekit::test::failureOf;

// Nearly every refused document gives this one text, whatever is wrong with it, so the tests below
// name the cause themselves.
const std::string kParseError = "File load failed: doLoadXML() - Error parsing xml file.";

// Later tests search for pieces of this text and replace them by length, so its blanks, line
// breaks and number spelling have to stay in step with them.
const std::string kTwelve = " <fx>512.5</fx>\n <fy>498.25</fy>\n <ox>319.5</ox>\n <oy>241</oy>\n"
                            " <skew>0.5</skew>\n <k1>-0.21</k1>\n <k2>0.045</k2>\n <k3>0</k3>\n"
                            " <k4>0</k4>\n <k5>-0.003</k5>\n <cal_image_cols>640</cal_image_cols>\n"
                            " <cal_image_rows>480</cal_image_rows>\n";

// The same twelve numbers in the same order as the elements above.
const LensParameters kTwelveValues(512.5, 498.25, 319.5, 241, 0.5, -0.21, 0.045, 0, 0, -0.003, 640,
                                   480);

// Takes the whole attribute as text, so that an empty string gives a root without any version.
std::string document(const std::string& versionAttribute, const std::string& inner)
{
  return "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<LensParameters " + versionAttribute +
         " xmlns=\"http://example.org/coords\">\n" + inner + "</LensParameters>\n";
}

std::string versioned(const std::string& version, const std::string& inner)
{
  return document("schemaVersion=\"" + version + "\"", inner);
}

// kTwelve with `extra` inserted after the element `after`.
std::string withAfter(const std::string& after, const std::string& extra)
{
  std::string inner = kTwelve;
  const std::string close = "</" + after + ">\n";
  // The position found is used unchecked, so `after` must name an element of kTwelve.
  inner.insert(inner.find(close) + close.size(), extra);
  return inner;
}

LensParameters loadText(const std::string& text)
{
  QByteArray bytes(text.data(), static_cast<int>(text.size()));
  // The buffer reads from bytes without a copy, so bytes has to outlive it.
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  return doLoadXML(buffer);
}

std::string failureText(const std::string& text)
{
  return failureOf([&] { loadText(text); }).message;
}

TEST(LensParametersDocument, VersionsAndUnknownElements)
{
  EXPECT_EQ(loadText(versioned("1.0", kTwelve)), kTwelveValues);
  // An element the format does not know is skipped under versions 1.1, 1.3 and 0.9. Under 1.0
  // exactly it is an error, with a message of its own that names the element.
  const std::string comment = withAfter("k5", " <comment>made in the lab</comment>\n");
  EXPECT_EQ(loadText(versioned("1.3", comment)), kTwelveValues);
  EXPECT_EQ(loadText(versioned("1.1", comment)), kTwelveValues);
  EXPECT_EQ(loadText(versioned("0.9", comment)), kTwelveValues);
  const auto f = failureOf([&] { loadText(versioned("1.0", comment)); });
  EXPECT_EQ(f.code, 1102);
  EXPECT_EQ(f.message, "File load failed: Parse error: comment");
}

TEST(LensParametersDocument, RefusedDocuments)
{
  std::string swapped = kTwelve;
  // 16 is the length of the whole fx line with its leading blank and line break; it is put back
  // behind the fy line, 6 characters after the start of its closing tag.
  swapped.replace(swapped.find(" <fx>512.5</fx>\n"), 16, "");
  swapped.insert(swapped.find("</fy>\n") + 6, " <fx>512.5</fx>\n");
  std::string noK5 = kTwelve;
  noK5.replace(noK5.find(" <k5>-0.003</k5>\n"), 17, "");
  std::string halfColumn = kTwelve;
  halfColumn.replace(halfColumn.find(">640<"), 5, ">640.5<");
  std::string emptyK3 = kTwelve;
  // The element before it holds 0.045, so a reader that kept its last text would wrongly give k3
  // that value.
  emptyK3.replace(emptyK3.find("<k3>0</k3>"), 10, "<k3/>");
  const std::string full = versioned("1.0", kTwelve);
  std::string longValue = kTwelve;
  // A hundred thousand digits lie far beyond the range of a double, so the conversion has to fail.
  longValue.replace(longValue.find("512.5"), 5, std::string(100000, '5'));

  struct Case
  {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"major version 2", versioned("2.0", kTwelve)},
      {"no minor version", versioned("1", kTwelve)},
      {"an empty version", versioned("", kTwelve)},
      {"a version that is no number", versioned("a.b", kTwelve)},
      {"a signed version", versioned("+1.0", kTwelve)},
      {"three version parts", versioned("1.0.0", kTwelve)},
      {"no version attribute", document("", kTwelve)},
      {"fy before fx", versioned("1.0", swapped)},
      {"k5 missing", versioned("1.0", noK5)},
      {"a size that is no integer", versioned("1.0", halfColumn)},
      {"an empty value, which must not take the previous one", versioned("1.0", emptyK3)},
      {"an element twice", versioned("1.1", withAfter("cal_image_rows", " <fx>1</fx>\n"))},
      {"no record's root", "<Other><fx>1</fx></Other>"},
      {"the fields without their root", "<fx>1</fx>"},
      {"a truncated document", full.substr(0, full.size() / 2)},
      {"a document cut after the last value", full.substr(0, full.find("</LensParameters>"))},
      {"no document at all", ""},
      {"text that is no XML", "fx = 500\nfy = 500\n"},
      {"a value longer than any number", versioned("1.1", longValue)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(failureText(c.text), kParseError) << c.what;
}

TEST(LensParametersDocument, ADeviceThatCannotTellItsSize)
{
  const std::string text = versioned("1.0", kTwelve);
  ov::test::SequentialReadDevice whole(QByteArray(text.data(), int(text.size())));
  EXPECT_EQ(doLoadXML(whole), kTwelveValues);
  // The closing root tag and its line break take 18 characters, so dropping 30 also cuts into the
  // closing tag of cal_image_rows.
  ov::test::SequentialReadDevice cut(QByteArray(text.data(), int(text.size() - 30)));
  EXPECT_EQ(failureOf([&] { doLoadXML(cut); }).message, kParseError);
}

TEST(LensParametersDocument, TextIsTheWholeContentOfTheElement)
{
  // Character data split by a comment and a CDATA section still makes one
  // value, and surrounding blanks are no part of the number.
  std::string split = kTwelve;
  // The pieces 51, 2, a point and 5 have to be joined to 512.5; taking just the first or last
  // would give another number.
  split.replace(split.find("<fx>512.5</fx>"), 14, "<fx>51<!-- lab value -->2<![CDATA[.]]>5</fx>");
  EXPECT_EQ(loadText(versioned("1.0", split)), kTwelveValues);
  std::string padded = kTwelve;
  padded.replace(padded.find("<fy>498.25</fy>"), 15, "<fy>\n   498.25\n </fy>");
  EXPECT_EQ(loadText(versioned("1.0", padded)).fy(), 498.25);
}

TEST(LensParametersDocument, NamespacesAreNotChecked)
{
  // The namespace is an arbitrary one and each name carries a prefix, so only the local names can
  // match. The value 2 suits the integer fields as well.
  std::string prefixed = "<lens:LensParameters xmlns:lens=\"urn:any\" schemaVersion=\"1.0\">";
  for (const char* name : {"fx", "fy", "ox", "oy", "skew", "k1", "k2", "k3", "k4", "k5",
                           "cal_image_cols", "cal_image_rows"})
    prefixed += std::string("<lens:") + name + ">2</lens:" + name + ">";
  prefixed += "</lens:LensParameters>";
  const LensParameters lens = loadText(prefixed);
  EXPECT_EQ(lens.fx(), 2.0);
  EXPECT_EQ(lens.calImageRows(), 2);
}

TEST(LensParametersDocument, ARootInsideTheRootStartsTheRecordAgain)
{
  // The outer record breaks off after skew, and the inner root then brings a full one. The values
  // come from the inner record, and the outer one needs no more.
  std::string first = kTwelve.substr(0, kTwelve.find(" <k1>"));
  const std::string inner = " <LensParameters schemaVersion=\"1.1\">\n" + kTwelve +
                            " </LensParameters>\n";
  EXPECT_EQ(loadText(versioned("1.0", first + inner)), kTwelveValues);
  // The second root must itself be complete.
  EXPECT_EQ(failureText(versioned("1.0", kTwelve + " <LensParameters schemaVersion=\"1.0\">\n"
                                                   " <fx>1</fx>\n </LensParameters>\n")),
            kParseError);
}

// Gives each test a directory of its own to write into, as a new fixture is built for every test.
class LensParametersFile : public ::testing::Test
{
protected:
  std::string write(const char* name, const std::string& text) const
  {
    return _dir.write(name, text);
  }

  ov::test::TestDirectory _dir{"pk_lens_"};
};

TEST_F(LensParametersFile, SuffixChoosesTheReader)
{
  const std::string text = versioned("1.0", kTwelve);
  EXPECT_EQ(loadLensParameters(write("camera.xml", text)), kTwelveValues);
  // Only a lower-case .m at the very end selects the script reader; .M, no suffix at all, and
  // .m.xml are read as XML.
  EXPECT_EQ(loadLensParameters(write("camera.M", text)), kTwelveValues);
  EXPECT_EQ(loadLensParameters(write("camera", text)), kTwelveValues);
  EXPECT_EQ(loadLensParameters(write("camera.m.xml", text)), kTwelveValues);
  // The same valid XML fails here because the script parser gets it.
  EXPECT_EQ(failureOf([&] { loadLensParameters(write("camera.m", text)); }).message,
            "File load failed: MatlabImageTransformChainInitializer::initialize() - parsing error");
  EXPECT_EQ(failureOf([&] { loadLensParameters(_dir.path("absent.xml")); }).message,
            kParseError);
  // A directory given in place of a file fails with the same text as a missing one.
  EXPECT_EQ(failureOf([&] { doLoadXML(ov::string::String(_dir.dir().string())); }).message, kParseError);
}

TEST(LensParameters, EqualityWithinTheLastBits)
{
  const LensParameters a(500, 500, 320, 240, 0, -0.2, 0.01, 0, 0, 0.001, 640, 480);
  // Each comparison starts from a fresh copy of a with one field edited, so the cases cannot
  // affect each other.
  auto changed = [&a](auto edit) {
    LensParameters b = a;
    edit(b);
    return b;
  };
  // Three representable doubles above 500. That distance still counts as equal and a fourth step
  // does not.
  const double up3 = std::nextafter(std::nextafter(std::nextafter(500.0, 1e9), 1e9), 1e9);
  EXPECT_TRUE(a == changed([](LensParameters& b) { b.setFx(std::nextafter(500.0, 0.0)); }));
  EXPECT_TRUE(a == changed([&](LensParameters& b) { b.setFy(up3); }));
  EXPECT_FALSE(a == changed([&](LensParameters& b) { b.setFy(std::nextafter(up3, 1e9)); }));
  // The tolerance follows the spacing of the doubles themselves and is no fixed amount, so even
  // 1e-300 differs from zero.
  EXPECT_FALSE(a == changed([](LensParameters& b) { b.setK4(1e-300); }));
  EXPECT_FALSE(a == changed([](LensParameters& b) { b.setCalImageRows(481); }));
  EXPECT_FALSE(a == changed([](LensParameters& b) { b.setCalImageCols(641); }));
  const LensParameters withNaN =
      changed([](LensParameters& b) { b.setSkew(std::numeric_limits<double>::quiet_NaN()); });
  // NaN differs from itself, so such a record is not even equal to itself.
  EXPECT_FALSE(withNaN == withNaN);
  EXPECT_TRUE(a != LensParameters());
  // Negative zero equals zero. The shorter constructor takes a single distortion coefficient, k1,
  // before the image size.
  EXPECT_TRUE(LensParameters() == LensParameters(0, 0, 0, 0, 0, -0.0, 0, 0));
}

TEST(LensParameters, PolynomialDegree)
{
  // The highest coefficient that is not zero decides: k1 belongs to r^2, k2 to r^4 and k5 to r^6.
  EXPECT_EQ(polynomialDegreeOfLensParameters(LensParameters()), 0);
  EXPECT_EQ(polynomialDegreeOfLensParameters(LensParameters(1, 1, 0, 0, 0, 0.1, 0, 0)), 2);
  EXPECT_EQ(polynomialDegreeOfLensParameters(LensParameters(1, 1, 0, 0, 0, 0, 0.1, 0, 0, 0, 0, 0)),
            4);
  EXPECT_EQ(polynomialDegreeOfLensParameters(LensParameters(1, 1, 0, 0, 0, 0, 0, 0, 0, 0.1, 0, 0)),
            6);
}

TEST(LensParametersFromChain, LensBackFromAChain)
{
  const LensParameters lens(512.5, 498.25, 319.5, 241, 0.5, -0.21, 0.045, 0, 0, -0.003, 640, 480);
  EXPECT_EQ(lensParametersFromImageTransformChain(ImageTransformChain(lens)), lens);

  // Only a projection: no distortion, and always 640 x 480.
  const LensParameters linear =
      lensParametersFromImageTransformChain(ImageTransformChain(LensParameters(800, 800, 640, 480, 0, 0,
                                                                               1280, 960)));
  // The size given was 1280 x 960, so the result shows that it cannot be recovered from a chain
  // without distortion.
  EXPECT_EQ(linear, LensParameters(800, 800, 640, 480, 0, 0, 640, 480));
}

TEST(LensParametersFromChain, RefusedChainsAndTheScriptWrapper)
{
  const ImageTransformChain none;
  ImageTransformChain odd;
  const posekit::test::OddProjection projection;
  odd.setProjectionTransform(&projection);
  // Starts with a valid projection, so that the homography set as its distortion is the only thing
  // left to refuse.
  ImageTransformChain homographyDistortion(LensParameters(500, 500, 320, 240, 0, 0, 640, 480));
  const HomographyTransform h;
  homographyDistortion.setDistortionTransform(&h);

  struct Case
  {
    const ImageTransformChain* chain;
    const char* message;
  };
  // The table holds pointers, so the three chains must stay alive until the loop ends.
  const Case cases[] = {
      {&none, "ImageTransformChain did not contain a projection transform"},
      {&odd, "ImageTransformChain contains unexpected projection transform"},
      {&homographyDistortion, "ImageTransformChain contains unexpected distortion transform"},
  };
  for (const Case& c : cases) {
    const auto f = failureOf([&] { lensParametersFromImageTransformChain(*c.chain); });
    EXPECT_EQ(f.code, 1203);
    EXPECT_EQ(f.message, std::string("Image transform failed: ") + c.message);
    // The script wrapper reports the same failure as a LoadException: the message is unchanged,
    // and the original with its code 1203 becomes the cause.
    try {
      detail::lensParametersFromScriptChain(*c.chain);
      ADD_FAILURE() << c.message;
    } catch (const ov::exception::LoadException& e) {
      ASSERT_TRUE(e.cause());
      EXPECT_EQ(e.cause()->code(), 1203);
      EXPECT_EQ(e.message().toStdString(), std::string("Image transform failed: ") + c.message);
      // The last trace entry names the script loader, although the test calls the wrapper
      // directly.
      EXPECT_EQ(e.trace().back().function.toStdString(), "ov::image::coords::doLoadMatlabScript");
    }
  }
}

} // namespace lens_parameters_test
