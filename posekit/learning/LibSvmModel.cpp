/*
 * Creates, frees, compares and deep-copies libsvm model records. newSvmModel hands out a
 * zero-filled record owned by a SvmModelPtr, whose deleter returns it to libsvm; cloneSvmModel
 * starts from such a record and installs the source's contents in it. Equality settles parameters
 * and sizes first, because the sizes then bound the array comparisons, and optionalArraysEqual
 * deals with absent arrays before it reads an element.
 */
#include "posekit/learning/LibSvmModel.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/learning/SVMTypes.h"
#include "posekit/learning/detail/LibSvmRecord.h"

#include <cstdlib>
#include <new>

namespace ov::learning::libsvm300 {

namespace {

// Two optional arrays of n entries: equal when n is 0, when both are absent, or when both are
// present with equal entries.
template <class T, class Equal>
bool optionalArraysEqual(const T* lhs, const T* rhs, std::int64_t n, Equal equal)
{
  if (n <= 0 || (lhs == nullptr && rhs == nullptr))
    return true;
  if (lhs == nullptr || rhs == nullptr)
    return false;
  for (std::int64_t i = 0; i < n; ++i)
    if (!equal(lhs[i], rhs[i]))
      return false;
  return true;
}

template <class T> bool optionalArraysEqual(const T* lhs, const T* rhs, std::int64_t n)
{
  return optionalArraysEqual(lhs, rhs, n, [](const T& a, const T& b) { return a == b; });
}

} // namespace

void SvmModelDeleter::operator()(svm_model* model) const noexcept
{
  svm_free_and_destroy_model(&model);
}

SvmModelPtr newSvmModel()
{
  // The C allocator is required because libsvm releases the record with free; the zeroed pointers
  // let a record be destroyed before its arrays are installed.
  void* p = std::calloc(1, sizeof(svm_model));
  if (p == nullptr)
    throw std::bad_alloc();
  return SvmModelPtr(static_cast<svm_model*>(p));
}

bool sparseSvmNodesEqual(const svm_node* lhs, const svm_node* rhs)
{
  for (;; ++lhs, ++rhs) {
    if (lhs->index == -1 && rhs->index == -1)
      return true;
    // Two equal indices here cannot be -1, so both lists still have a next node for the checks
    // below to read. The negated == makes a NaN value unequal even to itself.
    if (lhs->index != rhs->index || !(lhs->value == rhs->value))
      return false;
    // The conditions' texts name the rule.
    // clang-format off
    OV_CHECKCONDITION((lhs+1)->index == -1 || (lhs+1)->index > lhs->index);
    OV_CHECKCONDITION((rhs+1)->index == -1 || (rhs+1)->index > rhs->index);
    // clang-format on
  }
}

bool operator==(const svm_parameter& lhs, const svm_parameter& rhs)
{
  return lhs.svm_type == rhs.svm_type && lhs.kernel_type == rhs.kernel_type &&
         lhs.degree == rhs.degree && lhs.gamma == rhs.gamma && lhs.coef0 == rhs.coef0 &&
         lhs.cache_size == rhs.cache_size && lhs.eps == rhs.eps && lhs.C == rhs.C &&
         lhs.nr_weight == rhs.nr_weight &&
         optionalArraysEqual(lhs.weight_label, rhs.weight_label, lhs.nr_weight) &&
         optionalArraysEqual(lhs.weight, rhs.weight, lhs.nr_weight) && lhs.nu == rhs.nu &&
         lhs.p == rhs.p && lhs.shrinking == rhs.shrinking && lhs.probability == rhs.probability;
}

bool operator==(const svm_model& lhs, const svm_model& rhs)
{
  if (!(lhs.param == rhs.param) || lhs.nr_class != rhs.nr_class || lhs.l != rhs.l)
    return false;
  if (!optionalArraysEqual(lhs.SV, rhs.SV, lhs.l, sparseSvmNodesEqual))
    return false;
  // sv_coef holds nr_class - 1 rows of l coefficients, so the outer call walks the rows and the
  // lambda the entries; with 3 classes and l = 5 that is 2 rows of 5.
  if (lhs.l > 0 && !optionalArraysEqual(lhs.sv_coef, rhs.sv_coef, lhs.nr_class - 1,
                                        [n = lhs.l](const double* a, const double* b) {
                                          return optionalArraysEqual(a, b, n);
                                        }))
    return false;
  const auto k = static_cast<std::int64_t>(detail::classPairs(lhs.nr_class));
  return optionalArraysEqual(lhs.rho, rhs.rho, k) && optionalArraysEqual(lhs.probA, rhs.probA, k) &&
         optionalArraysEqual(lhs.probB, rhs.probB, k) &&
         optionalArraysEqual(lhs.label, rhs.label, lhs.nr_class) &&
         optionalArraysEqual(lhs.nSV, rhs.nSV, lhs.nr_class);
}

SvmModelPtr cloneSvmModel(const svm_model& model)
{
  SvmModelPtr new_model = newSvmModel();
  new_model->nr_class = model.nr_class;
  OV_CHECKCONDITION(new_model->nr_class > 0);
  detail::RecordContents contents = detail::contentsOf(model);
  // Without class labels, as in regression, label and n_sv are dropped here, so such a source that
  // does carry them compares unequal to its clone.
  if (!ov::learning::svm::algorithm::hasClassLabels(model.param.svm_type)) {
    contents.label.reset();
    contents.n_sv.reset();
  }
  detail::install(contents, *new_model);
  // The whole parameter block, the training class weights shared rather than duplicated.
  svm_parameter& param = new_model->param;
  param.cache_size = model.param.cache_size;
  param.eps = model.param.eps;
  param.C = model.param.C;
  param.nr_weight = model.param.nr_weight;
  // Pointer copies: libsvm's model release leaves the weight arrays alone, so they are not freed
  // twice, but they must outlive each use of the clone's weights, operator== included.
  param.weight_label = model.param.weight_label;
  param.weight = model.param.weight;
  param.nu = model.param.nu;
  param.p = model.param.p;
  param.shrinking = model.param.shrinking;
  param.probability = model.param.probability;
  return new_model;
}

} // namespace ov::learning::libsvm300
