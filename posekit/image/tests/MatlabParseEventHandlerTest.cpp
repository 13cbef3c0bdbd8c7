/*
 * Runs scripts through the parse event handler and compares both its verdict and the signals it
 * sends, in order. A Recorder connects a slot to each signal and writes down one line per event;
 * parse() sets up a handler and a Recorder for one script and returns what they gathered. A table
 * of grammar cases covers most of the language, and further tests take up number conversion,
 * comment removal, unusual characters, ragged matrices and slots that throw. Events sent before a
 * script is refused stay in the record, so they show how far the handler got.
 */
#include "posekit/image/matlab/MatlabParseEventHandler.h"

#include "posekit/foundation/NamedExceptions.h"
#include "posekit/foundation/tests/LogRecorder.h"
#include "posekit/image/tests/ImageTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace matlab_parse_event_handler_test {

using ov::image::coords::io::matlab::MatlabParseEventHandler;
using Handler = MatlabParseEventHandler;
using ov::pattern::signalslot::policy::DirectConnection;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;

// Values joined by blanks, with the stream's default six significant digits. That suits the small
// numbers of the event texts; exact doubles are compared through Recorder::lastCoefficients
// instead.
template <class Values> std::string listed(const Values& values)
{
  std::ostringstream out;
  const char* separator = "";
  for (double v : values) {
    out << separator << v;
    separator = " ";
  }
  return out.str();
}

// Puts the size before the elements, as in "2x3 [1 2 3; 4 5 6]", so that a wrong shape shows even
// where the numbers agree.
template <class M> std::string matrixText(const M& m)
{
  std::ostringstream out;
  out << m.rows() << "x" << m.cols() << " [";
  for (unsigned i = 0; i < m.rows(); ++i) {
    out << (i ? "; " : "");
    for (unsigned j = 0; j < m.cols(); ++j)
      out << (j ? " " : "") << m(i, j);
  }
  out << "]";
  return out.str();
}

// Listens to all twelve signals and writes down what they send, in order.
class Recorder
{
public:
  // Direct connections run the slots inside the handler's parse(), so the events are complete and
  // in sending order when it returns.
  explicit Recorder(Handler& h)
  {
    const DirectConnection direct;
    h.assignmentSignal().connect(_assignment, direct);
    h.variableNameSignal().connect(_variableName, direct);
    h.leftHandSideSignal().connect(_leftHandSide, direct);
    h.matrix2x2Signal().connect(_matrix2x2, direct);
    h.matrix3x3Signal().connect(_matrix3x3, direct);
    h.matrix4x4Signal().connect(_matrix4x4, direct);
    h.matrixSignal().connect(_matrix, direct);
    h.vector2Signal().connect(_vector2, direct);
    h.vector3Signal().connect(_vector3, direct);
    h.vector4Signal().connect(_vector4, direct);
    h.vectorSignal().connect(_vector, direct);
    h.coefficientsSignal().connect(_coefficients, direct);
  }

  // One entry per signal: its name, a blank, then the text or values sent.
  std::vector<std::string> events;
  // The unrounded values of the latest coefficients signal. A later row vector in the same script
  // overwrites them.
  std::vector<double> lastCoefficients;

private:
  void onAssignment(const QString& s) { events.push_back("assignment " + s.toStdString()); }
  void onVariableName(const QString& s) { events.push_back("variableName " + s.toStdString()); }
  void onLeftHandSide(const QString& s) { events.push_back("leftHandSide " + s.toStdString()); }
  void onMatrix2x2(const ov::matrix::dMatrix2x2& m)
  {
    events.push_back("matrix2x2 " + matrixText(m));
  }
  void onMatrix3x3(const ov::matrix::dMatrix3x3& m)
  {
    events.push_back("matrix3x3 " + matrixText(m));
  }
  void onMatrix4x4(const ov::matrix::dMatrix4x4& m)
  {
    events.push_back("matrix4x4 " + matrixText(m));
  }
  void onMatrix(const ov::matrix::dMatrix& m) { events.push_back("matrix " + matrixText(m)); }
  void onVector2(const ov::vector::dVector2& v) { events.push_back("vector2 " + listed(v)); }
  void onVector3(const ov::vector::dVector3& v) { events.push_back("vector3 " + listed(v)); }
  void onVector4(const ov::vector::dVector4& v) { events.push_back("vector4 " + listed(v)); }
  void onVector(const ov::vector::dVector& v) { events.push_back("vector " + listed(v)); }
  // Keeps the values twice: rounded in the event text for order and shape, and in full for exact
  // comparison.
  void onCoefficients(const std::vector<double>& c)
  {
    events.push_back("coefficients " + listed(c));
    lastCoefficients = c;
  }

