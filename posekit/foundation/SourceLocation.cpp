/*
 * Builds the place text of an exception and extracts a function's qualified name from a compiler
 * signature. fromSignature() feeds the signature to qualifiedFunctionName(), which scans it once,
 * asking skipOperatorName() at each position so that operator symbols are not taken for brackets.
 * placeText() and traceLineText() then format the stored fields.
 */
#include "posekit/foundation/SourceLocation.h"

#include <cstring>
#include <string_view>

namespace ov::exception {

using ov::string::String;

SourceLocation::SourceLocation(std::int32_t line_, const String& file_, const String& function_)
    : line(line_), file(file_), function(function_)
{
}

SourceLocation SourceLocation::fromSignature(std::int32_t line, const char* file,
                                             const char* functionSignature)
{
  return SourceLocation(line, String(file),
                        String(detail::qualifiedFunctionName(functionSignature)));
}

String SourceLocation::placeText() const
{
  if (line == -1)
    return String();
  return file + "(" + String::number(line) + ")";
}

String SourceLocation::traceLineText() const
{
  // With line -1 the place is empty but the separators stay: function "f" gives " : f : ".
  return placeText() + " : " + function + " : ";
}

namespace detail {

namespace {

bool isIdentifierChar(char c)
{
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Position just after the name of an operator that starts at i ("operator" at
// an identifier boundary), so that its symbols ("<", "()", "->") are not read
// as brackets of the signature.
std::size_t skipOperatorName(std::string_view text, std::size_t i)
{
  constexpr std::string_view keyword = "operator";
  if (text.substr(i, keyword.size()) != keyword || (i > 0 && isIdentifierChar(text[i - 1])) ||
      (i + keyword.size() < text.size() && isIdentifierChar(text[i + keyword.size()])))
    return i;
  std::size_t j = i + keyword.size();
  // Skipping the space keeps "operator bool" whole; the caller would otherwise start the name at
  // "bool".
  while (j < text.size() && text[j] == ' ')
    ++j;
  // In "operator()(int)" only the first pair belongs to the name; the next "(" ends it.
  if (text.substr(j, 2) == "()")
    return j + 2;
  while (j < text.size() && std::strchr("<>=!+-*/%^&|~[],", text[j]) != nullptr)
    ++j;
  return j;
}

} // namespace

std::string qualifiedFunctionName(const char* functionSignature)
{
  if (!functionSignature)
    return {};
  const std::string_view text(functionSignature);
  std::size_t nameStart = 0;
  int angleDepth = 0;
  // In "void a::f<b c>(int)" the space after "void" sets nameStart to 5, the one inside <> is
  // ignored at depth 1, and the "(" at depth 0 ends the name "a::f<b c>".
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t afterOperator = skipOperatorName(text, i);
    if (afterOperator != i) {
      i = afterOperator;
      continue;
    }
    const char c = text[i];
    if (c == '<')
      ++angleDepth;
    else if (c == '>' && angleDepth > 0)
      --angleDepth;
    else if (angleDepth == 0 && c == ' ')
      nameStart = i + 1;
    else if (angleDepth == 0 && c == '(')
      return std::string(text.substr(nameStart, i - nameStart));
    ++i;
  }
  return std::string(text);
}

} // namespace detail

} // namespace ov::exception
