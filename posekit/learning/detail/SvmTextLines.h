#pragma once
// Private to posekit/learning: the line patterns of the SVM text model files.
// Every line is matched whole: its keyword (case-sensitive) first, items
// separated by white space (one or more characters of the white-space class,
// so blanks, tabs and a carriage return all count), trailing white space
// allowed, leading white space refused.
//
// Numbers: an integer is an optional sign and one or more digits; a real is an
// optional sign, one or more digits, an optional ".", more digits and an
// optional exponent ("e" or "E", optional sign, digits), so ".5", "nan" and
// "inf" do not match. The expressions are built once per process (the first
// use builds them under a once-only initialisation) and only read after, so
// several threads may read text models at once.
//
// The matchers are named and called as the check conditions that refuse a
// line read, so that a failure names the rule:
//   OV_CHECKCONDITION(regex_match(line, rex));         lines with collected lists
//   OV_CHECKCONDITION(regex_match(line, match, rex));  lines with captured fields

#include <boost/lexical_cast.hpp>

#include <initializer_list>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ov::learning::svm::detail {

enum class Syntax { Integer, Real, Word };

/// A prebuilt expression of what follows a keyword.
struct LineTail;

/// `keyword`, then numbers each preceded by white space (`at_least_one`, or zero or more), then
/// optional white space. A match appends the numbers' texts, in line order, to `values`.
/// - requires: `keyword` outlives the pattern.
class ListPattern
{
public:
  ListPattern(std::string_view keyword, Syntax syntax, bool at_least_one,
              std::vector<std::string>& values);
  bool match(const std::string& line) const;

private:
  std::string_view _keyword;
  const LineTail* _tail;
  std::vector<std::string>& _values;
};

/// `keyword`, then one white-space-separated field of each syntax, then optional white space.
/// The field lists in use: none, one field of any syntax, or two integers.
class FieldPattern
{
public:
  FieldPattern(std::string_view keyword, std::initializer_list<Syntax> fields);
  /// The captured fields' texts, in order, replace `fields`.
  bool match(const std::string& line, std::vector<std::string>& fields) const;

private:
  std::string_view _keyword;
  const LineTail* _tail;
  std::size_t _field_count;
};

/// The fields a FieldPattern captured.
struct FieldMatch
{
  std::vector<std::string> fields;
  const std::string& operator[](std::size_t i) const { return fields[i]; }
};

/// A support vector line: one or more reals (its coefficients), then zero or more pairs of an
/// integer index, ":" and a real value, all separated by white space, then optional white
/// space. A match replaces `coefficients` and `nodes` (index and value texts) with the line's.
class SupportVectorPattern
{
public:
  SupportVectorPattern(std::vector<std::string>& coefficients,
                       std::vector<std::pair<std::string, std::string>>& nodes)
      : _coefficients(coefficients), _nodes(nodes)
  {
  }
  bool match(const std::string& line) const;

private:
  std::vector<std::string>& _coefficients;
  std::vector<std::pair<std::string, std::string>>& _nodes;
};

inline bool regex_match(const std::string& line, const ListPattern& rex)
{
  return rex.match(line);
}
inline bool regex_match(const std::string& line, const SupportVectorPattern& rex)
{
  return rex.match(line);
}
inline bool regex_match(const std::string& line, const FieldPattern& rex)
{
  std::vector<std::string> ignored;
  return rex.match(line, ignored);
}
inline bool regex_match(const std::string& line, FieldMatch& match, const FieldPattern& rex)
{
  return rex.match(line, match.fields);
}

/// The matched texts converted with Boost's lexical conversion (which throws for a text that
/// does not convert in full, or a value out of the type's range).
template <class T> std::vector<T> converted(const std::vector<std::string>& texts)
{
  std::vector<T> values;
  values.reserve(texts.size());
  for (const std::string& text : texts)
    values.push_back(boost::lexical_cast<T>(text));
  return values;
}

/// Whether the line is `keyword`, white space and anything after (the look-ahead of optional
/// lines).
bool startsWithKeyword(const std::string& line, std::string_view keyword);

/// Reads a line up to its newline (removed); a line handed back with putBack is read again
/// first. Reading past the end gives an empty line, which no pattern matches.
class LineReader
{
public:
  explicit LineReader(std::istream& stream) : _stream(stream) {}
  const std::string& next();
  void putBack() { _pending = true; }

private:
  std::istream& _stream;
  std::string _line;
  bool _pending = false;
};

} // namespace ov::learning::svm::detail