  // The slots are bound to this object's address, so a Recorder should stay where it was built.
  // Declared after the vectors, they are destroyed before the vectors they write to.
  Handler::Slot<QString> _assignment{this, &Recorder::onAssignment};
  Handler::Slot<QString> _variableName{this, &Recorder::onVariableName};
  Handler::Slot<QString> _leftHandSide{this, &Recorder::onLeftHandSide};
  Handler::Slot<ov::matrix::dMatrix2x2> _matrix2x2{this, &Recorder::onMatrix2x2};
  Handler::Slot<ov::matrix::dMatrix3x3> _matrix3x3{this, &Recorder::onMatrix3x3};
  Handler::Slot<ov::matrix::dMatrix4x4> _matrix4x4{this, &Recorder::onMatrix4x4};
  Handler::Slot<ov::matrix::dMatrix> _matrix{this, &Recorder::onMatrix};
  Handler::Slot<ov::vector::dVector2> _vector2{this, &Recorder::onVector2};
  Handler::Slot<ov::vector::dVector3> _vector3{this, &Recorder::onVector3};
  Handler::Slot<ov::vector::dVector4> _vector4{this, &Recorder::onVector4};
  Handler::Slot<ov::vector::dVector> _vector{this, &Recorder::onVector};
  Handler::Slot<std::vector<double>> _coefficients{this, &Recorder::onCoefficients};
};

// Holds copies, so the result outlives the handler and the Recorder that made it.
struct Parsed
{
  bool accepted;
  std::vector<std::string> events;
  std::vector<double> coefficients;
};

// A new handler for each script, so no case can depend on rows or state left by the one before.
Parsed parse(const QString& text)
{
  Handler handler;
  Recorder recorder(handler);
  const bool accepted = handler.parse(text);
  return Parsed{accepted, recorder.events, recorder.lastCoefficients};
}

// Passes the length, so a zero byte would not cut the text. Latin-1 turns each byte into the
// character of the same value, which is how the cases with bytes 0xE9 and 0xA0 reach the handler.
Parsed parse(const std::string& text)
{
  return parse(QString::fromLatin1(text.data(), int(text.size())));
}

// The three text events of a statement whose value sends nothing.
std::vector<std::string> plain(const std::string& variable, const std::string& lhs,
                               const std::string& assignment)
{
  // A scalar or quoted text has no signal of its own and is seen just in the assignment text. For
  // "K.fx = 1" the variable is "K" and the left-hand side "K.fx".
  return {"variableName " + variable, "leftHandSide " + lhs, "assignment " + assignment};
}

// For a refused script, `events` lists what was sent before the refusal, which may be whole
// statements.
struct GrammarCase
{
  const char* what;
  std::string text;
  bool accepted;
  std::vector<std::string> events;
};

