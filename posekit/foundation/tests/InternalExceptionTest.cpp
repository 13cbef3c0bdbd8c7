/*
 * Checks the exception classes, the contract macros that throw them, and the text of source
 * locations. An exception carries a code, a message and a trace of locations; wrapping it in a new
 * exception adds a location, and a cause can be attached separately. Much of the testing concerns
 * type: whether rethrow and clone keep the class of the object or fall back to InternalException.
 * The contract checks at the end feed their expression text and location into the same kind of
 * exception, and the last test covers how function names are cut from signatures.
 */
#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/InternalException.h"
#include "posekit/foundation/LapackException.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/foundation/TaggedException.h"
#include "posekit/foundation/ThreadExceptions.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace internal_exception_test {

using ov::exception::InternalException;
using ov::exception::SourceLocation;
using ov::string::String;

// The three sites run from the innermost to the outermost, as an exception would pass them on its
// way up. The arguments are line, file and function.
const SourceLocation throwSite(113, "thread/Lock.cpp", "ov::thread::Lock::checkLockedOnce");
const SourceLocation middleSite(20, "io/Load.cpp", "ov::io::load");
const SourceLocation outerSite(7, "api/Api.cpp", "ovLoad");

// Title and detail are joined as "title: detail". The what text is a fixed heading, then
// file(line), function and message.
TEST(InternalException, TitledMessageAndWhatText)
{
  const InternalException e(String("model.bin"), SourceLocation(42, "io/File.cpp", "ov::io::open"),
                            1102, String("File load failed"));
  EXPECT_EQ(e.message(), String("File load failed: model.bin"));
  EXPECT_EQ(e.code(), 1102);
  ASSERT_EQ(e.trace().size(), 1u);
  EXPECT_EQ(std::string(e.what()),
            "INTERNAL OV_EXCEPTION:\nio/File.cpp(42) : ov::io::open : File load failed: model.bin");
  EXPECT_EQ(e.cause(), nullptr);
}

// This constructor takes no separate detail, so no title and colon are put in front of the
// message.
TEST(InternalException, UntitledMessageIsStoredUnchanged)
{
  const InternalException e(SourceLocation(-1, "x.cpp", "f"), 1001, String("Divide by zero"));
  EXPECT_EQ(e.message(), String("Divide by zero"));
  // Line -1 gives no place text.
  EXPECT_EQ(std::string(e.what()), "INTERNAL OV_EXCEPTION:\n : f : Divide by zero");
}

TEST(InternalException, WrappingAddsLocationsNewestFirstWithIndent)
{
  InternalException first(String("m"), throwSite, 1, String("T"));
  // The cause is attached before the wrapping below, so the null check on the wrapped copy shows
  // that wrapping drops it instead of there having been none.
  first.setCause(InternalException(String("root"), outerSite, 5, String("R")));
  InternalException second(first, middleSite);
  EXPECT_EQ(second.cause(), nullptr) << "the wrapping copy starts without a cause";
  second.setCause(first);
  const InternalException third(second, outerSite);

  EXPECT_EQ(third.code(), 1);
  EXPECT_EQ(third.message(), String("T: m"));
  // Each older location is indented three spaces further. The message stands only on the oldest
  // line, where the exception began; the lines added by wrapping end after the separator.
  EXPECT_EQ(std::string(third.what()), "INTERNAL OV_EXCEPTION:\n"
                                       "api/Api.cpp(7) : ovLoad : \n"
                                       "   io/Load.cpp(20) : ov::io::load : \n"
                                       "      thread/Lock.cpp(113) : "
                                       "ov::thread::Lock::checkLockedOnce : T: m");
  ASSERT_NE(second.cause(), nullptr);
  ASSERT_NE(second.cause()->cause(), nullptr) << "the cause keeps its own cause";
  EXPECT_EQ(second.cause()->cause()->code(), 5);

  // Copies share the cause object.
  const InternalException copy(second);
  EXPECT_EQ(copy.cause().get(), second.cause().get());
}

TEST(InternalException, WhatTextStaysValidUntilTheNextCall)
{
  const InternalException e(throwSite, 3, String(u"\u20AC\u00E9"));
  const char* text = e.what();
  // The text comes out in Latin-1: the euro sign has no place there and becomes a question mark,
  // while é is the single byte E9.
  EXPECT_EQ(std::string(text).substr(std::string(text).size() - 2), "?\xE9");
  EXPECT_STREQ(e.what(), text);
}

