#pragma once
// Private to posekit/facedetection: the Gram matrix of samples of two columns,
// as the coding lengths of the lossy-coding segmentation take it, in one fixed
// order of operations. The merge decisions hang on the signs of tiny
// differences of coding lengths, so this order is part of what the detector
// finds: it is the order of the BLAS that the detector's results were settled
// with (OpenBLAS's syrk on processors with fused multiply-add), written out so
// that every processor, BLAS build and thread count gives those bits.
//
// Each sum is formed in single precision, one fused multiply-add a row, row
// after row, in blocks of rows; a block has kGramBlockRows rows while at least
// twice that many remain, the rest is one block, or two of half its rows (the
// first one row longer when odd) when it has more than kGramBlockRows; the
// blocks' sums are added in order to a sum that starts at 0.
//
// Reentrant. On processors with fused multiply-add it runs the instructions,
// elsewhere the C library's correctly rounded fmaf, which gives the same bits.

namespace ov_ks_fsv2::stats::detail {

inline constexpr unsigned kGramBlockRows = 320;

/// The sums over the rows of x × x, x × y and y × y.
struct TwoColumnGram
{
  float xx = 0.0f;
  float xy = 0.0f;
  float yy = 0.0f;
};

/// The Gram sums of the m × 2 row-major samples w (m >= 1).
TwoColumnGram twoColumnGram(const float* w, unsigned m) noexcept;

/// The squared norm of one sample (x, y), in that order: fma(y, y, fma(x, x, 0)).
float sampleSquaredNorm(const float* w) noexcept;

/// The portable forms, which the tests compare with the ones in use.
TwoColumnGram twoColumnGramPortable(const float* w, unsigned m) noexcept;
float sampleSquaredNormPortable(const float* w) noexcept;

} // namespace ov_ks_fsv2::stats::detail