// Each case pins the verdict and the full event list, so an extra, missing or reordered signal
// fails as well.
TEST(MatlabScriptGrammar, AcceptanceAndEvents)
{
  using V = std::vector<std::string>;
  // Names are sent before the value is read, and the assignment once it is complete: "m = [1 2"
  // leaves two events, and "x = 1 - 2" sends all of "x = 1" before the minus is refused. A matrix
  // goes out in general form first, then as a 2 x 2, 3 x 3 or 4 x 4 if it fits. A single row also
  // gives vector and coefficients, then a fixed vector for two to four elements. Assignment texts
  // lack comments because those are removed before parsing.
  const GrammarCase cases[] = {
      {"empty text", "", true, {}},
      {"white space and comment lines", " \t\r\n% a comment\n\t%% another\r\n\n", true, {}},
      {"statements need no separator", "a = 1 b = 2", true,
       V{"variableName a", "leftHandSide a", "assignment a = 1", "variableName b", "leftHandSide b",
         "assignment b = 2"}},
      {"several statement ends", "a = 1;;;", true, plain("a", "a", "a = 1")},
      {"statement end between statements", "a = 1; ; b = 2;", true,
       V{"variableName a", "leftHandSide a", "assignment a = 1", "variableName b", "leftHandSide b",
         "assignment b = 2"}},
      {"statement end first", ";a = 1", false, {}},
      {"2 x 2 matrix", "a = [1 2; 3 4]", true,
       V{"variableName a", "leftHandSide a", "matrix 2x2 [1 2; 3 4]", "matrix2x2 2x2 [1 2; 3 4]",
         "assignment a = [1 2; 3 4]"}},
      {"one row of three", "p.A = [1 2 3]", true,
       V{"variableName p", "leftHandSide p.A", "matrix 1x3 [1 2 3]", "vector 1 2 3",
         "coefficients 1 2 3", "vector3 1 2 3", "assignment p.A = [1 2 3]"}},
      {"rows over lines, blank lines, CR LF, lone CR, trailing separators",
       "M = [ 1, 2,\n\n  3\t4 ;\r\n 5 6;\r 7 8; \n ]", true,
       V{"variableName M", "leftHandSide M", "matrix 4x2 [1 2; 3 4; 5 6; 7 8]",
         "assignment M = [ 1, 2,\n\n  3\t4 ;\r\n 5 6;\r 7 8; \n ]"}},
      {"3 x 3 and 4 x 4", "H = [1 0 0\n0 1 0\n0 0 1] T = [1 0 0 0;0 1 0 0;0 0 1 0;0 0 0 1]", true,
       V{"variableName H", "leftHandSide H", "matrix 3x3 [1 0 0; 0 1 0; 0 0 1]",
         "matrix3x3 3x3 [1 0 0; 0 1 0; 0 0 1]", "assignment H = [1 0 0\n0 1 0\n0 0 1]",
         "variableName T", "leftHandSide T", "matrix 4x4 [1 0 0 0; 0 1 0 0; 0 0 1 0; 0 0 0 1]",
         "matrix4x4 4x4 [1 0 0 0; 0 1 0 0; 0 0 1 0; 0 0 0 1]",
         "assignment T = [1 0 0 0;0 1 0 0;0 0 1 0;0 0 0 1]"}},
      {"two rows of three: no fixed shape", "m = [1 2 3; 4 5 6]", true,
       V{"variableName m", "leftHandSide m", "matrix 2x3 [1 2 3; 4 5 6]",
         "assignment m = [1 2 3; 4 5 6]"}},
      {"one element: no fixed shape", "v = [5]", true,
       V{"variableName v", "leftHandSide v", "matrix 1x1 [5]", "vector 5", "coefficients 5",
         "assignment v = [5]"}},
      {"one row of five: no fixed vector", "v = [1 2 3 4 5]", true,
       V{"variableName v", "leftHandSide v", "matrix 1x5 [1 2 3 4 5]", "vector 1 2 3 4 5",
         "coefficients 1 2 3 4 5", "assignment v = [1 2 3 4 5]"}},
      {"signed element after a blank, comma", "v = [1 -2] w = [1,2,3,4]", true,
       V{"variableName v", "leftHandSide v", "matrix 1x2 [1 -2]", "vector 1 -2",
         "coefficients 1 -2", "vector2 1 -2", "assignment v = [1 -2]", "variableName w",
         "leftHandSide w", "matrix 1x4 [1 2 3 4]", "vector 1 2 3 4", "coefficients 1 2 3 4",
         "vector4 1 2 3 4", "assignment w = [1,2,3,4]"}},
      {"empty matrix", "m = []", false, V{"variableName m", "leftHandSide m"}},
      {"row separator first", "m = [;1]", false, V{"variableName m", "leftHandSide m"}},
      {"elements without separator", "m = [1-2]", false, V{"variableName m", "leftHandSide m"}},
      {"two commas", "m = [1,,2]", false, V{"variableName m", "leftHandSide m"}},
      {"unclosed matrix", "m = [1 2", false, V{"variableName m", "leftHandSide m"}},
      {"ragged rows", "m = [1 2; 3]", false, V{"variableName m", "leftHandSide m"}},
      {"spaces in a left-hand side", "K . fx = 1", false, V{"variableName K", "leftHandSide K"}},
      {"parts of a left-hand side", "K.fx = 1", true, plain("K", "K.fx", "K.fx = 1")},
      {"identifier of letters, digits, _", "_a1.b_2 = 1", true,
       plain("_a1", "_a1.b_2", "_a1.b_2 = 1")},
      {"identifier starting with a digit", "1a = 1", false, {}},
      {"dot without a part", "a. = 1", false, V{"variableName a", "leftHandSide a"}},
      {"exponent without digits", "x = 1e", false, V{"variableName x", "leftHandSide x"}},
      {"a sign is not an operator", "x = 1 - 2", false, plain("x", "x", "x = 1")},
      {"quote in a text", "s = 'it''s'", false, plain("s", "s", "s = 'it'")},
      {"leading dot", "x = -.5", true, plain("x", "x", "x = -.5")},
      {"trailing dot", "x = 5.", true, plain("x", "x", "x = 5.")},
      {"signed exponent", "x = +2E-3", true, plain("x", "x", "x = +2E-3")},
      {"text with blanks", "s = 'two words'", true, plain("s", "s", "s = 'two words'")},
      {"assignment text: no leading space, no statement end", "  \n x =\n [1 2] ;\n", true,
       V{"variableName x", "leftHandSide x", "matrix 1x2 [1 2]", "vector 1 2", "coefficients 1 2",
         "vector2 1 2", "assignment x =\n [1 2]"}},
      {"vertical tab and form feed are white space", "a\v=\f1", true, plain("a", "a", "a\v=\f1")},
      {"a form feed is no blank inside a matrix", "m = [1\f2]", false,
       V{"variableName m", "leftHandSide m"}},
      {"comment on the last line without a line end", "a = 1 % gain", true,
       plain("a", "a", "a = 1")},
      {"comment inside a matrix ends its row", "m = [1 2 % first\n 3 4]", true,
       V{"variableName m", "leftHandSide m", "matrix 2x2 [1 2; 3 4]", "matrix2x2 2x2 [1 2; 3 4]",
         "assignment m = [1 2 \n 3 4]"}},
      {"byte above 127 in a text", "s = 'caf\xe9'", false, V{"variableName s", "leftHandSide s"}},
      {"no-break space is no white space", "a\xa0= 1", false,
       V{"variableName a", "leftHandSide a"}},
  };
  // The case's description is printed with a failure, since the loop would otherwise not tell
  // which script it came from.
  for (const GrammarCase& c : cases) {
    const Parsed p = parse(c.text);
    EXPECT_EQ(p.accepted, c.accepted) << c.what;
    EXPECT_THAT(p.events, ElementsAreArray(c.events)) << c.what;
  }
}

