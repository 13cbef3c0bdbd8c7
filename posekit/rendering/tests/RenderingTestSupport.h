/*
 * Runs a callable and turns what it throws into a plain Failure value, so a test can compare the
 * family, message and title of an error with ordinary expectations. failureOf does the catching,
 * and the predicates below it check such a value against one exact wording. A call that returns
 * normally gives Family::None with empty texts.
 */
#pragma once
// What a failing call threw, by family, for the rendering tests.

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/diagnostics/Saveable.h"
#include "posekit/foundation/InternalException.h"

#include <stdexcept>
#include <string>

namespace rendering_test {

enum class Family { None, LoadSave, Fatal, Internal, OutOfRange, Runtime, Other };

struct Failure
{
  Family family = Family::None;
  std::string message;
  std::string title;
};

template <class F> Failure failureOf(F&& call)
{
  // Handlers are tried from top to bottom, so an exception type that also derives from a later one
  // is reported under the earlier family.
  try {
    call();
  } catch (const Debug::Error<IO::AbstractSaveable>& e) {
    return {Family::LoadSave, e.message(), e.title()};
  } catch (const Debug::FatalProgramError& e) {
    return {Family::Fatal, e.message(), e.title()};
  } catch (const ov::exception::InternalException& e) {
    return {Family::Internal, e.message().toStdString(), {}};
  } catch (const std::out_of_range& e) {
    return {Family::OutOfRange, e.what(), {}};
  } catch (const std::runtime_error& e) {
    return {Family::Runtime, e.what(), {}};
  } catch (...) {
    return {Family::Other, {}, {}};
  }
  return {};
}

/// The fatal contract failure of the older family.
inline bool isFatal(const Failure& f, const std::string& message)
{
  return f.family == Family::Fatal && f.title == "Fatal Error" && f.message == message;
}

/// The newer family's precondition failure.
inline bool isPrecondition(const Failure& f, const std::string& expression)
{
  // The expression is matched character for character, spaces included, so respelling a checked
  // condition also means changing the tests that name it.
  return f.family == Family::Internal &&
         f.message == "An internal error has occured: Precondition failed: " + expression;
}

inline bool isLoadSave(const Failure& f, const std::string& message)
{
  return f.family == Family::LoadSave && f.title == "LoadSaveError" && f.message == message;
}

inline bool isOutOfRange(const Failure& f)
{
  // The wording is compared as well as the type, so an out_of_range with another text does not
  // match.
  return f.family == Family::OutOfRange && f.message == "invalid vector<T> subscript";
}

} // namespace rendering_test
