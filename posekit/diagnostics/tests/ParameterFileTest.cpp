// Configuration files of parameter groups: the text and binary forms, the
// readers' refusals, and the state a failed save or load leaves.

#include "ExampleGroup.h"
#include "LogCapture.h"

#include "posekit/diagnostics/ParamQString.h"
#include "posekit/diagnostics/ProgramError.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <csignal>
#include <cstring>
#include <functional>
#include <sys/resource.h>

using testing_support::ExampleGroup;
using testing_support::kExampleText;
using testing_support::readFile;
using testing_support::TestGroup;
using testing_support::writeFile;
using LoadSaveError = Debug::Error<IO::AbstractSaveable>;

namespace parameter_file_test {

// Gives each test a directory of its own; the parameterised fixtures below derive from it to share
// path().
class ParameterFileTest : public ::testing::Test
{
protected:
  // Only builds the name. Nothing is created, so a test can also ask for a file that must not
  // exist.
  QString path(const char* name) const { return _dir.filePath(QString::fromLatin1(name)); }

  QTemporaryDir _dir;
};

// Runs the call and returns the load/save error it throws (message + details
// and title checked by the caller); fails the test when it throws nothing.
LoadSaveError catchLoadSaveError(const std::function<void()>& call)
{
  // Only the load/save error is caught. An exception of another type leaves this function and
  // makes GoogleTest fail the test.
  try {
    call();
  } catch (const LoadSaveError& e) {
    return e;
  }
  ADD_FAILURE() << "no LoadSaveError thrown";
  // ADD_FAILURE does not stop the test, so the caller still needs an object to compare; the
  // failure is already recorded.
  return LoadSaveError("", "", Debug::CodeLocation(-1, "", ""));
}

TEST_F(ParameterFileTest, WorkedExampleIsWrittenByteForByte)
{
  ExampleGroup group;
  group.setExampleValues();
  // Checked before saving, so that the cleared mark afterwards is known to be the work of save().
  ASSERT_TRUE(group.isModified());

  group.save(path("example.cfg"), false);

  EXPECT_EQ(readFile(path("example.cfg")), kExampleText);
  EXPECT_FALSE(group.isModified());
  EXPECT_FALSE(group.isBusy());
  // The members of the range are busy during a save as well and have to be released with the
  // group.
  EXPECT_FALSE(group.depth.lower().isBusy());
}

TEST_F(ParameterFileTest, NumbersIgnoreTheProcessLocale)
{
  // Qt takes the C library's locale from the environment; a locale with a
  // decimal comma must not change the file.
  const char* commaLocales[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nl_NL.UTF-8"};
  // With a null name setlocale only asks. The answer is copied into a string because later
  // setlocale calls may overwrite the buffer it points to.
  const std::string previous = std::setlocale(LC_ALL, nullptr);
  const char* chosen = nullptr;
  for (const char* name : commaLocales) {
    // A null result means the locale is not installed and the current one is unchanged, so the
    // next name can be tried.
    if (std::setlocale(LC_ALL, name) != nullptr) {
      chosen = name;
      break;
    }
  }
  if (chosen == nullptr)
    GTEST_SKIP() << "no locale with a decimal comma installed";

  ExampleGroup group;
  group.setExampleValues();
  group.save(path("example.cfg"), false);
  ExampleGroup loaded;
  loaded.load(path("example.cfg"), false);
  // The locale belongs to the whole process. It goes back before the checks, so neither they nor
  // later tests run with a decimal comma.
  std::setlocale(LC_ALL, previous.c_str());

  EXPECT_EQ(readFile(path("example.cfg")), kExampleText) << chosen;
  EXPECT_FLOAT_EQ(loaded.gain.value(), 0.5f);
}

TEST_F(ParameterFileTest, WorkedExampleLoadsIntoAFreshGroup)
{
  writeFile(path("example.cfg"), kExampleText);
  ExampleGroup group;
  // Forgets what the set-up reported, so the names checked below come from the load.
  group.notified.clear();

  group.load(path("example.cfg"), false);

  EXPECT_TRUE(group.enabled.value());
  EXPECT_EQ(group.count.value(), 5);
  EXPECT_FLOAT_EQ(group.gain.value(), 0.5f);
  EXPECT_EQ(group.mode.value(), 2);
  EXPECT_EQ(group.mode.selectedIndex(), 2u);
  EXPECT_EQ(group.camera.value(), "cam0");
  EXPECT_FLOAT_EQ(group.depth.lower().value(), 0.4f);
  EXPECT_FLOAT_EQ(group.depth.value().value(), 0.8f);
  EXPECT_FLOAT_EQ(group.depth.upper().value(), 1.5f);
  EXPECT_FALSE(group.isInvalid());
  // Loaded values count as saved: the group is unmodified even though the load changed them.
  EXPECT_FALSE(group.isModified());
  // Every applied file value is reported to the group.
  for (const char* name :
       {"Enabled", "Count", "Gain", "Mode", "Camera", "Min depth", "Depth", "Max depth"})
    EXPECT_NE(std::find(group.notified.begin(), group.notified.end(), name), group.notified.end())
        << name;
}

TEST_F(ParameterFileTest, ReadOnlyAndInactiveParametersTakeTheFileValues)
{
  writeFile(path("example.cfg"), kExampleText);
  // Read-only and inactive parameters refuse changes made through their setters, but a load has to
  // reach them, or a file could not restore the whole group.
  ExampleGroup group(/*readOnly=*/true);
  group.count.setActive(false);
  // Sets one member of the range inactive on its own, to cover nested parameters too.
  group.depth.lower().setActive(false);

  group.load(path("example.cfg"), false);

  EXPECT_TRUE(group.enabled.value());
  EXPECT_EQ(group.count.value(), 5);
  EXPECT_EQ(group.camera.value(), "cam0");
  EXPECT_FLOAT_EQ(group.depth.lower().value(), 0.4f);
  EXPECT_FLOAT_EQ(group.depth.value().value(), 0.8f);
  EXPECT_FLOAT_EQ(group.depth.upper().value(), 1.5f);
}

TEST_F(ParameterFileTest, WindowsLineEndsAreRead)
{
  std::string text;
  // Puts a carriage return before every line feed and copies all other characters unchanged.
  for (const char* p = kExampleText; *p != '\0'; ++p) {
    if (*p == '\n')
      text += '\r';
    text += *p;
  }
  writeFile(path("crlf.cfg"), text);
  ExampleGroup group;

  group.load(path("crlf.cfg"), false);

  // No carriage return may end up in the text, nor may one upset the number below.
  EXPECT_EQ(group.camera.value(), "cam0");
  EXPECT_FLOAT_EQ(group.depth.upper().value(), 1.5f);
}

TEST_F(ParameterFileTest, BinaryFormRoundTrips)
{
  ExampleGroup group;
  group.setExampleValues();
  group.save(path("example.bin"), true);

  const std::string bytes = readFile(path("example.bin"));
  // Builds the expected file one record at a time: the quoted name and a line feed, then the bare
  // value. The binary form has no "Parameter:" or "Value:" labels and no header line for the
  // range.
  std::string expected;
  auto name = [&](const char* n) { expected += std::string("\"") + n + "\"\n"; };
  auto raw = [&](const void* data, std::size_t size) {
    expected.append(static_cast<const char*>(data), size);
  };
  // Integers and enumeration values take four bytes each, hence the fixed-width type.
  const std::int32_t five = 5, two = 2;
  // Floats are stored widened to double. double(0.4f) is about 0.40000000596, so writing 0.4 here
  // would give other bytes.
  const double half = 0.5, low = double(0.4f), mid = double(0.8f), high = 1.5;
  name("Enabled");
  // A boolean is a single byte, 1 for true.
  expected += '\x01';
  name("Count");
  raw(&five, 4);
  name("Gain");
  raw(&half, 8);
  name("Mode");
  raw(&two, 4);
  name("Camera");
  // Text keeps its quotes and its line feed even in the binary form.
  expected += "\"cam0\"\n";
  name("Min depth");
  raw(&low, 8);
  name("Depth");
  raw(&mid, 8);
  name("Max depth");
  raw(&high, 8);
  EXPECT_EQ(bytes, expected); // little-endian host: the raw bytes are the file's

  ExampleGroup loaded;
  loaded.load(path("example.bin"), true);
  EXPECT_TRUE(loaded.enabled.value());
  EXPECT_EQ(loaded.count.value(), 5);
  // Compared exactly, since every float survives the way to double and back without loss.
  EXPECT_EQ(loaded.gain.value(), 0.5f);
  EXPECT_EQ(loaded.mode.value(), 2);
  EXPECT_EQ(loaded.camera.value(), "cam0");
  EXPECT_EQ(loaded.depth.lower().value(), 0.4f);
  EXPECT_EQ(loaded.depth.value().value(), 0.8f);
  EXPECT_EQ(loaded.depth.upper().value(), 1.5f);
}

TEST_F(ParameterFileTest, QtStringsAreSavedAsUtf8)
{
  TestGroup group;
  Property::ParamQString text(QString::fromUtf8("Grüße"), "Greeting");
  group.addParameter(&text, true);
  group.save(path("text.cfg"), false);
  EXPECT_EQ(readFile(path("text.cfg")), "Parameter:\"Greeting\"\nValue:\"Grüße\"\n");

  // Clears the text, so the check below can pass only if the load brings it back from its UTF-8
  // bytes.
  text.set(QString());
  group.load(path("text.cfg"), false);
  EXPECT_EQ(text.value(), QString::fromUtf8("Grüße"));
}

TEST_F(ParameterFileTest, GroupWithoutSavedParametersWritesAnEmptyFile)
{
  TestGroup group;
  Property::ParamInt unsaved(1, 0, 9, "Unsaved");
  // The false keeps the parameter out of the file; it still belongs to the group and is counted
  // below.
  group.addParameter(&unsaved, false);

  group.save(path("empty.cfg"), false);

  // The file must exist: readFile gives "<missing>" for one that does not.
  EXPECT_EQ(readFile(path("empty.cfg")), "");
  EXPECT_EQ(group.parameterCount(), 1);
}

// One saved parameter and the "Value" line of its record: what the reader
// makes of it.
struct ValueCase
{
  // Added to failure output where a test streams it, to tell the rows apart.
  const char* what;
  const char* valueText; // everything after "Value:"
  const char* message;   // empty when the load succeeds
  // For refused rows of the boolean test, the expected details of the error. The number tests keep
  // the expected value here in their accepted rows.
  const char* details;
};

// A fixture type for each kind of value lets each one be instantiated with its own table of rows.
class BoolValueTest : public ParameterFileTest, public ::testing::WithParamInterface<ValueCase>
{
};

TEST_P(BoolValueTest, ReadsOrRefuses)
{
  const ValueCase& c = GetParam();
  // The text goes in directly after the colon, so a row may bring its own line feeds and comment
  // lines.
  writeFile(path("b.cfg"), std::string("Parameter:\"On\"\nValue:") + c.valueText + "\n");
  TestGroup group;
  // Starts as false, so reading true shows that the file value was applied.
  Property::ParamBool on(false, "On");
  group.addParameter(&on, true);
  // An empty message marks a row that has to load.
  if (c.message[0] == '\0') {
    group.load(path("b.cfg"), false);
    EXPECT_TRUE(on.value());
    return;
  }
  const LoadSaveError e = catchLoadSaveError([&] { group.load(path("b.cfg"), false); });
  EXPECT_EQ(e.title(), "LoadSaveError");
  EXPECT_EQ(e.message(), c.message);
  EXPECT_EQ(e.details(), c.details);
}

// The boolean reader takes T in either case and skips white space and ";" comment lines before it.
// Anything else is refused, and the details repeat the word that was found.
INSTANTIATE_TEST_SUITE_P(
    Tokens, BoolValueTest,
    ::testing::Values(
        ValueCase{"upper case", "T", "", ""}, ValueCase{"lower case", "t", "", ""},
        ValueCase{"comment before the value", "\n; a comment\n  T", "", ""},
        ValueCase{"a word", "yes", "Bad value for boolean parameter: ", "Value. Value was yes"},
        ValueCase{"a digit", "1", "Bad value for boolean parameter: ", "Value. Value was 1"}));

// Rows use the same struct as the boolean test but read its message column differently, as the
// test body shows.
class DoubleValueTest : public ParameterFileTest, public ::testing::WithParamInterface<ValueCase>
{
};

TEST_P(DoubleValueTest, ReadsOrRefuses)
{
  const ValueCase& c = GetParam();
  writeFile(path("d.cfg"), std::string("Parameter:\"Level\"\nValue:") + c.valueText + "\n");
  TestGroup group;
  // Starts at 9, which no accepted row expects, and the limits are wide enough that no accepted
  // value is clamped.
  Property::ParamFloat level(9.0f, -1000.0f, 1000.0f, "Level");
  group.addParameter(&level, true);
  if (c.message[0] == '\0') {
    // Reading stops at the first character that cannot continue the number, so "0,5x" loads as 0.
    // The underflow of 1e-999 also loads as 0, while 1e999 is refused as an infinity.
    group.load(path("d.cfg"), false);
    EXPECT_FLOAT_EQ(level.value(), std::strtof(c.details, nullptr)) << c.what;
    return;
  }
  const LoadSaveError e = catchLoadSaveError([&] { group.load(path("d.cfg"), false); });
  EXPECT_EQ(e.message(), "Failed to read double: ") << c.what;
  // The error's message is the same for every refused number; the reason is in its details, so the
  // row's message column is compared with those.
  EXPECT_EQ(e.details(), std::string("Value: ") + c.message) << c.what;
  // A refused number leaves the parameter at its start value.
  EXPECT_FLOAT_EQ(level.value(), 9.0f);
}

// For accepted rows `details` holds the expected value.
INSTANTIATE_TEST_SUITE_P(
    Tokens, DoubleValueTest,
    ::testing::Values(
        ValueCase{"decimal", "0.5", "", "0.5"}, ValueCase{"exponent", "5e-1", "", "0.5"},
        ValueCase{"plus sign", "+2.5", "", "2.5"}, ValueCase{"negative", "-7.25", "", "-7.25"},
        ValueCase{"comment first", "\n;note\n0.5", "", "0.5"},
        ValueCase{"tiny becomes zero", "1e-999", "", "0"},
        ValueCase{"old negative infinity", "-1.#INF",
                  "Encountered negative infinity reading floating point value", ""},
        ValueCase{"old positive infinity", "1.#INF",
                  "Encountered positive infinity reading floating point value", ""},
        ValueCase{"old indefinite", "-1.#IND",
                  "Encountered indefinite number reading floating point value", ""},
        ValueCase{"old nan", "1.#NAN", "Encountered NAN reading floating point value", ""},
        ValueCase{"inf", "inf", "Encountered infinity reading floating point value", ""},
        ValueCase{"-inf", "-inf", "Encountered infinity reading floating point value", ""},
        ValueCase{"INF", "INF", "Encountered infinity reading floating point value", ""},
        ValueCase{"Infinity", "Infinity", "Encountered infinity reading floating point value", ""},
        ValueCase{"NaN", "NaN", "Encountered NAN reading floating point value", ""},
        ValueCase{"nan", "nan", "Encountered NAN reading floating point value", ""},
        ValueCase{"-nan", "-nan", "Encountered NAN reading floating point value", ""},
        ValueCase{"NAN", "NAN", "Encountered NAN reading floating point value", ""},
        ValueCase{"huge", "1e999", "Encountered infinity reading floating point value", ""},
        ValueCase{"comma", "0,5x", "", "0"},
        ValueCase{"word", "abc", "Badly formed ascii floating point value", ""},
        ValueCase{"missing", "", "Badly formed ascii floating point value", ""}));

class IntValueTest : public ParameterFileTest, public ::testing::WithParamInterface<ValueCase>
{
};

TEST_P(IntValueTest, ReadsOrRefuses)
{
  const ValueCase& c = GetParam();
  writeFile(path("i.cfg"), std::string("Parameter:\"Count\"\nValue:") + c.valueText + "\n");
  TestGroup group;
  // Written as -2147483647 - 1 because 2147483648 does not fit an int, so the literal would take a
  // wider type. With the full range allowed, no row is clamped.
  Property::ParamInt count(3, -2147483647 - 1, 2147483647, "Count");
  group.addParameter(&count, true);
  if (c.message[0] == '\0') {
    group.load(path("i.cfg"), false);
    // Accepted rows hold the expected number as text, so stoi has to be able to read it.
    EXPECT_EQ(count.value(), std::stoi(c.details)) << c.what;
    return;
  }
  const LoadSaveError e = catchLoadSaveError([&] { group.load(path("i.cfg"), false); });
  EXPECT_EQ(e.message(), c.message) << c.what;
  EXPECT_EQ(e.details(), std::string()) << c.what;
  // A refused integer leaves the start value 3 in place.
  EXPECT_EQ(count.value(), 3);
}

// Both ends of the 32-bit range are accepted. White space before the number is skipped, but a ";"
// comment is not: unlike the boolean and floating point readers, this one refuses it.
INSTANTIATE_TEST_SUITE_P(
    Tokens, IntValueTest,
    ::testing::Values(ValueCase{"plain", "42", "", "42"}, ValueCase{"signs", "-17", "", "-17"},
                      ValueCase{"plus", "+8", "", "8"},
                      ValueCase{"smallest", "-2147483648", "", "-2147483648"},
                      ValueCase{"largest", "2147483647", "", "2147483647"},
                      ValueCase{"white space first", "  \n 12", "", "12"},
                      ValueCase{"comment first", "\n;note\n12", "Could not read integer.", ""},
                      ValueCase{"word", "many", "Could not read integer.", ""},
                      ValueCase{"sign alone", "-", "Could not read integer.", ""}));

TEST_F(ParameterFileTest, IntegersBeyond32BitsAreRefused)
{
  // One past each end of the 32-bit range, and a number that does not fit 64 bits either, so the
  // check cannot rest on a wider integer type alone.
  for (const char* text : {"2147483648", "-2147483649", "99999999999999999999"}) {
    writeFile(path("i.cfg"), std::string("Parameter:\"Count\"\nValue:") + text + "\n");
    TestGroup group;
    Property::ParamInt count(3, -2147483647 - 1, 2147483647, "Count");
    group.addParameter(&count, true);
    const LoadSaveError e = catchLoadSaveError([&] { group.load(path("i.cfg"), false); });
    EXPECT_EQ(e.message(), "Integer value out of range: ") << text;
    // The details repeat the digits from the file, not a wrapped or cut-off number.
    EXPECT_EQ(e.details(), text);
    EXPECT_EQ(count.value(), 3);
  }
}

TEST_F(ParameterFileTest, StringValueIsCutAtAQuoteOnReading)
{
  // The quote after ab ends the value, and the rest of that line, cd and a quote, is dropped.
  writeFile(path("s.cfg"), "Parameter:\"Name\"\nValue:\"ab\"cd\"\nParameter:\"Next\"\nValue:T\n");
  TestGroup group;
  Property::ParamString name("", "Name");
  Property::ParamBool next(false, "Next");
  group.addParameter(&name, true);
  group.addParameter(&next, true);

  group.load(path("s.cfg"), false);

  EXPECT_EQ(name.value(), "ab");
  // Shows that the dropped rest of the line did not shift the reader away from the next record.
  EXPECT_TRUE(next.value());
}

// Unlike ValueCase, a row here holds a complete file, since the records themselves are malformed.
struct RecordCase
{
  const char* what;
  const char* file;
  const char* message;
  const char* details;
};

class RecordErrorTest : public ParameterFileTest, public ::testing::WithParamInterface<RecordCase>
{
};

TEST_P(RecordErrorTest, FailsWithTheReadersMessage)
{
  const RecordCase& c = GetParam();
  writeFile(path("r.cfg"), c.file);
  TestGroup group;
  // Records are expected in the order in which the parameters are added: Count first, then the
  // range with its header.
  Property::ParamInt count(0, 0, 10, "Count");
  Property::ParamFloatRange depth(0.8f, {0.4f, 1.5f}, {0.01f, 10.0f}, "Depth", "Min depth",
                                  "Max depth");
  group.addParameter(&count, true);
  group.addParameter(&depth, true);

  const LoadSaveError e = catchLoadSaveError([&] { group.load(path("r.cfg"), false); });

  EXPECT_EQ(e.title(), "LoadSaveError") << c.what;
  EXPECT_EQ(e.message(), c.message) << c.what;
  EXPECT_EQ(e.details(), c.details) << c.what;
}

// The rows break the file at successive steps: no record at all, the wrong name, a wrong label, a
// wrong value label, no range header, and an end inside the range. In the second row the details
// name the parameter that was expected, Count, not the Gain that was found.
INSTANTIATE_TEST_SUITE_P(
    Records, RecordErrorTest,
    ::testing::Values(
        RecordCase{"empty file", "", "Failed to read string: ", "Unexpected end of file"},
        RecordCase{"another parameter's record", "Parameter:\"Gain\"\nValue:5\n",
                   "ParameterBase::loadConfig() - Expected Parameter: ", "Count"},
        RecordCase{"wrong label", "Name:\"Count\"\nValue:5\n",
                   "Failed to read string: ", "Bad parameter name: Name Expected: Parameter"},
        RecordCase{"wrong value label", "Parameter:\"Count\"\nAmount:5\n",
                   "Failed to read integer: ", "Bad parameter name: Amount Expected: Value"},
        RecordCase{"missing header", "Parameter:\"Count\"\nValue:5\nParameter:\"Min depth\"\n",
                   "Header not found: ", "Depth Range"},
        RecordCase{"file ends inside the range",
                   "Parameter:\"Count\"\nValue:5\n-- Depth Range --\nParameter:\"Min depth\"\n"
                   "Value:0.5\n",
                   "Failed to read string: ", "Unexpected end of file"}));

TEST_F(ParameterFileTest, RecordsAfterTheLastExpectedOneAreIgnored)
{
  writeFile(path("long.cfg"), "Parameter:\"Count\"\nValue:4\nParameter:\"Extra\"\nValue:T\n");
  TestGroup group;
  Property::ParamInt count(0, 0, 10, "Count");
  group.addParameter(&count, true);

  // The reader stops after the last parameter it knows, so the record of "Extra" is neither
  // matched nor refused.
  group.load(path("long.cfg"), false);

  EXPECT_EQ(count.value(), 4);
}

TEST_F(ParameterFileTest, FileValuesAreClampedNotRefused)
{
  // 50 lies outside 0 to 10 and is stored as 10. An enumeration differs: it throws on a value that
  // no entry carries.
  writeFile(path("c.cfg"), "Parameter:\"Count\"\nValue:50\n");
  TestGroup group;
  Property::ParamInt count(0, 0, 10, "Count");
  group.addParameter(&count, true);

  group.load(path("c.cfg"), false);

  EXPECT_EQ(count.value(), 10);
}

struct BinaryCase
{
  const char* what;
  // A std::string, because the bytes may include zeros, which would end a C string early.
  std::string valueBytes;
  const char* message; // empty: accepted
};

TEST_F(ParameterFileTest, BinaryReadersRefuseBadValues)
{
  // Copies the eight bytes of the double in the host's order, the same layout the binary file
  // uses.
  auto doubleBytes = [](double d) { return std::string(reinterpret_cast<const char*>(&d), 8); };
  // Only the bytes 0 and 1 are booleans. The second row ends the file right after the name, which
  // has to be reported as a failed read and not taken as false.
  const BinaryCase boolCases[] = {
      {"byte 2", std::string("\x02", 1), "Binary value not valid - should be 0 or 1"},
      {"missing byte", std::string(), "Binary value not read successfully"},
      {"byte 1", std::string("\x01", 1), ""},
  };
  for (const BinaryCase& c : boolCases) {
    // A binary record is the quoted name, a line feed and then the raw value, so a row supplies
    // only the last part.
    writeFile(path("b.bin"), "\"On\"\n" + c.valueBytes);
    TestGroup group;
    Property::ParamBool on(false, "On");
    group.addParameter(&on, true);
    if (c.message[0] == '\0') {
      group.load(path("b.bin"), true);
      EXPECT_TRUE(on.value()) << c.what;
      continue;
    }
    const LoadSaveError e = catchLoadSaveError([&] { group.load(path("b.bin"), true); });
    EXPECT_EQ(e.message(), c.message) << c.what;
  }

  // The short row passes its length of 3 explicitly; without it the string would end at the first
  // zero byte and hold nothing.
  const BinaryCase doubleCases[] = {
      {"positive infinity", doubleBytes(HUGE_VAL),
       "Encountered infinite value reading floating point value"},
      {"not a number", doubleBytes(std::nan("")), "Encountered NAN reading floating point value"},
      {"short", std::string("\0\0\0", 3), "Error reading binary floating point value"},
      {"negative infinity", doubleBytes(-HUGE_VAL), ""},
  };
  for (const BinaryCase& c : doubleCases) {
    writeFile(path("d.bin"), "\"Level\"\n" + c.valueBytes);
    TestGroup group;
    Property::ParamFloat level(1.0f, -5.0f, 5.0f, "Level");
    group.addParameter(&level, true);
    if (c.message[0] == '\0') {
      group.load(path("d.bin"), true);
      EXPECT_EQ(level.value(), -5.0f) << c.what; // accepted, then clamped
      continue;
    }
    const LoadSaveError e = catchLoadSaveError([&] { group.load(path("d.bin"), true); });
    EXPECT_EQ(e.message(), "Failed to read double: ") << c.what;
    // As in the text form, the reason for a refused number is in the details, after "Value: ".
    EXPECT_EQ(e.details(), std::string("Value: ") + c.message) << c.what;
  }
}

TEST_F(ParameterFileTest, FailedLoadLeavesTheGroupInvalidWithValuesReadSoFar)
{
  // Count and Gain are read; the enumeration has no entry with value 7.
  writeFile(path("bad.cfg"), "Parameter:\"Enabled\"\nValue:T\nParameter:\"Count\"\nValue:5\n"
                             "Parameter:\"Gain\"\nValue:0.5\nParameter:\"Mode\"\nValue:7\n");
  ExampleGroup group;

  // The enumeration's own error type comes out of load() unchanged, so a caller that catches only
  // LoadSaveError would miss it.
  EXPECT_THROW(group.load(path("bad.cfg"), false), Debug::Error<Property::ParamEnum>);

  EXPECT_TRUE(group.isInvalid());
  EXPECT_FALSE(group.isModified());
  // The busy marks have to be released on the way out of a failed load too, for the group and for
  // the parameter that failed.
  EXPECT_FALSE(group.isBusy());
  EXPECT_FALSE(group.mode.isBusy());
  EXPECT_TRUE(group.mode.isInvalid()); // its load began and did not finish
  // Camera comes after Mode in the file order, so its load never began and it keeps its valid
  // state.
  EXPECT_FALSE(group.camera.isInvalid());
  // A load is not rolled back: the three values read before the failure stay in the group.
  EXPECT_TRUE(group.enabled.value());
  EXPECT_EQ(group.count.value(), 5);
  EXPECT_FLOAT_EQ(group.gain.value(), 0.5f);
  // The refused 7 leaves the enumeration at its former value.
  EXPECT_EQ(group.mode.value(), 0);

  // An invalid group refuses to be saved until the mark is cleared.
  const LoadSaveError e = catchLoadSaveError([&] { group.save(path("out.cfg"), false); });
  EXPECT_EQ(e.message(), "Object is in invalid state");
  // The save is refused before a file is created.
  EXPECT_EQ(readFile(path("out.cfg")), "<missing>");
  // Resetting to the defaults clears the invalid mark, which makes the next save possible.
  group.useDefaults();
  EXPECT_NO_THROW(group.save(path("out.cfg"), false));

  // The file was closed: it can be loaded again once it is repaired.
  writeFile(path("bad.cfg"), kExampleText);
  group.load(path("bad.cfg"), false);
  EXPECT_FALSE(group.isInvalid());
}

TEST_F(ParameterFileTest, FilesThatCannotBeOpenedAreReported)
{
  ExampleGroup group;
  // The folder does not exist, so the file can be opened neither for writing nor for reading.
  const QString missing = path("no/such/folder/x.cfg");

  LoadSaveError e = catchLoadSaveError([&] { group.save(missing, false); });
  EXPECT_EQ(e.message(), "Could not open file: ");
  EXPECT_EQ(e.details(), missing.toStdString());
  EXPECT_FALSE(group.isBusy());

  // Getting the open error again, and not "Object is in invalid state", shows that the failed save
  // before it left the group valid.
  e = catchLoadSaveError([&] { group.save(QString(), false); });
  EXPECT_EQ(e.message(), "Could not open file: ");

  e = catchLoadSaveError([&] { group.load(missing, false); });
  EXPECT_EQ(e.message(), "Could not open file: ");
  // A failed load marks the group invalid even when the file could not be opened and no value was
  // read.
  EXPECT_TRUE(group.isInvalid());
  EXPECT_FALSE(group.isBusy());
}

TEST_F(ParameterFileTest, StringsTheFormatCannotCarryAreRefusedAndTheOldFileKept)
{
  ExampleGroup group;
  group.setExampleValues();
  // Leaves a good file under the name that the refused saves below aim at.
  group.save(path("keep.cfg"), false);

  // The format uses both characters itself: a quote ends a text value and a line feed ends its
  // line, so neither could be read back.
  for (const char* bad : {"say \"hi\"", "two\nlines"}) {
    group.camera.set(std::string(bad));
    // Text is written in quotes and ended by a line feed in the binary form as well, so both forms
    // must refuse.
    for (bool binary : {false, true}) {
      const LoadSaveError e = catchLoadSaveError([&] { group.save(path("keep.cfg"), binary); });
      EXPECT_EQ(e.message(), "Cannot save a string holding a double quote or a line feed: ");
      EXPECT_EQ(e.details(), bad);
      // Camera is not the first parameter, yet the old file is whole: the records before the
      // refusal must not have reached it.
      EXPECT_EQ(readFile(path("keep.cfg")), kExampleText);
      EXPECT_FALSE(group.isBusy());
      EXPECT_FALSE(group.camera.isBusy());
      // The changes are still unsaved, and the group has to keep saying so.
      EXPECT_TRUE(group.isModified());
    }
  }
  // A refused save leaves no second file behind in the directory.
  EXPECT_EQ(QDir(_dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("keep.cfg")});
}

TEST_F(ParameterFileTest, AFailedWriteIsAnErrorAndKeepsTheOldFile)
{
  ExampleGroup group;
  group.setExampleValues();
  group.save(path("keep.cfg"), false);
  // This text alone is longer than the 1024 bytes allowed below, so the save cannot fit.
  group.camera.set(std::string(4096, 'x'));

  // Files may grow no further than 1 KiB while the save runs.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit previous{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
  rlimit small = previous;
  // With SIGXFSZ ignored, a write past this limit fails with an error; by default the signal would
  // end the process. Only the soft limit is lowered, so it can be raised again without special
  // rights.
  small.rlim_cur = 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const LoadSaveError e = catchLoadSaveError([&] { group.save(path("keep.cfg"), false); });
  // Put back before the checks, because the limit holds for every file this process writes,
  // including those of later tests.
  setrlimit(RLIMIT_FSIZE, &previous);

  EXPECT_EQ(e.message(), "Could not write file: ");
  // rfind with start position 0 can match only at the beginning, so this checks that the details
  // start with the file's path.
  EXPECT_EQ(e.details().rfind(path("keep.cfg").toStdString() + ": ", 0), 0u) << e.details();
  // The system's text for the error a write gives past the size limit; it shows that the cause is
  // passed on.
  EXPECT_NE(e.details().find("File too large"), std::string::npos) << e.details();
  // The write that broke off must not have gone into the old file.
  EXPECT_EQ(readFile(path("keep.cfg")), kExampleText);
  EXPECT_FALSE(group.isBusy());
  EXPECT_TRUE(group.isModified());
  // Nor may a partly written file remain beside it.
  EXPECT_EQ(QDir(_dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("keep.cfg")});
}

TEST_F(ParameterFileTest, SubObjectStructureMisuseIsFatal)
{
  TestGroup group;
  TestGroup inner;
  Property::ParamInt count(0, 0, 10, "Count");
  group.addParameter(&count, true);
  // Sets up what the rows need: count is already in the group, and inner is below it.
  group.addSubObject(&inner);

  // Each row holds one forbidden call and the message of the fatal error it has to raise.
  struct Case
  {
    const char* what;
    std::function<void()> call;
    const char* message;
  };
  // In the last row group already holds inner, so adding group to inner would close a loop, and a
  // walk through the sub-objects would not end.
  const Case cases[] = {
      {"itself", [&] { group.addSubObject(&group); },
       "Cannot add this to list of saveable sub-objects"},
      {"twice", [&] { group.addParameter(&count, true); },
       "The object already added to list of sub-objects for object "},
      {"circular", [&] { inner.addSubObject(&group); },
       "Cannot add sub-object: circular referencing in sub-object structure"},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.what << ": nothing thrown";
    } catch (const Debug::ProgramError&) {
      // Handlers are tried in order: an ordinary ProgramError is caught here and fails the row, so
      // only the fatal kind reaches the checks below.
      ADD_FAILURE() << c.what << ": not fatal";
    } catch (const Debug::FatalProgramError& e) {
      EXPECT_EQ(e.title(), "Fatal Error") << c.what;
      EXPECT_EQ(e.message(), c.message) << c.what;
    }
  }
}

} // namespace parameter_file_test
