#pragma once
// The older library's small signal and point-array routines on 16-byte
// aligned operands: the pointer forms check alignment, the container forms
// wrap their arguments in aligned proxies first. Reentrant.

#include "posekit/numerics/Vector.h"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace ipps::detail {

/// The smallest value and its first index; an empty vector throws
/// std::out_of_range.
std::pair<float, int> minIndex(const std::vector<float>& v);
/// The smallest of `count` (> 0) values, e.g. a histogram's bins.
std::int32_t min(int count, const std::int32_t* values);
/// requires: "reinterpret_cast<int>(src)%16 == 0".
double sum(const double* src, int length);
/// requires: "!v.empty()" (its proxy).
double sum(const std::vector<double>& v);
/// srcdst[i] -= src[i]. requires: both aligned.
void sub(const double* src, double* srcdst, int length);
/// srcdst[i] /= value. requires: srcdst aligned.
void div(double value, double* srcdst, int length);

} // namespace ipps::detail

namespace ippm::detail {

/// dst[i] = src1[i] - q for n points (x, y pairs); all three aligned.
void sub_vav(const float* src1, const float* src2, float* dst, int count);
/// dst[i] = a[i] . b[i] for n points; all three aligned.
void dot_vava(const float* src1, const float* src2, float* dst, int count);

/// p_i - q, `result` resized to p.size(). requires: "!m.empty()".
void sub(const std::vector<ov::vector::fVector2>& p, const ov::vector::fVector2& q,
         std::vector<ov::vector::fVector2>& result);
/// a_i . b_i, `result` resized to a.size(). requires: a.size() == b.size(), "!m.empty()".
void dot(const std::vector<ov::vector::fVector2>& a, const std::vector<ov::vector::fVector2>& b,
         std::vector<float>& result);

} // namespace ippm::detail
