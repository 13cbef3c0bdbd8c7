// Element-wise vector arithmetic, dot products, means and norms over dynamic
// vectors (the signal-processing adaptors).
//
// The thin forms take 16-byte aligned arrays and return a status (0 = done);
// the vector forms check sizes, align their operands with the aligned proxies,
// and turn any non-zero status (warnings included) into
// ov::exception::ImageOperationException (code 1202, "IPP function call
// failed") carrying the status text. Sums run in index order in double.
#pragma once

#include "posekit/numerics/Matrix.h"
#include "posekit/numerics/Vector.h"

namespace ov::ipps::detail {

// Thin forms (len elements). requires: aligned arrays.
int sub(const double* src, double* srcdst, int len);
int sub(const float* src, float* srcdst, int len);
int add(const double* src, double* srcdst, int len);
int mul(const double* src, double* srcdst, int len);
int add(double value, double* srcdst, int len);
int mul(double value, double* srcdst, int len);
int exp(double* srcdst, int len);
int dotProd(const double* src1, const double* src2, int len, double& result);
int mean(const double* src, int len, double& result);
// hint 2 asks for the accurate algorithm (accumulation in double).
int mean(const float* src, int len, float& result, int hint);
int normL2(const double* src, int len, double& result);

// The text of a status code.
const char* statusText(int status);
// throws: ImageOperationException with statusText(status) when status != 0.
void checkStatus(int status);

// y = y − x. requires: "x.size() == y.size()".
void sub(const ov::vector::dVector& x, ov::vector::dVector& y);
void sub(const ov::vector::fVector& x, ov::vector::fVector& y);
// y = y + x. requires: "x.size() == y.size()".
void add(const ov::vector::dVector& x, ov::vector::dVector& y);
// y = y + c for every element.
void add(double c, ov::vector::dVector& y);
// y = y·x element by element. requires: "x.size() == y.size()".
void mul(const ov::vector::dVector& x, ov::vector::dVector& y);
// y = y·c.
void mul(double c, ov::vector::dVector& y);
// y = e^y element by element.
void exp(ov::vector::dVector& y);
// Σ x_i·y_i. requires: "x.size() == y.size()".
double dot(const ov::vector::dVector& x, const ov::vector::dVector& y);
double mean(const ov::vector::dVector& x);
float mean(const ov::vector::fVector& x);
double normL2(const ov::vector::dVector& x);

// The smallest element of A in storage order (the first one on ties), with
// its row (index / cols) and column (index mod cols).
float minIndex(const ov::matrix::fMatrix& A, unsigned& row, unsigned& col);

} // namespace ov::ipps::detail

namespace ov::vector::ops {

// Σ a_i·b_i through the signal adaptor. requires: "x.size() == y.size()".
double dot(const dVector& a, const dVector& b);

} // namespace ov::vector::ops
