/*
 * Runs samples through one of eleven fixed tenth-order recursive filters, or hands them through
 * unchanged at level 0, and separately fills Gaussian weights. The two coefficient tables feed a
 * LinearFilter, which does the recursion. Its pointer is null exactly at level 0, and filtering
 * and resetting branch on that. _lastValue carries the output across a level change, so it is read
 * from the old filter before the new one replaces it.
 */
#include "posekit/numerics/IIRLowPassFilter.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/numerics/LinearFilter.h"

#include <array>
#include <cmath>

namespace SignalProcessingPack {

namespace {

// b0 of levels 1..11; b_i = b0 * C(10, i).
constexpr std::array<double, 11> kB0 = {
    0.4317458788867,    0.1828474328127,    0.07436204846042,    0.02830457387623,
    0.009748829090635,  0.002896445902022,  0.0006898540033819,  0.0001164797278857,
    1.105590991736e-05, 3.488296497231e-07, 6.753349490686e-10,
};

// a1..a10 of levels 6..11. Levels 1..5 mirror levels 11..7 with the odd
// coefficients negated. Level 6's odd coefficients stand for exact zeros.
constexpr std::array<std::array<double, 10>, 6> kA = {{
    {-9.55724215046e-16, 1.340383267699, -1.122117533842e-15, 0.5453539095238, -4.748523100685e-16,
     0.0770411661012, -5.491875748662e-17, 0.003165481548343, 2.394305075416e-18, 1.677879772668e-05},
    {-1.660205996542, 2.505747918975, -2.146563950297, 1.532483241197, -0.7513928245983,
     0.2912470873051, -0.07829977335206, 0.01503198109297, -0.001732699884446, 9.55155671844e-05},
    {-3.322109345148, 6.02013059277, -7.073701380225, 5.87651572488, -3.538153416162, 1.551121424368,
     -0.4849789050512, 0.1030105408222, -0.01336115736772, 0.0008011624698422},
    {-4.98698526065, 11.93643683523, -17.74237180962, 17.97322796966, -12.88624174593, 6.593202212793,
     -2.369091691149, 0.57063270555, -0.08301767850387, 0.005529714373463},
    {-6.655347278196, 20.33637308324, -37.46702680287, 45.99571293438, -39.25111208975, 23.54946110748,
     -9.798066602836, 2.703083892105, -0.4461542256734, 0.03343318368632},
    {-8.326777204347, 31.32116567748, -70.07004404438, 103.2260655652, -104.6181746526, 73.86038364489,
     -35.8629524383, 11.45987094422, -2.175941304554, 0.1864045039356},
}};

constexpr std::array<double, 11> kBinomial10 = {1, 10, 45, 120, 210, 252, 210, 120, 45, 10, 1};

} // namespace

std::vector<double> IIRLowPassFilter::numerator(int level)
{
  checkLevel(level);
  DEBUG_PRECONDITION(level != 0);
  std::vector<double> b(11);
  // The binomials sum to 1024, so at level 1 the numerator sums to 1024 * 0.43175 = 442.11. The
  // denominator has the same sum, which gives a constant input a gain of 1.
  for (std::size_t i = 0; i < b.size(); ++i)
    b[i] = kB0[std::size_t(level - 1)] * kBinomial10[i];
  return b;
}

std::vector<double> IIRLowPassFilter::denominator(int level)
{
  checkLevel(level);
  DEBUG_PRECONDITION(level != 0);
  const bool mirrored = level < 6;
  // Level 2 is mirrored from level 12 - 2 = 10 and so reads row 10 - 6 = 4; level 6 reads row 0
  // unmirrored.
  const auto& row = kA[std::size_t((mirrored ? 12 - level : level) - 6)];
  std::vector<double> a(11);
  a[0] = 1.0;
  for (std::size_t i = 1; i < a.size(); ++i)
    a[i] = (mirrored && i % 2 == 1) ? -row[i - 1] : row[i - 1];
  return a;
}

void IIRLowPassFilter::checkLevel(int _filt_level)
{
  DEBUG_PRECONDITION(_filt_level >= FilterLevel::MIN_FILT);
  DEBUG_PRECONDITION(_filt_level <= FilterLevel::MAX_FILT);
}

IIRLowPassFilter::IIRLowPassFilter(int level) : _filt_level(level)
{
  checkLevel(_filt_level);
  buildFilter();
}

IIRLowPassFilter::~IIRLowPassFilter() = default;

void IIRLowPassFilter::buildFilter()
{
  if (_filt_level == 0) {
    _filter.reset();
    return;
  }
  _filter = std::make_unique<LinearFilter>(numerator(_filt_level), denominator(_filt_level));
}

double IIRLowPassFilter::filter(double x)
{
  if (!_filter) {
    // Kept so that a filter switched on later can start from the last value passed through.
    _lastValue = x;
    return x;
  }
  return _filter->filter(x);
}

void IIRLowPassFilter::reset(double v)
{
  if (_filter)
    _filter->reset(v);
  else
    _lastValue = v;
}

void IIRLowPassFilter::setFilterLevel(int level)
{
  if (level == _filt_level)
    return;
  // Validated before anything changes, so a refused level leaves the filter
  // and its recorded level as they were.
  checkLevel(level);
  if (_filter)
    _lastValue = _filter->lastOutput();
  _filt_level = level;
  buildFilter();
  // Starts the new filter at the carried output instead of from rest, so the level change causes
  // no jump.
  if (_filter)
    _filter->reset(_lastValue);
}

// The caller sizes the vector, and an empty one stays empty. sigma is a divisor and must not be
// zero. With five entries and sigma 1 the centre is 2, giving 0.3989 there and 0.0540 at both
// ends.
void gaussianKernel(double sigma, std::vector<double>& weights)
{
  const double centre = (double(weights.size()) - 1.0) / 2.0;
  for (std::size_t i = 0; i < weights.size(); ++i) {
    const double u = (double(i) - centre) / sigma;
    weights[i] = std::exp(-u * u / 2.0) * 0.3989422804014327 / sigma;
  }
}

} // namespace SignalProcessingPack
