/*
 * Plain scalar loops behind an interface that demands 16-byte aligned arrays. The pointer versions
 * check alignment and do the arithmetic; the vector versions wrap their arguments in aligned
 * proxies, which copy only misaligned data, and then call them. Results written through a proxy
 * are complete only once it has been destroyed.
 */
#include "posekit/numerics/OlderSignalAdaptors.h"

#include "posekit/numerics/MklAlignedMemoryBlock.h"
#include "posekit/numerics/detail/OlderContract.h"

#include <algorithm>

namespace ipps::detail {

std::pair<float, int> minIndex(const std::vector<float>& v)
{
  // at() makes an empty vector throw std::out_of_range. The strict comparison below keeps the
  // first of equal minima: {3, 1, 1} gives {1, 1}.
  float best = v.at(0);
  int index = 0;
  for (std::size_t i = 1; i < v.size(); ++i)
    if (v[i] < best) {
      best = v[i];
      index = int(i);
    }
  return {best, index};
}

std::int32_t min(int count, const std::int32_t* values)
{
  // With an empty range min_element returns the end pointer, which must not be dereferenced.
  DEBUG_PRECONDITION(count > 0);
  return *std::min_element(values, values + count);
}

double sum(const double* src, int length)
{
  PK_OLD_REQUIRE_ALIGNED(src, "reinterpret_cast<int>(src)%16 == 0");
  double s = 0.0;
  for (int i = 0; i < length; ++i)
    s += src[i];
  return s;
}

double sum(const std::vector<double>& v)
{
  mkl::ConstAlignedMemoryBlockProxy<double, 16> proxy(v);
  return sum(proxy.getDataPointer(), int(proxy.size()));
}

void sub(const double* src, double* srcdst, int length)
{
  PK_OLD_REQUIRE_ALIGNED(src, "reinterpret_cast<int>(src)%16 == 0");
  PK_OLD_REQUIRE_ALIGNED(srcdst, "reinterpret_cast<int>(srcdst)%16 == 0");
  for (int i = 0; i < length; ++i)
    srcdst[i] -= src[i];
}

void div(double value, double* srcdst, int length)
{
  PK_OLD_REQUIRE_ALIGNED(srcdst, "reinterpret_cast<int>(srcdst)%16 == 0");
  for (int i = 0; i < length; ++i)
    srcdst[i] /= value;
}

} // namespace ipps::detail

namespace ippm::detail {

// Here src2 is a single x, y pair subtracted from every point. The count is in points, so src1 and
// dst hold 2 * count floats.
void sub_vav(const float* src1, const float* src2, float* dst, int count)
{
  PK_OLD_REQUIRE_ALIGNED(src1, "reinterpret_cast<int>(src1)%16 == 0");
  PK_OLD_REQUIRE_ALIGNED(src2, "reinterpret_cast<int>(src2)%16 == 0");
  PK_OLD_REQUIRE_ALIGNED(dst, "reinterpret_cast<int>(dst)%16 == 0");
  for (int i = 0; i < count; ++i) {
    dst[2 * i] = src1[2 * i] - src2[0];
    dst[2 * i + 1] = src1[2 * i + 1] - src2[1];
  }
}

void dot_vava(const float* src1, const float* src2, float* dst, int count)
{
  PK_OLD_REQUIRE_ALIGNED(src1, "reinterpret_cast<int>(src1)%16 == 0");
  PK_OLD_REQUIRE_ALIGNED(src2, "reinterpret_cast<int>(src2)%16 == 0");
  PK_OLD_REQUIRE_ALIGNED(dst, "reinterpret_cast<int>(dst)%16 == 0");
  // Each pair of points yields one float: (1, 2) and (3, 4) give 3 + 8 = 11.
  for (int i = 0; i < count; ++i)
    dst[i] = src1[2 * i] * src2[2 * i] + src1[2 * i + 1] * src2[2 * i + 1];
}

void sub(const std::vector<ov::vector::fVector2>& p, const ov::vector::fVector2& q,
         std::vector<ov::vector::fVector2>& result)
{
  mkl::ConstAlignedMemoryBlockProxy<float, 16> src1(p);
  mkl::ConstAlignedMemoryBlockProxy<float, 16> src2(&q);
  result.resize(p.size());
  // The proxy keeps the array's address and length, so the resize must come first. If it made a
  // copy, its destructor writes the differences back into result on return.
  mkl::AlignedMemoryBlockProxy<float, 16> dst(result);
  sub_vav(src1.getDataPointer(), src2.getDataPointer(), dst.getDataPointer(), int(p.size()));
}

void dot(const std::vector<ov::vector::fVector2>& a, const std::vector<ov::vector::fVector2>& b,
         std::vector<float>& result)
{
  // The loop takes its count from a alone, so a shorter b would be read past its end.
  DEBUG_PRECONDITION(a.size() == b.size());
  mkl::ConstAlignedMemoryBlockProxy<float, 16> src1(a);
  mkl::ConstAlignedMemoryBlockProxy<float, 16> src2(b);
  result.resize(a.size());
  mkl::AlignedMemoryBlockProxy<float, 16> dst(result);
  dot_vava(src1.getDataPointer(), src2.getDataPointer(), dst.getDataPointer(), int(a.size()));
}

} // namespace ippm::detail