// The two ends of the range are treated differently: a number too small becomes zero, while one
// too large refuses the script.
TEST(MatlabScriptGrammar, NumberValues)
{
  // One row vector, so the values arrive as coefficients. "007" is decimal 7, DBL_MAX and the
  // smallest subnormal are read exactly, and the last element spells out 1e-316 with no exponent,
  // which makes its length part of the test.
  const Parsed p = parse(
      std::string("x = [-.5 5. +2E-3 0.1 007 1e+2 1.7976931348623157e308 4.9e-324 1e-400 -1e-400 "
                  "0."
                  "00000000000000000000000000000000000000000000000000000000000000000000000000000000"
                  "0000000000000000"
                  "00000000000000000000000000000000000000000000000000000000000000000000000000000000"
                  "0000000000000000"
                  "00000000000000000000000000000000000000000000000000000000000000000000000000000000"
                  "0000000000000000"
                  "0000000000000000000000000001]"));
  ASSERT_TRUE(p.accepted);
  // Stops here on a wrong count, since the loop below indexes eleven elements.
  ASSERT_EQ(p.coefficients.size(), 11u);
  const double expected[] = {-0.5,    5.0,      0.002, 0.1,  7.0,   100.0,
                             DBL_MAX, 4.9e-324, 0.0,   -0.0, 1e-316};
  // Equality cannot tell -0.0 from 0.0, so elements 8 and 9 have their signs checked separately.
  for (unsigned i = 0; i < 11; ++i)
    EXPECT_EQ(p.coefficients[i], expected[i]) << i;
  // Below the smallest double: a zero of the number's own sign.
  EXPECT_FALSE(std::signbit(p.coefficients[8]));
  EXPECT_TRUE(std::signbit(p.coefficients[9]));

  // Beyond the doubles, or not a number at all.
  for (const char* text : {"x = 1.8e308", "x = [1 1e400]", "x = -1e99999999999999999999", "x = 1e+",
                           "x = 1.e", "x = .", "x = -", "x = .e1", "x = - 1", "x = [1 2e]"})
    EXPECT_FALSE(parse(std::string(text)).accepted) << text;
}

TEST(MatlabScriptGrammar, CommentRemoval)
{
  // The comment goes together with the CR of its CR LF, while the LF and the blank before the "%"
  // stay.
  EXPECT_EQ(Handler::removeComments(QStringLiteral("a = 1 % c\r\nb = 2 %% d\n")),
            QStringLiteral("a = 1 \nb = 2 \n"));
  // A comment that runs to the end of the text still leaves a line end, even though the input had
  // none.
  EXPECT_EQ(Handler::removeComments(QStringLiteral("a = 1 % no line end")),
            QStringLiteral("a = 1 \n"));
  // Each comment line leaves its own line end, so the two lines remain two.
  EXPECT_EQ(Handler::removeComments(QStringLiteral("%\n%\n")), QStringLiteral("\n\n"));
  // A "%" ends the script's text, even inside a text value.
  EXPECT_EQ(Handler::removeComments(QStringLiteral("s = '50%'\n")), QStringLiteral("s = '50\n"));
}