// The two function members hide the concrete exception type, so that different classes can share
// one table.
struct NamedCase
{
  const char* name;
  std::function<void()> raise;
  int code;
  const char* title;
  std::function<void(const InternalException&)> checkRethrowType;
};

// A handler for E also catches classes derived from E, so the exact type is compared as well. The
// catch-all swallows other types and lets control fall through to the failure, which the return in
// the first handler skips.
template <class E> std::function<void(const InternalException&)> rethrowIsCaughtAs()
{
  return [](const InternalException& e) {
    try {
      e.rethrow();
    } catch (const E& caught) {
      EXPECT_EQ(typeid(caught), typeid(E));
      return;
    } catch (...) {
    }
    ADD_FAILURE() << "rethrow did not keep the class " << typeid(E).name();
  };
}

// Gives a function that throws E with the detail "m" at throwSite, which is why the messages in
// the table test end in ": m".
template <class E> std::function<void()> raise()
{
  return [] { throw E(String("m"), throwSite); };
}

TEST(NamedExceptions, CodesTitlesAndRethrowKeepTheClass)
{
  using namespace ov::exception;
  // In the last two rows the rethrown object is expected to be a plain InternalException: those
  // classes lose their type on rethrow, while the rows before them keep it.
  const std::vector<NamedCase> cases = {
      {"NotImplemented", raise<NotImplementedException>(), 999,
       "This feature is not yet implemented", rethrowIsCaughtAs<NotImplementedException>()},
      {"DivideByZero", raise<DivideByZeroException>(), 1001, "Divide by zero",
       rethrowIsCaughtAs<DivideByZeroException>()},
      {"LinearAlgebra", raise<LinearAlgebraException>(), 1050, "Linear algebra error",
       rethrowIsCaughtAs<LinearAlgebraException>()},
      {"Matrix", raise<MatrixException>(), 1051, "Matrix error",
       rethrowIsCaughtAs<MatrixException>()},
      {"Vector", raise<VectorException>(), 1052, "Vector error",
       rethrowIsCaughtAs<VectorException>()},
      {"IO", raise<IOException>(), 1101, "General I/O error", rethrowIsCaughtAs<IOException>()},
      {"Load", raise<LoadException>(), 1102, "File load failed",
       rethrowIsCaughtAs<LoadException>()},
      {"Save", raise<SaveException>(), 1103, "File save failed",
       rethrowIsCaughtAs<SaveException>()},
      {"Image", raise<ImageException>(), 1201, "Image error", rethrowIsCaughtAs<ImageException>()},
      {"ImageOperation", raise<ImageOperationException>(), 1202, "IPP function call failed",
       rethrowIsCaughtAs<ImageOperationException>()},
      {"Transform", raise<TransformException>(), 1203, "Image transform failed",
       rethrowIsCaughtAs<TransformException>()},
      {"ThreadResource", raise<ov::thread::ThreadResourceException>(), 1002,
       "Thread Resource Error", rethrowIsCaughtAs<InternalException>()},
      {"Lapack", raise<ov::lapack::LapackException>(), 2000, "Lapack error",
       rethrowIsCaughtAs<InternalException>()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.raise();
      ADD_FAILURE() << "nothing thrown";
    } catch (const InternalException& e) {
      EXPECT_EQ(e.code(), c.code);
      EXPECT_EQ(e.message(), String(c.title) + ": m");
      // Here e is a reference to the base class, so keeping the class depends on rethrow acting on
      // the object's real type.
      c.checkRethrowType(e);
      // clone gives the base part only.
      EXPECT_EQ(typeid(*e.clone()), typeid(InternalException));
      EXPECT_EQ(e.clone()->code(), c.code);
    }
  }
}

// EXPECT_THROW accepts classes derived from the one named, so each line shows that a handler for
// the group catches the member. MatrixException is thus a MathException, and TransformException an
// ImageException.
TEST(NamedExceptions, HierarchyLetsHandlersCatchTheGroup)
{
  using namespace ov::exception;
  EXPECT_THROW(throw MatrixException(String("m"), throwSite), MathException);
  EXPECT_THROW(throw VectorException(String("m"), throwSite), LinearAlgebraException);
  EXPECT_THROW(throw SaveException(String("m"), throwSite), IOException);
  EXPECT_THROW(throw TransformException(String("m"), throwSite), ImageException);
  EXPECT_THROW(throw ov::lapack::LapackException(String("m"), throwSite), InternalException);
}

