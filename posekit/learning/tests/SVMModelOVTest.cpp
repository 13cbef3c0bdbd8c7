/*
 * Checks the kernel form of the classifier, which sums alpha times kernel value over the support
 * vectors and subtracts rho. Records written by hand, or trained with libsvm, are serialised and
 * read back into a model, whose values are compared with hand-worked numbers or with libsvm's own
 * prediction. Reading also converts the record into the internal form that evaluation uses, so
 * several tests are about what is refused at reading and what only at evaluation. A failed read
 * must leave the model as it was.
 */
#include "posekit/learning/SVMModelOV.h"

#include "posekit/foundation/TaggedException.h"
#include "posekit/learning/SVMModelOVCompressed.h"
#include "posekit/learning/tests/ModelStreamTesting.h"
#include "posekit/learning/tests/SvmTesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace svm_model_ov_test {

using ov::learning::svm::ModelDataTransform;
using ov::learning::svm::SVMModelOV;
using namespace ov::learning::test;

// Quotes the condition in classify character for character, as the failure message contains its
// source text. Both have to change together.
const char* const kRegressionRefused =
    "_model_lib_svm._model->param.svm_type != algorithm::EPSILON_SVR && "
    "_model_lib_svm._model->param.svm_type != algorithm::NU_SVR";

TEST(SVMModelOV, EmptyModel)
{
  const SVMModelOV empty;
  EXPECT_FALSE(empty.modelAvailable());
  EXPECT_FALSE(empty.hasInternalRepresentation());
  // Two states are checked separately: kernelType() needs the libsvm record, while evaluation
  // needs the internal form made from it.
  EXPECT_EQ(preconditionOf([&] { empty.kernelType(); }), preconditionFailed("modelAvailable()"));
  EXPECT_EQ(preconditionOf([&] { empty.classify(vec({1})); }),
            preconditionFailed("_has_internal_representation"));
  EXPECT_EQ(preconditionOf([&] { empty.predictFunctionValue(vec({1})); }),
            preconditionFailed("_has_internal_representation"));
  SVMModelOV converted;
  EXPECT_EQ(preconditionOf([&] { converted.convertExternal2InternalModel(); }),
            preconditionFailed("modelAvailable()"));
}

TEST(SVMModelOV, SignFollowsTheFirstLabel)
{
  // f(x) = x[0] − 0.5; the first label is -1, so a positive value is the negative class.
  HandRecord r(C_SVC, LINEAR);
  r.rho = {0.5};
  r.label = std::vector<int>{-1, 1};
  r.n_sv = std::vector<int>{1, 0};
  r.add({1}, {{1, 1}});
  const SVMModelOV model = kernelModelOf(r.model());
  double value = 0.0;
  // The reported value stays f(x) = 2 − 0.5 = 1.5 whatever the label order; the order affects just
  // the returned class.
  EXPECT_FALSE(model.classify(vec({2}), value));
  EXPECT_EQ(value, 1.5);
  EXPECT_TRUE(model.classify(vec({0}), value));
  EXPECT_EQ(value, -0.5);
  EXPECT_FALSE(model.classify(vec({0.5}), value)) << "0 is never positive";
  // Comparisons with NaN are false, so the answer is negative for this label order too.
  EXPECT_FALSE(model.classify(vec({std::nan("")}), value));

  r.label = std::vector<int>{1, -1};
  const SVMModelOV flipped = kernelModelOf(r.model());
  EXPECT_TRUE(flipped.classify(vec({2}), value));
  EXPECT_EQ(value, 1.5);
}

TEST(SVMModelOV, LabelsOtherThanPlusAndMinusOneAreRefused)
{
  HandRecord r(C_SVC, LINEAR);
  r.label = std::vector<int>{2, 1};
  r.n_sv = std::vector<int>{1, 0};
  r.add({1}, {{1, 1}});
  // The bytes are read by hand because the failure has to come from inputFromStream itself, with
  // the target model still at hand for the check afterwards.
  QDataStream in(kernelModelBytes(r.model()));
  SVMModelOV model;
  EXPECT_EQ(
      messageOf<ov::exception::detail::Exception<SVMModelOV>>([&] { model.inputFromStream(in); }),
      "An internal error has occured: Class labels unsupported by SVM framework.");
  EXPECT_TRUE(model == SVMModelOV()) << "a failed conversion installs nothing";

  // One-class and regression records have no labels to check.
  HandRecord one(ONE_CLASS, LINEAR);
  one.add({1}, {{1, 1}});
  const SVMModelOV one_class = kernelModelOf(one.model());
  // Without labels there is no order to take into account, and a positive value means true.
  EXPECT_TRUE(one_class.classify(vec({1})));
  EXPECT_FALSE(one_class.classify(vec({-1})));
}