TEST(MatlabScriptGrammar, ZeroCharacterRefusesTheScript)
{
  const QChar zero(u'\0');
  // The statement before the zero character is valid on its own, yet no event is sent: the whole
  // script is refused before any of it is acted on.
  const Parsed p = parse(QStringLiteral("a = 1") + zero + QStringLiteral("b = 2"));
  EXPECT_FALSE(p.accepted);
  EXPECT_TRUE(p.events.empty());
  // Refused even inside a comment, so looking for the zero character after comment removal would
  // be too late.
  EXPECT_FALSE(parse(QStringLiteral("a = 1 %") + zero + QStringLiteral("\n")).accepted);
  EXPECT_FALSE(parse(QString(zero)).accepted);
}

// Contrast with the byte 0xE9 in the grammar table: it exists in Latin-1, stays above 127 and is
// refused, whereas a character outside Latin-1 is replaced and accepted.
TEST(MatlabScriptGrammar, CharactersBeyondLatin1BecomeQuestionMarks)
{
  // toLatin1 turns them into "?", a printable byte.
  const Parsed p = parse(QStringLiteral("s = '\u20ac5'"));
  EXPECT_TRUE(p.accepted);
  EXPECT_THAT(p.events, ElementsAreArray(plain("s", "s", "s = '?5'")));
}

TEST(MatlabScriptGrammar, RaggedMatrix)
{
  // Drives the handler by hand, adding numbers and closing rows of two and one elements. Called
  // directly, handleMatrix() throws; reached through parse(), the same failure becomes a false
  // result and a log entry.
  Handler handler;
  handler.addNumber(1);
  handler.addNumber(2);
  handler.endRow();
  handler.addNumber(3);
  handler.endRow();
  // The text argument supplies the wording of the failure; the shape comes from the rows gathered
  // above.
  const auto failure =
      posekit::test::failureOf([&] { handler.handleMatrix(QStringLiteral("[1 2; 3]")); });
  EXPECT_EQ(failure.code, 1102);
  EXPECT_EQ(failure.message,
            "File load failed: The following matrix could not be parsed: [1 2; 3]");
  // A new handler has no rows at all, which is refused in the same way as rows of unequal length.
  EXPECT_EQ(posekit::test::failureOf([&] { Handler().handleMatrix(QStringLiteral("[]")); }).message,
            "File load failed: The following matrix could not be parsed: []");

  // Through parse: false, with the reason in the log; the same handler then
  // reads the next script from clean rows.
  posekit::test::LogRecorder log(1);
  // Connected to the handler that has just failed, not to a new one, so anything left from the
  // direct calls would show in the next scripts.
  Recorder recorder(handler);
  EXPECT_FALSE(handler.parse(QStringLiteral("m = [1 2; 3]")));
  EXPECT_THAT(log.texts(),
              ElementsAre("File load failed: The following matrix could not be parsed: [1 2; 3]"));
  // Drops the name events that the refused script had already sent.
  recorder.events.clear();
  EXPECT_TRUE(handler.parse(QStringLiteral("m = [4 5]")));
  // A row or number left over from "[1 2; 3]" would change the size or the elements, so this exact
  // text shows that the rows were cleared.
  EXPECT_THAT(recorder.events, testing::Contains("matrix 1x2 [4 5]"));
}

// The message starts with a blank because it is appended directly to the wrapper's own text, as
// the expected string in the next test shows.
struct Thrower
{
  void onMatrix(const ov::matrix::dMatrix&) { throw std::runtime_error(" from the slot"); }
};

// An error in the script makes parse() return false, but an exception from a slot is passed on to
// the caller, wrapped as a failed postcondition.
TEST(MatlabScriptGrammar, ThrowingSlotReachesTheCaller)
{
  Handler handler;
  Thrower thrower;
  // A single element is enough to trigger this slot, since the general matrix signal goes out for
  // any shape.
  const Handler::Slot<ov::matrix::dMatrix> slot(&thrower, &Thrower::onMatrix);
  handler.matrixSignal().connect(slot, DirectConnection());
  // Caught by type, because the class of the exception matters here as well as its text. Without
  // ADD_FAILURE the test would pass if nothing were thrown.
  try {
    handler.parse(QStringLiteral("m = [1]"));
    ADD_FAILURE() << "nothing thrown";
  } catch (const ov::debug::detail::PostconditionException& e) {
    EXPECT_EQ(
        e.message().toStdString(),
        "An internal error has occured: Slots are not allowed to thow exceptions from the slot");
  }
}

} // namespace matlab_parse_event_handler_test