TEST(NamedExceptions, CloneOfLoadExceptionIsNoLongerALoadException)
{
  const ov::exception::LoadException load(String("m"), throwSite);
  const auto clone = load.clone();
  EXPECT_THROW(clone->rethrow(), InternalException);
  // The EXPECT_THROW above would also pass for a LoadException, since that derives from
  // InternalException. The flag settles it: the LoadException handler comes first and would be
  // chosen if the type had survived cloning.
  bool caughtAsLoad = false;
  try {
    clone->rethrow();
  } catch (const ov::exception::LoadException&) {
    caughtAsLoad = true;
  } catch (const InternalException&) {
  }
  EXPECT_FALSE(caughtAsLoad);
  EXPECT_THROW(load.rethrow(), ov::exception::LoadException);
}

TEST(NamedExceptions, SpecialConstructors)
{
  // The form with location, code and message takes the message as it is, without adding the class
  // title.
  const ov::exception::DivideByZeroException untitled(throwSite, 1001, String("Divide by zero"));
  EXPECT_EQ(untitled.message(), String("Divide by zero"));

  // This class needs a location alone and supplies its own code and message. Its clone, like those
  // of the named classes above, is a plain InternalException.
  const ov::thread::ThreadInterruptedException interrupted(middleSite);
  EXPECT_EQ(interrupted.code(), 1003);
  EXPECT_EQ(interrupted.message(), String("Thread Interrupted Error"));
  EXPECT_EQ(typeid(*interrupted.clone()), typeid(InternalException));

  // The wrapping constructor of a named class keeps the caught code and trace.
  const ov::lapack::LapackException lapack(String("ov::lapack::gels : 3"), throwSite);
  // The wrapper does not apply the usual code 1050 or title of LinearAlgebraException: code 2000
  // and the Lapack message come through. Its trace holds both sites, and its own class is what
  // rethrow throws.
  ov::exception::LinearAlgebraException wrapped(lapack, middleSite);
  wrapped.setCause(lapack);
  EXPECT_EQ(wrapped.code(), 2000);
  EXPECT_EQ(wrapped.message(), String("Lapack error: ov::lapack::gels : 3"));
  EXPECT_EQ(wrapped.trace().size(), 2u);
  ASSERT_NE(wrapped.cause(), nullptr);
  EXPECT_EQ(wrapped.cause()->code(), 2000);
  EXPECT_THROW(wrapped.rethrow(), ov::exception::LinearAlgebraException);
}

// Declared but not defined here: as a template tag only its name is needed.
struct SomeThrowingClass;

// Unlike the named classes, a tagged exception keeps its exact type through clone, so the clone
// can be rethrown and caught by tag.
TEST(TaggedException, DistinctTagsAreDistinctTypesAndCloneKeepsThem)
{
  using Tagged = ov::exception::detail::Exception<SomeThrowingClass>;
  const Tagged e(String("broken"), throwSite);
  EXPECT_EQ(e.code(), 1);
  EXPECT_EQ(e.message(), String("An internal error has occured: broken"));
  const auto clone = e.clone();
  EXPECT_THROW(clone->rethrow(), Tagged);
  EXPECT_THROW(e.rethrow(), Tagged);
  // The PreconditionException handler stands first, so it would take the exception if the two
  // types were related; the flag records whether it did.
  bool caughtAsOtherTag = false;
  try {
    e.rethrow();
  } catch (const ov::debug::detail::PreconditionException&) {
    caughtAsOtherTag = true;
  } catch (const Tagged&) {
  }
  EXPECT_FALSE(caughtAsOtherTag);
}

// The macro puts the text of its condition into the message, so rewording the condition also
// changes the string expected below.
int checkedHalf(int value)
{
  OV_PRECONDITION(value % 2 == 0);
  return value / 2;
}

struct ContractCase
{
  const char* name;
  std::function<void()> fail;
  const char* message;
};

