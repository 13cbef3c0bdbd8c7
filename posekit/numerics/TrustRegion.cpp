/*
 * Minimises a sum of squared residuals by driving a reverse-communication solver: the solver never
 * calls the function itself but returns a request code, and the loop in run does the work and
 * calls it again. Both minimise overloads end in run, which builds a fresh workspace, answers
 * requests for residuals or a Jacobian, and finally fetches the iteration count, stop reason and
 * errors. The Jacobian routines use that workspace, so they work only within a run. Solver
 * failures surface as exceptions, while a stop without convergence is just a false result.
 */
#include "posekit/numerics/TrustRegion.h"

#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/numerics/MklAlignedMemoryBlock.h"
#include "posekit/numerics/OlderSignalAdaptors.h"
#include "posekit/numerics/detail/TrustRegionSolver.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace numericsLib {

namespace {

using detail::kSuccess;

// The location is passed in so that the error names the failing call and not this helper.
void checkResult(int result, const ::Debug::CodeLocation& location)
{
  if (result != kSuccess)
    throw ::Debug::Error<TrustRegion>("TrustRegion", "Trust Region returns ", std::to_string(result),
                                      location);
}

std::unique_ptr<mkl::AlignedMemoryBlock<double, 16>> zeroed(std::size_t count)
{
  auto block = std::make_unique<mkl::AlignedMemoryBlock<double, 16>>(count);
  std::fill_n(block->getDataPointer(), count, 0.0);
  return block;
}

} // namespace

// Everything one run needs at stable addresses. The solver receives raw pointers into these
// blocks, so they have to outlive its calls. The tolerances and iteration limits are copies, so
// later changes to the public settings affect only the next run.
struct TrustRegion::Workspace
{
  Workspace(int n_, int m_, const double* tol, int iter1_, int iter2_)
      : n(n_), m(m_), tolerances(zeroed(6)), iter1(iter1_), iter2(iter2_), fvec(zeroed(m_)),
        fjac(zeroed(std::size_t(m_) * n_)), f1(zeroed(m_)), f2(zeroed(m_)), x(zeroed(n_))
  {
    std::copy_n(tol, 6, tolerances->getDataPointer());
  }

  detail::TrustRegionSolver solver;
  detail::JacobianSolver jacobian;
  int n;
  int m;
  std::unique_ptr<mkl::AlignedMemoryBlock<double, 16>> tolerances;
  int iter1;
  int iter2;
  std::unique_ptr<mkl::AlignedMemoryBlock<double, 16>> fvec;
  std::unique_ptr<mkl::AlignedMemoryBlock<double, 16>> fjac; // column-major m x n
  // f1 and f2 are scratch residuals for the Jacobian routines. They are separate from fvec, which
  // holds the residuals the solver asked for.
  std::unique_ptr<mkl::AlignedMemoryBlock<double, 16>> f1;
  std::unique_ptr<mkl::AlignedMemoryBlock<double, 16>> f2;
  // Parameter copy that the forward difference shifts, leaving the solver's own x alone.
  std::unique_ptr<mkl::AlignedMemoryBlock<double, 16>> x;
};

TrustRegion::TrustRegion(ov::optimization::LeastSquaresFunction<double>* function)
    : _function(function)
{
}

// Defined here because Workspace is a complete type only in this file, and destroying the owned
// workspace needs that.
TrustRegion::~TrustRegion() = default;

// Every function call goes through here, so the count includes the evaluations spent on Jacobians.
void TrustRegion::evaluate(const double* x, double* residuals)
{
  ++evaluations;
  _function->f(x, residuals);
}

bool TrustRegion::minimise(std::vector<double>& parameters)
{
  return run(nullptr, nullptr, parameters);
}

bool TrustRegion::minimise(const std::vector<double>& lower, const std::vector<double>& upper,
                           std::vector<double>& parameters)
{
  return run(&lower, &upper, parameters);
}

