// The text form of libsvm model records (see LibSvmModel.h).

#include "posekit/foundation/ContractCheck.h"
#include "posekit/learning/LibSvmModel.h"
#include "posekit/learning/SVMTypes.h"
#include "posekit/learning/detail/LibSvmRecord.h"
#include "posekit/learning/detail/SvmTextLines.h"
#include "posekit/learning/detail/TextForm.h"

#include <boost/lexical_cast.hpp>

#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace ov::learning::libsvm300 {

namespace {

using namespace ov::learning::svm::detail;
using ov::learning::svm::algorithm::hasClassLabels;
using ov::learning::svm::algorithm::SVMType;
using ov::learning::svm::kernel::KernelType;
using ov::learning::svm::kernel::POLY;
using ov::learning::svm::kernel::RBF;
using ov::learning::svm::kernel::SIGMOID;

// Puts the blank before each value, so the line has no trailing blank: two labels 1 and -1 give
// "label 1 -1". With n = 0 the bare keyword remains.
template <class T>
void writeList(std::ostream& stream, const char* keyword, const T* values, std::uint64_t n)
{
  stream << keyword;
  for (std::uint64_t i = 0; i < n; ++i)
    stream << ' ' << values[i];
  stream << std::endl;
}

// A line of one captured field, converted.
template <class T> T fieldLine(LineReader& lines, std::string_view keyword, Syntax syntax)
{
  const std::string& line = lines.next();
  const FieldPattern rex(keyword, {syntax});
  FieldMatch match;
  OV_CHECKCONDITION(regex_match(line, match, rex));
  // FieldMatch counts captured fields from 0, so match[0] is the value after the keyword and not
  // the whole line as in std::regex.
  return boost::lexical_cast<T>(match[0]);
}

// A line of one or more numbers.
template <class T>
std::vector<T> listLine(LineReader& lines, std::string_view keyword, Syntax syntax)
{
  const std::string& line = lines.next();
  std::vector<std::string> texts;
  // The match fills texts with the captured numbers. The true demands at least one of them, so a
  // bare keyword fails the check below.
  const ListPattern rex(keyword, syntax, true, texts);
  OV_CHECKCONDITION(regex_match(line, rex));
  return converted<T>(texts);
}

// An optional probability line: absent when the next line has another keyword, which is then
// read again.
std::optional<std::vector<double>> probabilityLine(LineReader& lines, std::string_view keyword,
                                                   std::uint64_t n2)
{
  const std::string& line = lines.next();
  if (!startsWithKeyword(line, keyword)) {
    // The line belongs to the next reader in the sequence. Without putting it back, a file without
    // probA would lose its probB, nr_sv or SV line here.
    lines.putBack();
    return std::nullopt;
  }
  std::vector<std::string> texts;
  const ListPattern rex(keyword, Syntax::Real, true, texts);
  OV_CHECKCONDITION(regex_match(line, rex));
  std::vector<double> probs = converted<double>(texts);
  OV_CHECKCONDITION(probs.size() == n2);
  return probs;
}

} // namespace

std::ostream& operator<<(std::ostream& stream, const svm_model& model)
{
  // 17 significant digits are enough for a double to read back as the same value. The object has
  // to live until the last support vector is written.
  const ov::learning::detail::TextFloatPrecision precision(stream, 17);
  const svm_parameter& param = model.param;
  // The casts to the enum types select their stream operators, which write the word the reader
  // expects; the plain int would come out as a number.
  stream << "svm_type " << static_cast<SVMType>(param.svm_type) << std::endl;
  stream << "kernel_type " << static_cast<KernelType>(param.kernel_type) << std::endl;
  if (param.kernel_type == POLY)
    stream << "degree " << param.degree << std::endl;
  if (param.kernel_type == POLY || param.kernel_type == RBF || param.kernel_type == SIGMOID)
    stream << "gamma " << param.gamma << std::endl;
  if (param.kernel_type == POLY || param.kernel_type == SIGMOID)
    stream << "coef0 " << param.coef0 << std::endl;
  stream << "nr_class " << model.nr_class << std::endl;
  stream << "total_sv " << model.l << std::endl;
  // The pair count and the loops below derive from nr_class, so it must be positive from here on.
  // The lines above are already in the stream when this check fails.
  OV_CHECKCONDITION(model.nr_class > 0);
  const std::uint64_t k = detail::classPairs(model.nr_class);
  if (model.rho != nullptr)
    writeList(stream, "rho", model.rho, k);
  const bool classification = hasClassLabels(param.svm_type);
  if (classification && model.label != nullptr)
    writeList(stream, "label", model.label, static_cast<std::uint64_t>(model.nr_class));
  if (model.probA != nullptr)
    writeList(stream, "probA", model.probA, k);
  if (model.probB != nullptr)
    writeList(stream, "probB", model.probB, k);
  if (classification && model.nSV != nullptr)
    writeList(stream, "nr_sv", model.nSV, static_cast<std::uint64_t>(model.nr_class));
  stream << "SV" << std::endl;
  for (int i = 0; i < model.l; ++i) {
    // Coefficients are stored by row j and written by support vector i, so each line gathers one
    // column. With 3 classes, a line may read "0.5 -1 1:0.25 3:2 ": two coefficients, then the
    // nodes up to the -1 terminator, which is not written.
    for (int j = 0; j < model.nr_class - 1; ++j)
      stream << model.sv_coef[j][i] << ' ';
    for (const svm_node* node = model.SV[i]; node->index != -1; ++node)
      stream << node->index << ':' << node->value << ' ';
    stream << std::endl;
  }
  return stream;
}