TEST(ContractCheck, FailedChecksThrowTheirTaggedExceptionWithTheExpression)
{
  using namespace ov::debug::detail;
  // The third condition contains a comma outside parentheses, which the preprocessor treats as an
  // argument separator. The macro has to accept several arguments and still report the whole
  // expression.
  const std::vector<ContractCase> cases = {
      {"pre", [] { checkedHalf(3); },
       "An internal error has occured: Precondition failed: value % 2 == 0"},
      {"post", [] { OV_POSTCONDITION(1 + 1 == 3); },
       "An internal error has occured: Postcondition failed: 1 + 1 == 3"},
      {"check", [] { OV_CHECKCONDITION(std::is_same_v<int, long>); },
       "An internal error has occured: Checkcondition failed: std::is_same_v<int, long>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.fail();
      ADD_FAILURE() << "nothing thrown";
    } catch (const InternalException& e) {
      EXPECT_EQ(e.code(), 1);
      EXPECT_EQ(e.message(), String(c.message));
      ASSERT_EQ(e.trace().size(), 1u);
      // The exact line would change with each edit above it, and the path before the file name
      // depends on the build, so both are checked loosely.
      EXPECT_GT(e.trace()[0].line, 0);
      EXPECT_NE(e.trace()[0].file.indexOf(String("InternalExceptionTest.cpp")), -1);
    }
  }
  EXPECT_EQ(checkedHalf(4), 2);
  EXPECT_THROW(checkedHalf(1), PreconditionException);
  EXPECT_THROW(OV_POSTCONDITION(false), PostconditionException);
  EXPECT_THROW(OV_CHECKCONDITION(false), CheckconditionException);
}

// Calling the thrower directly with fixed texts makes the complete what text predictable, which
// the macros cannot offer because they insert the real location.
TEST(ContractCheck, ThrowersLocateTheQualifiedFunction)
{
  try {
    ov::debug::detail::throwCheckconditionFailed("_is_locked", 113, "thread/Lock.cpp",
                                                 "ov::thread::Lock::checkLockedOnce");
  } catch (const InternalException& e) {
    EXPECT_EQ(std::string(e.what()), "INTERNAL OV_EXCEPTION:\nthread/Lock.cpp(113) : "
                                     "ov::thread::Lock::checkLockedOnce : An internal error has "
                                     "occured: Checkcondition failed: _is_locked");
  }
}

struct SignatureCase
{
  const char* signature;
  const char* name;
};

// The cases are signatures where a simple cut at the first space, parenthesis or angle bracket
// goes wrong. A return type may contain spaces and commas within its template arguments,
// "operator<" and "operator->" hold unpaired brackets, "operator()" holds parentheses before the
// parameter list, and "operator bool" holds a space that belongs to the name. A bare qualified
// name passes through unchanged.
TEST(SourceLocation, QualifiedNameFromSignatureText)
{
  const std::vector<SignatureCase> cases = {
      {"void ov::io::detail::readNBytes(const std::vector<unsigned char>&, unsigned int&, void*, "
       "unsigned int)",
       "ov::io::detail::readNBytes"},
      {"ov::string::String ov::timer::PreciseTimeValue::toString() const",
       "ov::timer::PreciseTimeValue::toString"},
      {"static std::map<int, std::pair<int, int> > ns::A<T>::make(int) [with T = int]",
       "ns::A<T>::make"},
      {"bool ov::string::operator<(const String&, const String&)", "ov::string::operator<"},
      {"void ns::F::operator()(int) const", "ns::F::operator()"},
      {"ns::A::operator bool() const", "ns::A::operator bool"},
      {"T* ns::P<T>::operator->() const [with T = int]", "ns::P<T>::operator->"},
      {"ns::Lock::~Lock()", "ns::Lock::~Lock"},
      {"int main()", "main"},
      {"ov::thread::Lock::checkLockedOnce", "ov::thread::Lock::checkLockedOnce"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signature);
    EXPECT_EQ(ov::exception::detail::qualifiedFunctionName(c.signature), c.name);
  }
  // Null counts as an empty signature and gives an empty name.
  EXPECT_EQ(ov::exception::detail::qualifiedFunctionName(nullptr), "");

  // GoogleTest turns each TEST into a class named Suite_Name_Test whose TestBody method holds the
  // code, so that is the enclosing function reported. Renaming the suite, test or namespace
  // changes the expected text.
  const auto here = OV_SOURCE_LOCATION();
  EXPECT_EQ(here.function,
            String("internal_exception_test::SourceLocation_QualifiedNameFromSignatureText_Test::TestBody"));
}

} // namespace internal_exception_test
