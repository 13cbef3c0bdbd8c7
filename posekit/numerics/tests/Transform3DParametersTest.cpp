/*
 * Pins down the XML form of a pose record: the exact bytes that save writes, which documents load
 * accepts, and the error codes both report. The fixture gives each test its own directory object,
 * through which files are written, saved and read back. Load cases are built by wrapping an
 * element list in a root whose version attribute varies, then loaded into a record holding marker
 * values. Those markers show whether a load replaced the record or left it untouched.
 */
#include "posekit/numerics/Transform3DParameters.h"

#include "posekit/foundation/NamedExceptions.h"
#include "posekit/foundation/tests/TestDirectory.h"
#include "posekit/numerics/tests/NumericsTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace transform3_d_parameters_test {

using ov::geom::Transform3DParameters;
using posekit::test::failureOf;

class Transform3DParametersXml : public ::testing::Test
{
protected:
  std::string path(const char* name) const { return _dir.path(name); }
  // The file name is fixed, so a test that writes several documents must load each one before
  // writing the next.
  std::string write(const std::string& text) const { return _dir.write("doc.xml", text); }

  // Binary mode keeps line endings untranslated, which the byte-for-byte comparison of a saved
  // document depends on. A file that can't be opened yields an empty string, so the comparison
  // fails without an exception.
  static std::string read(const std::string& p)
  {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  ov::test::TestDirectory _dir{"pk_t3d_"};
};

const char* const kHeader = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n";

// An empty version leaves the attribute out altogether, which is how the case without a version is
// made. The default namespace differs from the one save writes, yet documents built here are
// expected to load, so load must not insist on that namespace.
std::string document(const std::string& version, const std::string& inner)
{
  std::string root = "<Transform3DParameters";
  if (!version.empty())
    root += " schemaVersion=\"" + version + "\"";
  return std::string(kHeader) + root + " xmlns=\"http://example.org/geom\">\n" + inner +
         "</Transform3DParameters>\n";
}

const std::string kSeven = " <tx>1.5</tx>\n <ty>-2</ty>\n <tz>3</tz>\n <rw>0.5</rw>\n"
                           " <rx>0.5</rx>\n <ry>0.5</ry>\n <rz>0.5</rz>\n";

TEST_F(Transform3DParametersXml, SavedDocumentIsExactAndLoadsBack)
{
  const std::string p = path("pose.c_RT_h.xml");
  ov::geom::save(p, Transform3DParameters());
  EXPECT_EQ(read(p),
            std::string(kHeader) +
                "<Transform3DParameters schemaVersion=\"1.0\""
                " xmlns:xs=\"http://www.w3.org/2001/XMLSchema\""
                " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
                " xmlns=\"http://www.posekit.org/keelbase/layer2/computation/geom\">\n"
                " <tx>0.000000000000000</tx>\n"
                " <ty>0.000000000000000</ty>\n"
                " <tz>0.000000000000000</tz>\n"
                " <rw>1.000000000000000</rw>\n"
                " <rx>0.000000000000000</rx>\n"
                " <ry>0.000000000000000</ry>\n"
                " <rz>0.000000000000000</rz>\n"
                "</Transform3DParameters>\n");

  // The constructor takes the rotation first (rw, rx, ry, rz) and then tx, ty, tz, whereas the
  // file stores the translation first. Starting from values unlike the saved ones proves that load
  // overwrites them.
  Transform3DParameters back(0, 1, 0, 0, 9, 9, 9);
  ov::geom::load(p, back);
  EXPECT_EQ(back.rw(), 1.0);
  EXPECT_EQ(back.rx(), 0.0);
  EXPECT_EQ(back.tx(), 0.0);

  // These values have short, exact binary and decimal forms, so 15 decimals lose nothing and exact
  // equality is fair. The differing translation values would also expose swapped fields.
  const Transform3DParameters pose(0.5, -0.5, 0.5, -0.5, 12.25, -3.125, 600.5);
  ov::geom::save(p, pose);
  Transform3DParameters loaded;
  ov::geom::load(p, loaded);
  EXPECT_EQ(loaded.rw(), 0.5);
  EXPECT_EQ(loaded.rx(), -0.5);
  EXPECT_EQ(loaded.ry(), 0.5);
  EXPECT_EQ(loaded.rz(), -0.5);
  EXPECT_EQ(loaded.tx(), 12.25);
  EXPECT_EQ(loaded.ty(), -3.125);
  EXPECT_EQ(loaded.tz(), 600.5);
}

TEST_F(Transform3DParametersXml, LoadRules)
{
  const std::string parseError = "doLoadXML() - Error parsing xml file.";
  const std::string withoutRw = " <tx>1.5</tx>\n <ty>-2</ty>\n <tz>3</tz>\n"
                                " <rx>0.5</rx>\n <ry>0.5</ry>\n <rz>0.5</rz>\n";
  // Versions 0.9, 1.0 and 1.1 load, while 2.0 and anything not of the form number.number are
  // refused. An unknown extra element is an error at 1.0 but is tolerated at 1.1. The malformed
  // case is cut at 120 characters, which falls inside the first opening tx tag.
  const struct
  {
    const char* what;
    std::string text;
    // Borrowed from parseError or a literal, so parseError has to outlive the table.
    const char* error; // nullptr: loads
  } cases[] = {
      {"version 1.0 in order", document("1.0", kSeven), nullptr},
      {"version 1.1", document("1.1", kSeven), nullptr},
      {"version 0.9", document("0.9", kSeven), nullptr},
      {"version 2.0", document("2.0", kSeven), parseError.c_str()},
      {"version 1", document("1", kSeven), parseError.c_str()},
      {"version 1.x", document("1.x", kSeven), parseError.c_str()},
      {"version 1.0.0", document("1.0.0", kSeven), parseError.c_str()},
      {"no version", document("", kSeven), parseError.c_str()},
      {"rw before tx", document("1.0", " <rw>0.5</rw>\n" + kSeven), parseError.c_str()},
      {"six values", document("1.0", withoutRw), parseError.c_str()},
      {"a value abc", document("1.0", " <tx>abc</tx>" + kSeven.substr(14)), parseError.c_str()},
      {"an empty value", document("1.0", " <tx/>" + kSeven.substr(14)), parseError.c_str()},
      {"malformed XML", document("1.0", kSeven).substr(0, 120), parseError.c_str()},
      {"another root", std::string(kHeader) + "<Other schemaVersion=\"1.0\"/>\n",
       parseError.c_str()},
      {"comment element in 1.0", document("1.0", kSeven + " <comment>x</comment>\n"),
       "Parse error: comment"},
      {"comment element in 1.1", document("1.1", kSeven + " <comment>x</comment>\n"), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string p = write(c.text);
    // Markers: rx is 1 and tz is 9, values that no document in the table contains.
    Transform3DParameters record(0.0, 1.0, 0.0, 0.0, 7.0, 8.0, 9.0);
    ::testing::internal::CaptureStderr();
    // The failure is caught inside the lambda's wrapper, so control returns here and the stderr
    // capture is closed before the next case opens another.
    const auto failure = failureOf([&] { ov::geom::load(p, record); });
    const std::string errText = ::testing::internal::GetCapturedStderr();
    if (c.error == nullptr) {
      // A code of -1 means that nothing was thrown.
      EXPECT_EQ(failure.code, -1) << failure.message;
      EXPECT_EQ(record.tx(), 1.5);
      EXPECT_EQ(record.ty(), -2.0);
      EXPECT_EQ(record.rw(), 0.5);
      EXPECT_EQ(record.rz(), 0.5);
    } else {
      EXPECT_EQ(failure.code, 1102);
      EXPECT_NE(failure.message.find(c.error), std::string::npos) << failure.message;
      EXPECT_EQ(record.rx(), 1.0) << "a failed load leaves the record alone";
      EXPECT_EQ(record.tz(), 9.0);
      // Only the unknown-element case has its stderr text checked; it names the offending element.
      if (std::string(c.error) == "Parse error: comment") {
        EXPECT_EQ(errText, "Unknown-element:comment\n");
      }
    }
  }

  Transform3DParameters record;
  // A missing file is reported with the same code and text as a document that can't be parsed.
  const auto missing = failureOf([&] { ov::geom::load(path("missing.xml"), record); });
  EXPECT_EQ(missing.code, 1102);
  EXPECT_NE(missing.message.find(parseError), std::string::npos);
}

TEST_F(Transform3DParametersXml, SaveFailureIsReported)
{
  // The two cases fail at different stages: a missing folder prevents opening the file, while the
  // full device opens normally and fails only when data is written out. Save must therefore check
  // the stream after writing as well.
  const struct
  {
    const char* what;
    std::string file;
  } cases[] = {
      {"folder missing", path("no/such/folder/pose.xml")},
      {"device full", "/dev/full"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The device exists only on some platforms, so the case is skipped elsewhere.
    if (c.file == "/dev/full" && !std::filesystem::exists("/dev/full"))
      continue;
    const auto failure = failureOf([&] { ov::geom::save(c.file, Transform3DParameters()); });
    EXPECT_EQ(failure.code, 1103) << failure.message;
  }
}

} // namespace transform3_d_parameters_test
