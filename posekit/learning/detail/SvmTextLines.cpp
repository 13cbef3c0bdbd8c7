/*
 * Matches lines of SVM text models: a plain comparison takes off the keyword, then a shared
 * prebuilt expression must match the whole rest. Support vector lines have no keyword and go to
 * their expression directly. What a match collects reaches the caller's containers only on
 * success, so a refused line leaves them unchanged.
 */
#include "posekit/learning/detail/SvmTextLines.h"

#include "posekit/foundation/ContractCheck.h"

#include <boost/xpressive/regex_actions.hpp>
#include <boost/xpressive/xpressive_static.hpp>

#include <istream>
#include <mutex>

namespace ov::learning::svm::detail {

namespace xp = boost::xpressive;

// Keeps the xpressive type out of the header, which only declares this struct.
struct LineTail
{
  xp::sregex rex;
};

namespace {

// Where a match's semantic actions put what they collect; bound per match.
xp::placeholder<std::vector<std::string>> collected;
xp::placeholder<std::vector<std::pair<std::string, std::string>>> collected_pairs;

struct Patterns
{
  LineTail integers, integers_some, reals, reals_some;
  LineTail bare, word, integer, real, two_integers;
  LineTail support_vector;
  LineTail look_ahead;
};

// Pattern objects keep pointers into p, which stay valid because it is static and built once.
const Patterns& patterns()
{
  static Patterns p;
  static std::once_flag once;
  std::call_once(once, [] {
    using namespace boost::xpressive;
    // Each number matches one way only and, once matched, is never taken apart again: a line
    // that fails near its end then costs one pass, not a search over the ways of splitting
    // every number's digits.
    const sregex sign = set[as_xpr('+') | '-'];
    const sregex integer = keep(!sign >> +_d);
    // "5." and "1e-3" match in full; in "1e" the exponent group matches nothing and the leftover
    // "e" then fails the line.
    const sregex real =
        keep(!sign >> +_d >> !('.' >> *_d) >> !(set[as_xpr('e') | 'E'] >> !sign >> +_d));
    const sregex word = keep(+_w);

    auto list = [](const sregex& number, bool at_least_one) {
      // The action sits outside keep(), so it is queued and runs only once the whole match
      // succeeds; inside keep() it would run at once, even for a line that fails later.
      const sregex item = +_s >> (s1 = number)[push_back(collected, s1)];
      return at_least_one ? sregex(+item >> *_s >> eos) : sregex(*item >> *_s >> eos);
    };
    p.integers.rex = list(integer, false);
    p.integers_some.rex = list(integer, true);
    p.reals.rex = list(real, false);
    p.reals_some.rex = list(real, true);

    p.bare.rex = *_s >> eos;
    p.word.rex = +_s >> (s1 = word) >> *_s >> eos;
    p.integer.rex = +_s >> (s1 = integer) >> *_s >> eos;
    p.real.rex = +_s >> (s1 = real) >> *_s >> eos;
    p.two_integers.rex = +_s >> (s1 = integer) >> +_s >> (s2 = integer) >> *_s >> eos;

    // Coefficients, then index:value pairs; each item after the first preceded by white space.
    const sregex coefficient = (s1 = real)[push_back(collected, s1)];
    const sregex pair = (s1 = integer) >> ':' >>
                        (s2 = real)[push_back(collected_pairs, make_pair(as<std::string>(s1), s2))];
    // In "0.5 1:2" the coefficient loop first takes " 1", fails at the ":" and gives it back, so
    // the pair matches it and the queued coefficient is dropped.
    p.support_vector.rex =
        bos >> coefficient >> *(+_s >> coefficient) >> *(+_s >> pair) >> *_s >> eos;

    p.look_ahead.rex = +_s >> *_;
  });
  return p;
}

// The line's text after the keyword, when it starts with the keyword.
bool afterKeyword(const std::string& line, std::string_view keyword,
                  std::string::const_iterator& tail)
{
  // compare() cuts the length to the line's, so a line shorter than the keyword is simply unequal.
  if (line.compare(0, keyword.size(), keyword) != 0)
    return false;
  tail = line.begin() + static_cast<std::ptrdiff_t>(keyword.size());
  return true;
}

const LineTail* fieldTail(std::initializer_list<Syntax> fields)
{
  const Patterns& p = patterns();
  const Syntax* f = fields.begin();
  switch (fields.size()) {
  case 0:
    return &p.bare;
  case 1:
    return f[0] == Syntax::Word ? &p.word : f[0] == Syntax::Integer ? &p.integer : &p.real;
  default:
    OV_PRECONDITION(fields.size() == 2 && f[0] == Syntax::Integer && f[1] == Syntax::Integer);
    return &p.two_integers;
  }
}

} // namespace

ListPattern::ListPattern(std::string_view keyword, Syntax syntax, bool at_least_one,
                         std::vector<std::string>& values)
    : _keyword(keyword), _values(values)
{
  // Without this check a Word list would fall through to the patterns for reals.
  OV_PRECONDITION(syntax != Syntax::Word);
  const Patterns& p = patterns();
  if (syntax == Syntax::Integer)
    _tail = at_least_one ? &p.integers_some : &p.integers;
  else
    _tail = at_least_one ? &p.reals_some : &p.reals;
}

bool ListPattern::match(const std::string& line) const
{
  std::string::const_iterator tail;
  if (!afterKeyword(line, _keyword, tail))
    return false;
  std::vector<std::string> found;
  xp::smatch what;
  what.let(collected = found);
  if (!xp::regex_match(tail, line.end(), what, _tail->rex))
    return false;
  _values.insert(_values.end(), found.begin(), found.end());
  return true;
}

FieldPattern::FieldPattern(std::string_view keyword, std::initializer_list<Syntax> fields)
    : _keyword(keyword), _tail(fieldTail(fields)), _field_count(fields.size())
{
}

bool FieldPattern::match(const std::string& line, std::vector<std::string>& fields) const
{
  std::string::const_iterator tail;
  if (!afterKeyword(line, _keyword, tail))
    return false;
  xp::smatch what;
  if (!xp::regex_match(tail, line.end(), what, _tail->rex))
    return false;
  fields.clear();
  // Capture 0 is the whole tail, so the fields start at 1.
  for (std::size_t i = 1; i <= _field_count; ++i)
    fields.push_back(what[static_cast<int>(i)].str());
  return true;
}

bool SupportVectorPattern::match(const std::string& line) const
{
  std::vector<std::string> coefficients;
  std::vector<std::pair<std::string, std::string>> nodes;
  xp::smatch what;
  what.let(collected = coefficients).let(collected_pairs = nodes);
  if (!xp::regex_match(line, what, patterns().support_vector.rex))
    return false;
  _coefficients = std::move(coefficients);
  _nodes = std::move(nodes);
  return true;
}

bool startsWithKeyword(const std::string& line, std::string_view keyword)
{
  std::string::const_iterator tail;
  return afterKeyword(line, keyword, tail) &&
         xp::regex_match(tail, line.end(), patterns().look_ahead.rex);
}

const std::string& LineReader::next()
{
  // The reference returned is to the one line buffer, so the next fresh read overwrites it.
  if (_pending) {
    _pending = false;
    return _line;
  }
  // At the end of the stream getline may return without touching the string, which would then
  // repeat the last line.
  _line.clear();
  std::getline(_stream, _line);
  return _line;
}

} // namespace ov::learning::svm::detail
