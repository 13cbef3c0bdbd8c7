#pragma once
// The two codes that describe an SVM model, with the text forms every text
// model file of the learning layer uses, and the feature vector type of the
// SVM models.
//
// Kernel types (32-bit): 0 "linear" s·x; 1 "polynomial" (gamma·s·x + coef0)^degree;
// 2 "rbf" exp(−gamma·‖s − x‖²); 3 "sigmoid" and 4 precomputed (written as the
// number 4) load but are never evaluated here. SVM types (32-bit): 0 "c_svc",
// 1 "nu_svc", 2 "one_class", 3 "epsilon_svr", 4 "nu_svr". The values are
// libsvm's own.

#include "posekit/numerics/Vector.h"

#include <cstdint>
#include <iosfwd>

namespace ov::learning::svm {

/// The feature vector every SVM model evaluates.
using Vector = ov::vector::dVector;

namespace kernel {

enum KernelType : std::int32_t { LINEAR = 0, POLY = 1, RBF = 2, SIGMOID = 3, PRECOMPUTED = 4 };

/// The name of 0 to 3, the decimal number of any other value.
std::ostream& operator<<(std::ostream& stream, KernelType type);
/// Extracts one word, lower-cased and trimmed in the stream's locale, and accepts "linear" or
/// "0", "polynomial" or "1", "rbf" or "2", "sigmoid" or "3". Any other word (a precomputed
/// kernel included) sets the bad bit and leaves `type` unchanged.
std::istream& operator>>(std::istream& stream, KernelType& type);

} // namespace kernel

namespace algorithm {

enum SVMType : std::int32_t { C_SVC = 0, NU_SVC = 1, ONE_CLASS = 2, EPSILON_SVR = 3, NU_SVR = 4 };

/// The name of 0 to 4, the decimal number of any other value.
std::ostream& operator<<(std::ostream& stream, SVMType type);
/// As the kernel reader, over "c_svc", "nu_svc", "one_class", "epsilon_svr", "nu_svr" and the
/// digits 0 to 4.
std::istream& operator>>(std::istream& stream, SVMType& type);

/// One-class and regression records carry no class labels and per-class counts.
constexpr bool hasClassLabels(std::int32_t type) noexcept
{
  return type != ONE_CLASS && type != EPSILON_SVR && type != NU_SVR;
}

} // namespace algorithm

} // namespace ov::learning::svm
