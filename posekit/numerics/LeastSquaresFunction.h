#pragma once
// The residual function of the nonlinear least-squares minimisers.

#include <cstdint>

namespace ov::optimization {

/// A function of n unknowns that yields m residuals. The derived class sets
/// both in its constructor; a function whose counts follow its data (a cost
/// over the features of one frame) changes them between minimisations, never
/// during one.
///
/// Reentrant: a minimiser calls f from the thread that runs it.
template <typename T> class LeastSquaresFunction
{
public:
  LeastSquaresFunction(std::uint32_t numberOfUnknowns, std::uint32_t numberOfResiduals)
      : _n(numberOfUnknowns), _m(numberOfResiduals)
  {
  }
  LeastSquaresFunction(const LeastSquaresFunction&) = delete;
  LeastSquaresFunction& operator=(const LeastSquaresFunction&) = delete;
  virtual ~LeastSquaresFunction() = default;

  /// Reads the n unknowns at x and writes the m residuals. May throw; has no
  /// way to stop a minimisation.
  virtual void f(const T* x, T* residuals) = 0;

  std::uint32_t numberOfUnknowns() const noexcept { return _n; }
  std::uint32_t numberOfResiduals() const noexcept { return _m; }

protected:
  void setNumberOfUnknowns(std::uint32_t n) noexcept { _n = n; }
  void setNumberOfResiduals(std::uint32_t m) noexcept { _m = m; }

private:
  std::uint32_t _n;
  std::uint32_t _m;
};

} // namespace ov::optimization
