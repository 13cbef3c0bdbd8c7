#pragma once
// Where a logged or raised event happened: source line, file, function and the
// name of the thread that was running there.
//
// A value type, copied freely. Constructing one reads the calling thread's name
// from the thread registry (created on first use), so it takes the diagnostics'
// singleton creation mutex and the registry's lock for a moment.

#include <string>

namespace Debug {

class CodeLocation {
public:
  /// - line: -1 when there is none.
  /// - file, function: 8-bit texts as the compiler gives them; null counts as empty.
  CodeLocation(int line, const char* file, const char* function);

  int line() const { return _line; }
  const std::string& file() const { return _file; }
  const std::string& function() const { return _function; }
  const std::string& threadName() const { return _threadName; }

  /// "<" + thread name + ">" + function.
  std::string threadAndFunction() const;
  /// file + "(" + line + ")", empty when the line is -1.
  std::string fileAndLine() const;
  /// fileAndLine + " : " + threadAndFunction.
  std::string toString() const;

private:
  int _line;
  std::string _file;
  std::string _function;
  std::string _threadName;
};

namespace Private {
/// The qualified function name ("Ns::Class::function") of a GCC pretty function
/// text ("void Ns::Class::function(int) const"): return type, parameters and
/// qualifiers cut away.
std::string qualifiedFunctionName(const char* prettyFunction);
} // namespace Private

} // namespace Debug

/// The code location of the site where it is written.
#define DEBUG_CODE_LOCATION                                                                        \
  ::Debug::CodeLocation(__LINE__, __FILE__,                                                        \
                        ::Debug::Private::qualifiedFunctionName(__PRETTY_FUNCTION__).c_str())
