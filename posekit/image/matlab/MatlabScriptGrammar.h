#pragma once
// Private to the script reader: the parser of the script language, for
// MatlabParseEventHandler only (its header describes the language).

namespace ov::image::coords::io::matlab {

class MatlabParseEventHandler;

/// A recursive-descent parser with one function per rule. The language
/// nests to a fixed depth and every repetition is a loop, so the stack does
/// not grow with the input; what it stores grows at most with the text.
class MatlabScriptGrammar
{
public:
  /// handler receives the actions; it owns the grammar and outlives it.
  explicit MatlabScriptGrammar(MatlabParseEventHandler* handler) noexcept : _handler(handler) {}

  /// True when [first, last) is a whole script.
  /// throws: what the handler's actions and its signals' slots throw.
  bool parse(const char* first, const char* last);

private:
  MatlabParseEventHandler* _handler;
};

} // namespace ov::image::coords::io::matlab
