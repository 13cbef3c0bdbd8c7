/*
 * Checks how a code location is built and printed: cutting a compiler's function signature down to
 * its qualified name, the texts with and without a line number, and the thread name in them. The
 * thread name comes from the registry, so the expected texts are built from the current thread's
 * name or id.
 */
#include "posekit/diagnostics/CodeLocation.h"

#include "posekit/diagnostics/ThreadRegistry.h"

#include <gtest/gtest.h>

#include <thread>

namespace code_location_test {

using Debug::CodeLocation;

TEST(CodeLocation, QualifiedFunctionNameCutsReturnTypeAndParameters)
{
  // The hard cases are parentheses and spaces outside the parameter list, as in operator(), in
  // template arguments and in a returned function pointer. Text without parentheses comes back
  // whole.
  const struct {
    const char* pretty;
    const char* expected;
  } cases[] = {
      {"void HeadTracker::start()", "HeadTracker::start"},
      {"int main(int, char**)", "main"},
      {"Ns::Class::Class(int)", "Ns::Class::Class"},
      {"Ns::Class::~Class()", "Ns::Class::~Class"},
      {"const std::string& Ns::Class::name() const", "Ns::Class::name"},
      {"std::map<int, std::vector<int> > Ns::Store<T>::all() [with T = int]", "Ns::Store<T>::all"},
      {"void (* Ns::handler())(int)", "Ns::handler"},
      {"bool Ns::Value::operator<(const Ns::Value&) const", "Ns::Value::operator<"},
      {"void Ns::Functor::operator()(int)", "Ns::Functor::operator()"},
      {"Ns::Value& Ns::Value::operator<<(int)", "Ns::Value::operator<<"},
      {"no parameter list", "no parameter list"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Debug::Private::qualifiedFunctionName(c.pretty), c.expected) << c.pretty;
  EXPECT_EQ(Debug::Private::qualifiedFunctionName(nullptr), "");
}

TEST(CodeLocation, TextsOfLocationWithAndWithoutLine)
{
  const CodeLocation located(42, "src/a.cpp", "A::f");
  const std::string thread = Thread::ThreadRegistryHolder::instance().currentThreadName();
  EXPECT_EQ(located.fileAndLine(), "src/a.cpp(42)");
  EXPECT_EQ(located.threadAndFunction(), "<" + thread + ">A::f");
  EXPECT_EQ(located.toString(), "src/a.cpp(42) : <" + thread + ">A::f");

  // Line -1 stands for no line: the file is then left out as well, and a null function name
  // becomes an empty text.
  const CodeLocation lineless(-1, "src/a.cpp", nullptr);
  EXPECT_EQ(lineless.fileAndLine(), "");
  EXPECT_EQ(lineless.function(), "");
  EXPECT_EQ(lineless.toString(), " : <" + thread + ">");
}

TEST(CodeLocation, MacroNamesTheEnclosingFunction)
{
  const CodeLocation here = DEBUG_CODE_LOCATION;
  // The macro stands one line above this one, hence the subtraction.
  EXPECT_EQ(here.line(), __LINE__ - 1);
  EXPECT_NE(here.file().find("CodeLocationTest.cpp"), std::string::npos);
  // GoogleTest turns a test into a class whose TestBody() method holds the code.
  EXPECT_NE(here.function().find("TestBody"), std::string::npos);
  EXPECT_EQ(here.function().find('('), std::string::npos);
}

TEST(CodeLocation, ThreadNameIsRegisteredNameOrDecimalId)
{
  // The test's main thread is registered as "Main".
  const std::string main = DEBUG_CODE_LOCATION.threadName();
  EXPECT_EQ(main, "Main(" + std::to_string(Thread::ThreadRegistry::currentThreadId()) + ")");

  std::string unregistered, id;
  // A bare std::thread does not register itself, so its name falls back to the id alone.
  std::thread([&] {
    unregistered = DEBUG_CODE_LOCATION.threadName();
    id = std::to_string(Thread::ThreadRegistry::currentThreadId());
  }).join();
  EXPECT_EQ(unregistered, id);
}

} // namespace code_location_test
