/*
 * Moves the contents of a libsvm model between its C arrays and a flat, self-owning
 * RecordContents, and checks the numbers such contents carry. Copying a model means taking its
 * contents and installing them in a record that holds no arrays yet; installing builds everything
 * in owning pointers first and hands it to the record at the end. The checks work on plain vectors
 * and counts, so they can run before any record is touched.
 */
#include "posekit/learning/detail/LibSvmRecord.h"

#include "posekit/foundation/ContractCheck.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>

namespace ov::learning::libsvm300::detail {

namespace {

struct FreeDeleter
{
  void operator()(void* p) const noexcept { std::free(p); }
};
template <class T> using CArray = std::unique_ptr<T[], FreeDeleter>;

// A zero-filled array of n elements from the C allocator (which libsvm frees); never null.
template <class T> CArray<T> callocArray(std::size_t n)
{
  // One element for n == 0 keeps an array that is present but empty distinct from an absent one,
  // which is null.
  void* p = std::calloc(n == 0 ? 1 : n, sizeof(T));
  if (p == nullptr)
    throw std::bad_alloc();
  return CArray<T>(static_cast<T*>(p));
}

// An absent array becomes null, a present one a fresh copy, even when it has no elements.
template <class T> CArray<T> copyOf(const std::optional<std::vector<T>>& values)
{
  if (!values)
    return nullptr;
  CArray<T> a = callocArray<T>(values->size());
  std::copy(values->begin(), values->end(), a.get());
  return a;
}

template <class T> std::optional<std::vector<T>> arrayOf(const T* p, std::uint64_t n)
{
  if (p == nullptr)
    return std::nullopt;
  return std::vector<T>(p, p + n);
}

} // namespace

// Turns the coefficients from libsvm's row per class into entry-major order, the layout install
// reads back. sv_indices is not carried over.
RecordContents contentsOf(const svm_model& model)
{
  RecordContents c;
  c.svm_type = model.param.svm_type;
  c.kernel_type = model.param.kernel_type;
  c.degree = model.param.degree;
  c.gamma = model.param.gamma;
  c.coef0 = model.param.coef0;
  c.nr_class = model.nr_class;
  c.l = model.l;
  const std::uint64_t k = classPairs(model.nr_class);
  c.rho = arrayOf(model.rho, k);
  c.prob_a = arrayOf(model.probA, k);
  c.prob_b = arrayOf(model.probB, k);
  const auto classes = static_cast<std::uint64_t>(std::max(model.nr_class, 0));
  c.label = arrayOf(model.label, classes);
  c.n_sv = arrayOf(model.nSV, classes);
  const int rows = std::max(model.nr_class - 1, 0);
  for (int i = 0; i < model.l; ++i) {
    for (int j = 0; j < rows; ++j)
      c.coefficients.push_back(model.sv_coef[j][i]);
    for (const svm_node* n = model.SV[i]; n->index != -1; ++n)
      c.nodes.push_back(*n);
    // The loop stops before the terminator, so it is added here; install finds the list boundaries
    // by it.
    c.nodes.push_back(svm_node{-1, 0.0});
  }
  return c;
}

bool holdsNoArrays(const svm_model& model)
{
  return model.SV == nullptr && model.sv_coef == nullptr && model.rho == nullptr &&
         model.probA == nullptr && model.probB == nullptr && model.sv_indices == nullptr &&
         model.label == nullptr && model.nSV == nullptr;
}

void install(const RecordContents& c, svm_model& model)
{
  OV_PRECONDITION(holdsNoArrays(model));
  const auto l = static_cast<std::size_t>(c.l);
  const auto rows = static_cast<std::size_t>(c.nr_class - 1);

  // Every array first, so that a failed allocation leaves the record as it was.
  CArray<svm_node*> sv = callocArray<svm_node*>(l);
  // One block holds all node lists, and SV[i] points into it just past the terminator of list i -
  // 1. With l == 0 it stays null.
  CArray<svm_node> block;
  if (l > 0) {
    block = callocArray<svm_node>(c.nodes.size());
    std::copy(c.nodes.begin(), c.nodes.end(), block.get());
    svm_node* list = block.get();
    for (std::size_t i = 0; i < l; ++i) {
      sv[i] = list;
      while (list->index != -1)
        ++list;
      ++list;
    }
  }
  CArray<double*> sv_coef = callocArray<double*>(rows);
  std::vector<CArray<double>> coefficient_rows;
  for (std::size_t j = 0; j < rows; ++j) {
    coefficient_rows.push_back(callocArray<double>(l));
    // With nr_class 3 there are two rows, so entry 1's values at positions 2 and 3 go to column 1
    // of rows 0 and 1.
    for (std::size_t i = 0; i < l; ++i)
      coefficient_rows.back()[i] = c.coefficients[i * rows + j];
  }
  CArray<double> rho = copyOf(c.rho);
  CArray<double> prob_a = copyOf(c.prob_a);
  CArray<double> prob_b = copyOf(c.prob_b);
  CArray<int> label = copyOf(c.label);
  CArray<int> n_sv = copyOf(c.n_sv);

  // From here on nothing allocates or throws, so the record is filled completely.
  model.param.svm_type = c.svm_type;
  model.param.kernel_type = c.kernel_type;
  model.param.degree = c.degree;
  model.param.gamma = c.gamma;
  model.param.coef0 = c.coef0;
  model.nr_class = c.nr_class;
  model.l = c.l;
  block.release(); // owned through SV[0]
  model.SV = sv.release();
  for (std::size_t j = 0; j < rows; ++j)
    sv_coef[j] = coefficient_rows[j].release();
  model.sv_coef = sv_coef.release();
  model.rho = rho.release();
  model.probA = prob_a.release();
  model.probB = prob_b.release();
  model.label = label.release();
  model.nSV = n_sv.release();
  // Tells libsvm to free the node block through SV[0] along with the model.
  model.free_sv = 1;
}

bool indicesAscend(const std::vector<svm_node>& nodes, std::size_t first)
{
  // Starting from 0 makes the first index at least 1. A closing -1 would fail, so the check has to
  // run before the terminator is appended.
  int previous = 0;
  for (std::size_t i = first; i < nodes.size(); ++i) {
    if (nodes[i].index <= previous)
      return false;
    previous = nodes[i].index;
  }
  return true;
}

bool countsAddUp(const std::vector<std::int32_t>& n_sv, std::int32_t l)
{
  // Summed in 64 bits, so that large counts cannot wrap round to l.
  std::int64_t sum = 0;
  for (const std::int32_t n : n_sv) {
    if (n < 0)
      return false;
    sum += n;
  }
  return sum == l;
}

bool denseFormFits(std::int64_t l, std::int64_t largest_index)
{
  // Dividing the limit avoids a product that could overflow: for l = 1000 the quotient is 16777,
  // the largest index accepted.
  return l <= 0 || largest_index <= 0 ||
         static_cast<std::uint64_t>(largest_index) <=
             kMaxDenseSupportVectorValues / static_cast<std::uint64_t>(l);
}

std::int32_t largestIndex(const std::vector<svm_node>& nodes)
{
  // Starting from 0, the terminators' -1 never counts.
  std::int32_t largest = 0;
  for (const svm_node& n : nodes)
    largest = std::max(largest, n.index);
  return largest;
}

} // namespace ov::learning::libsvm300::detail
