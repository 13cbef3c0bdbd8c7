/*
 * Checks the stream operators that turn kernel and SVM types into text and back. Reading takes a
 * name or its number, and a refused word leaves the target unchanged; writing prints the name
 * where there is one and the bare number otherwise.
 */
#include "posekit/learning/SVMTypes.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace svm_types_test {

using namespace ov::learning::svm;

template <class T> std::string written(T value)
{
  std::ostringstream out;
  out << value;
  return out.str();
}

template <class T> bool reads(const std::string& text, T& value)
{
  std::istringstream in(text);
  in >> value;
  // A refused word sets badbit. Testing for eof or good() would not do, because a word that ends
  // the text sets eofbit even when it is accepted.
  return !in.bad();
}

TEST(SVMTypes, KernelTextForms)
{
  const struct
  {
    const char* text;
    kernel::KernelType expected;
  } accepted[] = {
      {"linear", kernel::LINEAR}, {"0", kernel::LINEAR},        {"Polynomial", kernel::POLY},
      {"1", kernel::POLY},        {"RBF", kernel::RBF},         {"  rbf", kernel::RBF},
      {"2", kernel::RBF},         {"sigmoid", kernel::SIGMOID}, {"3", kernel::SIGMOID}};
  for (const auto& c : accepted) {
    SCOPED_TRACE(c.text);
    kernel::KernelType type = kernel::SIGMOID;
    // The starting value must differ from the expected one, or an operator that stores nothing
    // would pass.
    if (c.expected == kernel::SIGMOID)
      type = kernel::LINEAR;
    ASSERT_TRUE(reads(c.text, type));
    EXPECT_EQ(type, c.expected);
  }
  // Precomputed kernels are not read; a refused word leaves the value.
  for (const char* refused : {"gaussian", "4", "precomputed", "02"}) {
    SCOPED_TRACE(refused);
    kernel::KernelType type = kernel::POLY;
    EXPECT_FALSE(reads(refused, type));
    EXPECT_EQ(type, kernel::POLY);
  }
  EXPECT_EQ(written(kernel::RBF), "rbf");
  EXPECT_EQ(written(kernel::POLY), "polynomial");
  // A precomputed kernel is written as its number, yet "4" is refused on reading, so this value
  // does not survive a round trip.
  EXPECT_EQ(written(kernel::PRECOMPUTED), "4");
}

TEST(SVMTypes, SvmTypeTextForms)
{
  // The position of each name is its enum value, which the loop relies on.
  const char* names[] = {"c_svc", "nu_svc", "one_class", "epsilon_svr", "nu_svr"};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(names[i]);
    algorithm::SVMType type = algorithm::C_SVC;
    ASSERT_TRUE(reads(names[i], type));
    EXPECT_EQ(type, i);
    type = algorithm::NU_SVR;
    ASSERT_TRUE(reads(std::to_string(i), type));
    EXPECT_EQ(type, i);
    EXPECT_EQ(written(static_cast<algorithm::SVMType>(i)), names[i]);
  }
  algorithm::SVMType type = algorithm::NU_SVC;
  EXPECT_TRUE(reads(" C_SVC ", type));
  EXPECT_EQ(type, algorithm::C_SVC);
  EXPECT_FALSE(reads("5", type));
  EXPECT_FALSE(reads("svc", type));
  EXPECT_EQ(type, algorithm::C_SVC);
  // A value outside the enum is printed as a number.
  EXPECT_EQ(written(static_cast<algorithm::SVMType>(-1)), "-1");
}

} // namespace svm_types_test