std::istream& operator>>(std::istream& stream, svm_model& model)
{
  OV_PRECONDITION(detail::holdsNoArrays(model));
  LineReader lines(stream);
  // Everything is collected in c and reaches the model in the final install, so a line that fails
  // leaves the model as it was. The lines are read in the order operator<< writes them, and the
  // kernel type read first decides which of the kernel lines must follow.
  detail::RecordContents c;
  c.svm_type = fieldLine<SVMType>(lines, "svm_type", Syntax::Word);
  c.kernel_type = fieldLine<KernelType>(lines, "kernel_type", Syntax::Word);
  if (c.kernel_type == POLY)
    c.degree = fieldLine<int>(lines, "degree", Syntax::Integer);
  if (c.kernel_type == POLY || c.kernel_type == RBF || c.kernel_type == SIGMOID)
    c.gamma = fieldLine<double>(lines, "gamma", Syntax::Real);
  if (c.kernel_type == POLY || c.kernel_type == SIGMOID)
    c.coef0 = fieldLine<double>(lines, "coef0", Syntax::Real);
  c.nr_class = fieldLine<int>(lines, "nr_class", Syntax::Integer);
  // At least two classes means at least one class pair and one coefficient per support vector, so
  // the rho line and the cs check below have something to match.
  OV_CHECKCONDITION(c.nr_class >= 2);
  c.l = fieldLine<int>(lines, "total_sv", Syntax::Integer);
  OV_CHECKCONDITION(c.l >= 0);
  const auto nr_class = static_cast<std::uint64_t>(c.nr_class);
  // Four classes give 4·3/2 = 6 pairs, hence 6 values on the rho line and on each probability line
  // present.
  const std::uint64_t n2 = detail::classPairs(c.nr_class);

  const std::vector<double> rhos = listLine<double>(lines, "rho", Syntax::Real);
  OV_CHECKCONDITION(rhos.size() == n2);
  c.rho = rhos;
  const bool classification = hasClassLabels(c.svm_type);
  if (classification) {
    const std::vector<int> labels = listLine<int>(lines, "label", Syntax::Integer);
    OV_CHECKCONDITION(labels.size() == nr_class);
    c.label = labels;
  }
  // The calls must follow the file order. If the next line is probB, the first call puts it back
  // and yields no value, and the second call then takes it.
  c.prob_a = probabilityLine(lines, "probA", n2);
  c.prob_b = probabilityLine(lines, "probB", n2);
  if (classification) {
    // The counts split the support vectors by class: with total_sv 5, "nr_sv 2 3" passes and
    // "nr_sv 2 2" is refused.
    const std::vector<int> n_svs = listLine<int>(lines, "nr_sv", Syntax::Integer);
    OV_CHECKCONDITION(n_svs.size() == nr_class);
    // libsvm's prediction walks the support vectors class by class with these counts.
    OV_CHECKCONDITION(detail::countsAddUp(n_svs, c.l));
    c.n_sv = n_svs;
  }
  {
    const std::string& line = lines.next();
    // No fields are listed, so this matches the bare keyword. The enclosing block lets the name
    // rex be declared again for the support vector lines.
    const FieldPattern rex("SV", {});
    OV_CHECKCONDITION(regex_match(line, rex));
  }

  std::vector<std::string> cs;
  std::vector<std::pair<std::string, std::string>> pairs;
  const SupportVectorPattern rex(cs, pairs);
  // Each match refills cs and pairs with the fields of the current line. Coefficients are appended
  // vector by vector: with 3 classes, vector i supplies entries 2i and 2i + 1 of c.coefficients,
  // the transpose of the rows in sv_coef.
  for (int i = 0; i < c.l; ++i) {
    const std::string& line = lines.next();
    OV_CHECKCONDITION(regex_match(line, rex));
    // The condition's text names the rule.
    // clang-format off
    OV_CHECKCONDITION(cs.size() == nr_class-1);
    // clang-format on
    for (const std::string& coefficient : cs)
      c.coefficients.push_back(boost::lexical_cast<double>(coefficient));
    // All lists share c.nodes, so the start of this one is remembered to check its indices alone;
    // across lists the indices begin again from low values.
    const std::size_t first = c.nodes.size();
    for (const auto& [index, value] : pairs)
      c.nodes.push_back(
          svm_node{boost::lexical_cast<int>(index), boost::lexical_cast<double>(value)});
    // Indices are 1-based and strictly ascending: the dense form and libsvm's sparse products
    // rely on it.
    OV_CHECKCONDITION(detail::indicesAscend(c.nodes, first));
    // The terminator is added after the ascending check, since its index -1 would break the order.
    // It also separates this list from the next one in the shared vector.
    c.nodes.push_back(svm_node{-1, 0.0});
  }
  // The largest index is known only once all lists are read. For example, 1000 vectors with
  // largest index 20000 would need 20,000,000 dense values, above the limit of 2^24 = 16,777,216.
  OV_CHECKCONDITION(detail::denseFormFits(c.l, detail::largestIndex(c.nodes)));
  detail::install(c, model);
  return stream;
}

} // namespace ov::learning::libsvm300
