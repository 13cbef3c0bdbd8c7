/*
 * Converts the kernel and SVM type codes to and from the words used in text model files. Both
 * pairs of stream operators share two templates, which differ only in the name table passed in, so
 * a code's position in its table is its numeric value.
 */
#include "posekit/learning/SVMTypes.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/trim.hpp>

#include <array>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>

namespace ov::learning::svm {

namespace {

// The order must follow the enum values, because the index serves as the code in both directions.
// Value 4 has no entry, so it is written as a number.
constexpr std::array<std::string_view, 4> kKernelNames = {"linear", "polynomial", "rbf", "sigmoid"};
constexpr std::array<std::string_view, 5> kSvmTypeNames = {"c_svc", "nu_svc", "one_class",
                                                           "epsilon_svr", "nu_svr"};

template <std::size_t N>
std::ostream& writeName(std::ostream& stream, std::int32_t value,
                        const std::array<std::string_view, N>& names)
{
  if (value >= 0 && static_cast<std::size_t>(value) < N)
    return stream << names[static_cast<std::size_t>(value)];
  return stream << value;
}

// The index of the name or of its digit; -1 when the word is neither.
template <std::size_t N>
int readName(std::istream& stream, const std::array<std::string_view, N>& names)
{
  std::string word;
  // At end of input the extraction itself has already marked the stream as failed.
  if (!(stream >> word))
    return -1;
  boost::algorithm::to_lower(word, stream.getloc());
  boost::algorithm::trim(word, stream.getloc());
  // The digit test works on one character, so a table may hold at most ten names.
  for (std::size_t i = 0; i < N; ++i)
    if (word == names[i] || (word.size() == 1 && word[0] == static_cast<char>('0' + i)))
      return static_cast<int>(i);
  stream.setstate(std::ios::badbit);
  return -1;
}

} // namespace

namespace kernel {

std::ostream& operator<<(std::ostream& stream, KernelType type)
{
  return writeName(stream, type, kKernelNames);
}

std::istream& operator>>(std::istream& stream, KernelType& type)
{
  if (const int value = readName(stream, kKernelNames); value >= 0)
    type = static_cast<KernelType>(value);
  return stream;
}

} // namespace kernel

namespace algorithm {

std::ostream& operator<<(std::ostream& stream, SVMType type)
{
  return writeName(stream, type, kSvmTypeNames);
}

std::istream& operator>>(std::istream& stream, SVMType& type)
{
  if (const int value = readName(stream, kSvmTypeNames); value >= 0)
    type = static_cast<SVMType>(value);
  return stream;
}

} // namespace algorithm

} // namespace ov::learning::svm