TEST(SVMModelOV, RegressionValue)
{
  // Two rbf support vectors: f(x) = 2·exp(−0.5·‖x − (1, 0)‖²) − 1·exp(−0.5·‖x − (0, 3)‖²) − 0.25.
  HandRecord r(EPSILON_SVR, RBF);
  r.param.gamma = 0.5;
  r.rho = {0.25};
  r.add({2}, {{1, 1}}).add({-1}, {{2, 3}});
  const SVMModelOV model = kernelModelOf(r.model());
  // The squared distances of (2, 1) are 1 + 1 from (1, 0) and 4 + 4 from (0, 3), so the value is
  // 2·e⁻¹ − e⁻⁴ − 0.25, about 0.467.
  const double expected = 2 * std::exp(-0.5 * (1 + 1)) - std::exp(-0.5 * (4 + 4)) - 0.25;
  EXPECT_NEAR(model.predictFunctionValue(vec({2, 1})), expected, 1e-15);
  EXPECT_EQ(preconditionOf([&] {
              model.classify(vec({2, 1}));
            }),
            preconditionFailed(kRegressionRefused));
  // The record was given no counts per class, and the model reports an empty list instead of
  // zeros.
  EXPECT_TRUE(model.numberOfSupportVectors().empty());
}

TEST(SVMModelOV, DimensionIsTheLargestIndex)
{
  HandRecord r(C_SVC, POLY);
  r.param.degree = 2;
  r.param.gamma = 1;
  r.label = std::vector<int>{1, -1};
  r.n_sv = std::vector<int>{1, 1};
  // The longest index comes first and the shorter vector second, so taking the dimension from the
  // last vector would give 3, not 40.
  r.add({1}, {{40, 1}}).add({-1}, {{3, 1}});
  const SVMModelOV model = kernelModelOf(r.model());
  EXPECT_EQ(model.supportVectorMatrix().dataDimension(), 40u);
  Vector x(40);
  x.fill(0.0);
  x[39] = 2;
  // The first kernel value is (1·2)² = 4. The second vector sees x[2] = 0 and adds nothing.
  EXPECT_EQ(model.decisionValue(x), 4.0);
  EXPECT_EQ(preconditionOf([&] { model.decisionValue(Vector(39)); }),
            preconditionFailed("v.size() == dataDimension()"));

  HandRecord empty(C_SVC, RBF);
  empty.label = std::vector<int>{1, -1};
  empty.n_sv = std::vector<int>{1, 1};
  empty.add({1}, {}).add({-1}, {});
  const SVMModelOV all_empty = kernelModelOf(empty.model());
  // With no index in either vector the dimension is 1, not 0, so an input of one element is still
  // accepted.
  EXPECT_EQ(all_empty.supportVectorMatrix().dataDimension(), 1u);
  // Both rbf kernels are exp(0) = 1, and the alphas 1 and −1 cancel.
  EXPECT_EQ(all_empty.decisionValue(vec({0})), 0.0);
}

TEST(SVMModelOV, PolynomialPowersAndUnevaluatedKernels)
{
  // K = (gamma·s·x + coef0)^degree by squaring; a negative degree gives the reciprocal.
  for (const int degree : {0, 1, 3, 4, -2}) {
    SCOPED_TRACE(degree);
    HandRecord r(C_SVC, POLY);
    r.param.degree = degree;
    r.param.gamma = 0.5;
    r.param.coef0 = 1;
    r.rho = {0.125};
    r.label = std::vector<int>{1, -1};
    r.n_sv = std::vector<int>{1, 0};
    r.add({3}, {{1, 2}});
    const SVMModelOV model = kernelModelOf(r.model());
    // The base is 0.5·2·1.5 + 1 = 2.5. Degree 0 gives 3 − 0.125 = 2.875 and degree −2 gives 3/6.25
    // − 0.125 = 0.355. Repeated squaring and std::pow may round differently, hence the comparison
    // within a few units in the last place.
    EXPECT_DOUBLE_EQ(model.decisionValue(vec({1.5})), 3 * std::pow(0.5 * 3 + 1, degree) - 0.125);
  }
  HandRecord sigmoid(C_SVC, SIGMOID);
  sigmoid.label = std::vector<int>{1, -1};
  sigmoid.n_sv = std::vector<int>{1, 0};
  sigmoid.add({1}, {{1, 1}});
  // Loading a sigmoid model succeeds; the kernel is refused when a value is asked for.
  const SVMModelOV model = kernelModelOf(sigmoid.model());
  EXPECT_EQ(checkconditionOf([&] { model.decisionValue(vec({1})); }),
            checkconditionFailed("false && \"Invalid SVM kernel type\""));
}

// The record with its labels in the other order: libsvm puts +1 first whenever the labels are
// +1 and -1, so the other order exists only in records that were written so. The support
// vectors stay in place: a two-class decision value sums over all of them alike.
ov::learning::libsvm300::SvmModelPtr withLabelsSwapped(const svm_model& trained)
{
  ov::learning::libsvm300::SvmModelPtr r = ov::learning::libsvm300::cloneSvmModel(trained);
  std::swap(r->label[0], r->label[1]);
  std::swap(r->nSV[0], r->nSV[1]);
  // Negating the coefficients and rho turns f into −f, which makes up for the swapped labels: 1.5
  // with first label 1 becomes −1.5 with first label -1, and both mean class +1. This holds for
  // two classes, where one coefficient row and one rho make up the whole function.
  for (int i = 0; i < r->l; ++i)
    r->sv_coef[0][i] = -r->sv_coef[0][i];
  r->rho[0] = -r->rho[0];
  return r;
}

