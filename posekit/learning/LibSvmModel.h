#pragma once
// The library's own layer around libsvm model records (libsvm's svm_model, the
// record layout of the installed libsvm): a compact binary form in a Qt data
// stream, a text form in the layout of libsvm's model files, a deep copy and
// exact comparisons. libsvm itself is only asked to predict and to free.
//
// Records made here are allocated zero-filled with the C allocator, every
// array in them too; all node lists lie in one block of l + T nodes (T = the
// nodes without terminators), list after list, each closed by index -1; the
// record's free_sv is 1, so libsvm's svm_free_and_destroy_model releases all
// of it, and a record that holds only some of its arrays (the others null) is
// released just as well. sv_indices stays null: it is neither streamed,
// compared nor copied.
//
// Binary form (big-endian; K = nr_class·(nr_class − 1)/2, the class pairs):
//   quint32 version (2 written; 1 and 2 read) | qint32 svm_type (0-4)
//   | qint32 kernel_type (0-3) | qint32 degree (polynomial) | double gamma
//   (polynomial, rbf, sigmoid) | double coef0 (polynomial, sigmoid)
//   | quint32 nr_class | quint32 l | K doubles rho
//   | version 2: quint32 count (0 or K) and the probA values, the same for probB
//   | unless one-class or regression: nr_class qint32 labels, nr_class quint32 counts
//   | quint8 index width w (8, 16, 32) | quint32 dense dimension D (0: sparse)
//   | l entries: nr_class − 1 doubles (the entry's coefficients), then D doubles
//     (dense) or a w-bit node count and the nodes as w-bit index and double value.
// The writer picks the narrowest w for the largest index M and stores dense
// (D = M) unless the sparse form, (T + l)·w/8 + 8·T bytes, is smaller than 8·M·l
// or there is no node at all (M = 0).
// Dense storage drops nodes whose value is 0.0 (or -0.0).
//
// Text form: the lines "svm_type", "kernel_type", "degree" (polynomial),
// "gamma" (polynomial, rbf, sigmoid), "coef0" (polynomial, sigmoid),
// "nr_class", "total_sv", "rho", "label" (classification), "probA" and
// "probB" (optional), "nr_sv" (classification), "SV", then one line per
// support vector: its coefficients, then index:value pairs, each item followed
// by a blank. Doubles are written with 17 significant digits; each line ends
// with std::endl. Files saved by libsvm itself read as they are.
//
// What a reader accepts besides the form: nr_class of at least 2; feature
// indices of at least 1, strictly ascending within each list; per-class counts
// that add up to l; at most 2^24 values in the dense form of the support
// vectors (l × the largest index). Every count is checked against what the
// stream can still deliver before anything is allocated for it. A binary
// reader refuses with ov::exception::LoadException ("ReadCorruptData" for a
// value it refuses, "ReadPastEnd" for data the stream cannot hold); a text
// reader with the check-condition exception naming the rule that failed.
//
// Reentrant; a record is used by one thread at a time.

#include <iosfwd>
#include <memory>

class QDataStream;
struct svm_model;
struct svm_node;
struct svm_parameter;

namespace ov::learning::libsvm300 {

/// Frees a record with libsvm's svm_free_and_destroy_model.
struct SvmModelDeleter
{
  void operator()(svm_model* model) const noexcept;
};
/// An owned record.
using SvmModelPtr = std::unique_ptr<svm_model, SvmModelDeleter>;

/// A new zero-filled record.
SvmModelPtr newSvmModel();

/// Equal node lists: the same indices and values (exact; NaN never equal) up to the common
/// terminator.
/// - throws the check-condition exception "(lhs+1)->index == -1 || (lhs+1)->index >
///   lhs->index" (or the same for rhs) for an index that does not ascend.
bool sparseSvmNodesEqual(const svm_node* lhs, const svm_node* rhs);
/// Equal training and kernel parameters, class weights included (doubles exact).
bool operator==(const svm_parameter& lhs, const svm_parameter& rhs);
/// Equal parameters, nr_class, l, support vectors, coefficients, rho, probA, probB, labels and
/// counts; free_sv is not compared. An array present on one side only is unequal (unless it
/// has no entries).
bool operator==(const svm_model& lhs, const svm_model& rhs);

/// A deep copy that shares only the training class weights with `model`.
/// - throws the check-condition exception "new_model->nr_class > 0".
SvmModelPtr cloneSvmModel(const svm_model& model);

/// Writes the binary form (version 2).
/// - throws ov::exception::SaveException for a stream error, Boost's numeric-conversion error
///   for a negative count or index or one too large for its field.
void save(QDataStream& stream, const svm_model& model);
/// Reads the binary form into `model`, which must hold no arrays (a new record); its fields are
/// set only when the whole record has been read.
/// - requires: "holdsNoArrays(model)".
void load(QDataStream& stream, svm_model& model);

/// Writes the text form.
/// - throws the check-condition exception "model.nr_class > 0".
std::ostream& operator<<(std::ostream& stream, const svm_model& model);
/// Reads the text form into `model`, which must hold no arrays (a new record); its fields are
/// set only when the whole record has been read. Nothing after the support vector lines is
/// read.
/// - requires: "holdsNoArrays(model)".
/// - throws Boost's lexical-conversion error for a value that does not convert.
std::istream& operator>>(std::istream& stream, svm_model& model);

} // namespace ov::learning::libsvm300