// Null bounds select the unbounded problem. The overloads pass both bounds or neither, which is
// why testing lower alone is enough.
bool TrustRegion::run(const std::vector<double>* lower, const std::vector<double>* upper,
                      std::vector<double>& parameters)
{
  const int n = int(_function->numberOfUnknowns());
  const int m = int(_function->numberOfResiduals());
  // The old workspace is released before the new one is allocated, so the two never take up memory
  // together.
  _workspace.reset();
  _workspace = std::make_unique<Workspace>(n, m, tolerances, maxIterations, maxTrialIterations);
  evaluations = 0;
  Workspace& ws = *_workspace;

  mkl::AlignedMemoryBlockProxy<double, 16> proxy(parameters);
  // The function reads n unknowns: a shorter vector would be read past its end.
  DEBUG_PRECONDITION(parameters.size() == std::size_t(n));
  // This one pointer goes to the solver at init and to each evaluation, so the function sees the
  // trial points the solver places there.
  double* x = proxy.getDataPointer();

  std::unique_ptr<mkl::AlignedMemoryBlock<double, 16>> low;
  std::unique_ptr<mkl::AlignedMemoryBlock<double, 16>> up;
  if (lower) {
    DEBUG_PRECONDITION(lower->size() == std::size_t(n) && upper->size() == std::size_t(n));
    low = std::make_unique<mkl::AlignedMemoryBlock<double, 16>>(std::size_t(n));
    up = std::make_unique<mkl::AlignedMemoryBlock<double, 16>>(std::size_t(n));
    std::copy(lower->begin(), lower->end(), low->getDataPointer());
    std::copy(upper->begin(), upper->end(), up->getDataPointer());
  }
  const char* unknownRequest = lower ? "Unknown RCI request from dtrnlspbc_solve"
                                     : "Unknown RCI request from dtrnlsp_solve";

  checkResult(ws.solver.init(n, m, x, low ? low->getDataPointer() : nullptr,
                             up ? up->getDataPointer() : nullptr, ws.tolerances->getDataPointer(),
                             ws.iter1, ws.iter2, initialTrustRegionSize),
              DEBUG_CODE_LOCATION);
  // Request 1 wants residuals at x in fvec, request 2 the Jacobian at x in fjac, and 0 only asks
  // to be called again. Codes -1 to -6 end the iteration; which criterion applied is read
  // afterwards through get. An unexpected code throws, as going on would hand the solver stale
  // data.
  for (;;) {
    int request = 0;
    checkResult(ws.solver.solve(ws.fvec->getDataPointer(), ws.fjac->getDataPointer(), request),
                DEBUG_CODE_LOCATION);
    if (request == 0)
      continue;
    if (request == 1) {
      evaluate(x, ws.fvec->getDataPointer());
      continue;
    }
    if (request == 2) {
      // Any value other than 1 selects the solver library's own Jacobian routine.
      if (jacobianMethod == 1)
        computeJacobianForwardDifference(x, ws.fjac->getDataPointer());
      else
        computeJacobianDefault(x, ws.fjac->getDataPointer());
      continue;
    }
    if (request >= -6 && request <= -1)
      break;
    throw ::Debug::Error<TrustRegion>("TrustRegion", unknownRequest, DEBUG_CODE_LOCATION);
  }
  checkResult(ws.solver.get(iterations, stopCriterion, startError, endError), DEBUG_CODE_LOCATION);

  // Criterion 1 is the iteration limit, so it gives false without an exception, as does any code
  // that stopCriterionString calls unknown.
  const bool success = stopCriterion >= 2 && stopCriterion <= 6;
  if (verbose) {
    std::ostringstream report;
    report << " Optimisation results :\n"
           << "\tsuccessful : " << (success ? 1 : 0) << "\n"
           << "\titerations : " << iterations << "\n"
           << "\tfunction evaluations : " << evaluations << "\n"
           << "\tstopping criterian : " << stopCriterionString() << "\n"
           << "\tstart error : " << startError << "\n"
           << "\tend error : " << endError << "\n"
           << "\tstart rms error : " << startRmsError() << "\n"
           << "\tend rms error : " << rmsError() << "\n";
    ::Debug::logMessage(report.str(), DEBUG_CODE_LOCATION);
  }
  return success;
}

// A second request loop, nested in the one in run. The Jacobian solver holds x and shifts it
// between requests, so evaluating at the same pointer yields the differently shifted residuals for
// f1 and f2.
bool TrustRegion::computeJacobianDefault(double* x, double* fjac)
{
  Workspace& ws = *_workspace;
  checkResult(ws.jacobian.init(ws.n, ws.m, x, fjac, jacobianStep), DEBUG_CODE_LOCATION);
  for (;;) {
    int request = 0;
    checkResult(ws.jacobian.solve(ws.f1->getDataPointer(), ws.f2->getDataPointer(), request),
                DEBUG_CODE_LOCATION);
    // Here 0 means that fjac is finished, whereas in run it means carry on.
    if (request == 0)
      break;
    if (request == 1)
      evaluate(x, ws.f1->getDataPointer());
    else if (request == 2)
      evaluate(x, ws.f2->getDataPointer());
    else
      throw ::Debug::Error<TrustRegion>("TrustRegion", "Unknown RCI request from djacobi_solve",
                                        DEBUG_CODE_LOCATION);
  }
  return true;
}

// Approximates each column by (f(x + step) - f(x)) / step, at a cost of n + 1 evaluations. For f =
// x² at x = 3 with step 0.5, the values 9 and 12.25 give 6.5, against an exact slope of 6; the
// error shrinks with the step until rounding takes over.
bool TrustRegion::computeJacobianForwardDifference(double* x, double* fjac)
{
  Workspace& ws = *_workspace;
  double* copy = ws.x->getDataPointer();
  double* f1 = ws.f1->getDataPointer();
  double* f2 = ws.f2->getDataPointer();
  std::copy_n(x, ws.n, copy);
  evaluate(copy, f1);
  for (int j = 0; j < ws.n; ++j) {
    copy[j] = x[j] + jacobianStep;
    evaluate(copy, f2);
    // Both operations work in place on f2: it first becomes the difference to f1, then the
    // quotient. f1 has to stay intact, since every later column uses it.
    ipps::detail::sub(f1, f2, ws.m);
    ipps::detail::div(jacobianStep, f2, ws.m);
    // Column-major storage puts parameter j at offset j * m, so with 4 residuals column 2 starts
    // at element 8. The cast makes the product use the wide type.
    std::copy_n(f2, ws.m, fjac + std::size_t(j) * ws.m);
    // Restoring from x instead of subtracting the step leaves no rounding residue for the next
    // column.
    copy[j] = x[j];
  }
  return true;
}

// The stored error is treated as a residual norm, so dividing by the root of the residual count
// gives the root mean square: a norm of 6 over 4 residuals gives 3. It refers to the latest run
// that reached get.
double TrustRegion::rmsError() const
{
  return endError / std::sqrt(double(_function->numberOfResiduals()));
}

double TrustRegion::startRmsError() const
{
  return startError / std::sqrt(double(_function->numberOfResiduals()));
}

std::string TrustRegion::stopCriterionString() const
{
  switch (stopCriterion) {
  case 1:
    return "Maximum iterations exceeded";
  case 2:
    return "Trust region size criteria";
  case 3:
    return "Minimum norm criteria";
  case 4:
    return "Minimum gradient criteria";
  case 5:
    return "Minimum step size criteria";
  case 6:
    return "Accuracy achieved";
  default:
    return "Unknown";
  }
}

} // namespace numericsLib