double libsvmDecision(const svm_model& model, const std::vector<double>& x)
{
  double value = 0.0;
  // libsvm writes one value per pair of classes, so a single double is enough for the two-class
  // records used here and too small for more classes.
  svm_predict_values(&model, sparseNodes(x).data(), &value);
  return value;
}

TEST(SVMModelOV, DecidesAsLibsvmOnTrainedModels)
{
  const auto points = syntheticPoints(60, 4);
  const auto probes = syntheticPoints(20, 4, 99);
  struct Case
  {
    const char* what;
    int kernel;
    int degree;
    double coef0;
    std::vector<double> targets;
  };
  const Case cases[] = {
      {"linear", LINEAR, 0, 0, linearTargets(points, {1, -2, 0.5, 1}, 0.25)},
      {"quadratic", POLY, 2, 0, circleTargets(points, 1.6)},
      {"cubic with offset", POLY, 3, 1, circleTargets(points, 1.6)},
      {"rbf", RBF, 0, 0, circleTargets(points, 1.6)},
  };
  for (const Case& c : cases) {
    for (const bool flip : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (flip ? ", first label -1" : ", first label 1"));
      svm_parameter param = trainingParameters(C_SVC, c.kernel);
      param.degree = c.degree;
      param.coef0 = c.coef0;
      param.gamma = 0.25;
      const TrainedModel trained(param, points, c.targets);
      // Both branches make an owned copy, so the trained model is left alone and the record has
      // one type in either case.
      const ov::learning::libsvm300::SvmModelPtr record =
          flip ? withLabelsSwapped(trained.model())
               : ov::learning::libsvm300::cloneSvmModel(trained.model());
      // Makes sure that the two passes really cover both label orders; otherwise the flipped pass
      // could succeed without testing anything new.
      ASSERT_EQ(record->label[0], flip ? -1 : 1);
      const SVMModelOV model = kernelModelOf(*record);
      for (const auto& p : probes) {
        const double expected = libsvmDecision(*record, p);
        double value = 0.0;
        const bool positive = model.classify(vec(p), value);
        expectSameDecision(expected, value);
        // Close to the boundary a rounding difference can change the sign, so the classes are
        // compared just where the value is clearly away from 0.
        if (std::fabs(expected) > 1e-9) {
          EXPECT_EQ(positive, svm_predict(record.get(), sparseNodes(p).data()) > 0);
        }
      }
    }
  }
}

TEST(SVMModelOV, StreamsCopiesAndFailedReads)
{
  HandRecord r(C_SVC, RBF);
  r.param.gamma = 0.5;
  r.label = std::vector<int>{1, -1};
  r.n_sv = std::vector<int>{1, 1};
  r.add({1}, {{1, 1}}).add({-1}, {{2, 1}});
  ModelDataTransform transform;
  transform.setTransform(vec({1, 1}), vec({2, 0.5}));
  const QByteArray bytes = kernelModelBytes(r.model(), transform);
  SVMModelOV model = kernelModelOf(r.model(), transform);
  // The bytes were made from the record, not from the model, so equality shows that reading and
  // writing lose nothing, the transform included.
  EXPECT_EQ(bytesOf([&](QDataStream& s) { model.outputToStream(s); }), bytes);
  const std::unique_ptr<ov::learning::svm::SVMModel> copy = model.clone();
  EXPECT_TRUE(*copy == model);
  std::stringstream text;
  model.outputToStream(text);
  // The transform comes before the SVM fields, with the offsets ahead of the factors.
  const std::string head = "input_data_offsets 1 1\ninput_data_factors 2 0.5\n"
                           "svm_type c_svc\nkernel_type rbf\n";
  EXPECT_EQ(text.str().substr(0, head.size()), head);
  SVMModelOV from_text;
  from_text.inputFromStream(text);
  EXPECT_TRUE(from_text == model);

  // A failed read keeps the previous model whole and usable.
  const SVMModelOV before = model;
  // The last cut drops a single byte, so nearly everything has been read by the time the failure
  // occurs.
  for (const int cut : {5, 30, static_cast<int>(bytes.size()) - 1}) {
    SCOPED_TRACE(cut);
    QDataStream in(bytes.left(cut));
    EXPECT_EQ(loadFailureOf([&] { model.inputFromStream(in); }).message,
              loadFailedMessage("ReadPastEnd"));
    EXPECT_TRUE(model == before);
    // Equality alone might miss an internal form that no longer fits the record, so the old model
    // is also evaluated.
    EXPECT_NO_THROW(model.decisionValue(vec({1, 2})));
  }
  EXPECT_FALSE(model == ov::learning::svm::SVMModelOVCompressed()) << "another class";
}

} // namespace svm_model_ov_test
