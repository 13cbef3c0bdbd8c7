/*
 * Checks the two SVM classifiers from file bytes to decision. A classifier stream is a version
 * word, a model type (0 for the kernel form, 1 for the compressed form) and the model; a file puts
 * a header in front, which must be consumed before operator>> runs. The classifiers apply the
 * model's transform themselves, so callers pass unscaled features. Small hand-made models give
 * exact values, and models trained by libsvm give the reference for the full path. A failed read
 * leaves the former model in use, or none if there was none.
 */
#include "posekit/learning/BinarySVMClassifier.h"
#include "posekit/learning/RegressionSVMClassifier.h"

#include "posekit/learning/ModelStreamHeader.h"
#include "posekit/learning/SVMModelOVCompressed.h"
#include "posekit/learning/tests/ModelStreamTesting.h"
#include "posekit/learning/tests/SvmTesting.h"

#include <gtest/gtest.h>

namespace svm_classifier_test {

using ov::learning::svm::BinarySVMClassifier;
using ov::learning::svm::ModelDataTransform;
using ov::learning::svm::RegressionSVMClassifier;
using ov::learning::svm::SVMModelOV;
using ov::learning::svm::SVMModelOVCompressed;
using namespace ov::learning::test;

// The classifier stream of a model: version 1, model type, the model's form.
QByteArray classifierBytes(quint32 model_type, const QByteArray& model)
{
  return ModelStreamWriter().u32(1).u32(model_type).bytes() + model;
}

// The header goes in front of the classifier stream and is not part of it: operator>> also reads
// the bare classifier bytes.
QByteArray withHeader(const QByteArray& classifier)
{
  return ModelStreamWriter().header(11).bytes() + classifier;
}

template <class Classifier> void readFile(const QByteArray& file, Classifier& classifier)
{
  QDataStream in(file);
  // Takes the header off the stream and sets the stream version for what follows, so it has to run
  // before the classifier is read.
  ov::learning::svm::detail::setSVMClassifierInputQDataStreamVersion(in);
  in >> classifier;
  // The whole file must be used up; bytes left over would mean that reader and writer disagree on
  // the layout.
  EXPECT_TRUE(in.atEnd());
}

// f(x) = x[0] − 2·x[1] − 0.25 after the transform (offsets 1, 0; factors 2, 1).
SVMModelOV linearModel()
{
  HandRecord r(C_SVC, LINEAR);
  r.rho = {0.25};
  r.label = std::vector<int>{1, -1};
  r.n_sv = std::vector<int>{1, 1};
  // The weights are the sum of coefficient times support vector: 1 * (1, 0) - 1 * (0, 2) = (1,
  // -2). rho is subtracted, which gives the -0.25.
  r.add({1}, {{1, 1}}).add({-1}, {{2, 2}});
  ModelDataTransform transform;
  // Offsets are subtracted first and the factors multiplied after: (3, 1) becomes ((3 - 1) * 2, (1
  // - 0) * 1) = (4, 1).
  transform.setTransform(vec({1, 0}), vec({2, 1}));
  return kernelModelOf(r.model(), transform);
}

// Both forms of one model must decide alike, and classify returns the sign of the value it stores
// in its second argument.
TEST(BinarySVMClassifier, ReadsEitherModelKind)
{
  const SVMModelOV kernel_model = linearModel();
  const SVMModelOVCompressed compressed(kernel_model);
  const QByteArray kernel_bytes = bytesOf([&](QDataStream& s) { kernel_model.outputToStream(s); });
  const QByteArray compressed_bytes =
      bytesOf([&](QDataStream& s) { compressed.outputToStream(s); });
  // Both words are big-endian: version 1, then model type 1 for the compressed form.
  ASSERT_EQ(classifierBytes(1, compressed_bytes).left(8).toHex(), "0000000100000001");
  for (const QByteArray& file :
       {classifierBytes(0, kernel_bytes), classifierBytes(1, compressed_bytes)}) {
    BinarySVMClassifier classifier;
    readFile(withHeader(file), classifier);
    // The transform applies to a copy: (3, 1) becomes (4, 1), f = 4 − 2 − 0.25.
    const Vector x = vec({3, 1});
    double value = 0.0;
    EXPECT_TRUE(classifier.classify(x, value));
    EXPECT_EQ(value, 1.75);
    EXPECT_EQ(x, vec({3, 1}));
  }
  // The auto-initialisation trigger's form: no header, the stream's default version.
  BinarySVMClassifier headerless;
  QDataStream in(classifierBytes(1, compressed_bytes));
  in >> headerless;
  double value = 0.0;
  // (1, 1) is transformed to (0, 1), so f = 0 - 2 - 0.25 = -2.25 and the decision is negative.
  EXPECT_FALSE(headerless.classify(vec({1, 1}), value));
  EXPECT_EQ(value, -2.25);
}

// Covers a classifier without a model and one that already has a working model. Using the first is
// a precondition failure, before and after a failed read alike.
TEST(BinarySVMClassifier, FailedReadsKeepThePreviousModel)
{
  const SVMModelOVCompressed compressed(linearModel());
  const QByteArray model = bytesOf([&](QDataStream& s) { compressed.outputToStream(s); });
  BinarySVMClassifier fresh;
  double value = 0.0;
  EXPECT_EQ(preconditionOf([&] {
              fresh.classify(vec({1, 1}), value);
            }),
            preconditionFailed("_impl->svm_model"));
  // Cutting off the last four bytes leaves a stream that starts well and breaks inside the model,
  // so a partly read model must not be installed.
  QDataStream truncated(classifierBytes(1, model.left(model.size() - 4)));
  EXPECT_EQ(loadFailureOf([&] { truncated >> fresh; }).message, loadFailedMessage("ReadPastEnd"));
  EXPECT_EQ(preconditionOf([&] {
              fresh.classify(vec({1, 1}), value);
            }),
            preconditionFailed("_impl->svm_model"));

  BinarySVMClassifier used;
  QDataStream good(classifierBytes(1, model));
  good >> used;
  // Two unknown model types, an unknown classifier version and a model cut after 30 bytes. They
  // are read in turn into the same object, so it must survive several failures in a row.
  for (const QByteArray& bad :
       {classifierBytes(2, model), classifierBytes(0xffffffffu, model),
        ModelStreamWriter().u32(2).u32(1).bytes() + model, classifierBytes(1, model.left(30))}) {
    // A new stream for each input, since a QDataStream keeps its error status once a read has
    // failed.
    QDataStream in(bad);
    EXPECT_NO_THROW(loadFailureOf([&] { in >> used; }));
    EXPECT_TRUE(used.classify(vec({3, 1}), value));
    EXPECT_EQ(value, 1.75);
  }
  QDataStream type2(classifierBytes(2, model));
  EXPECT_EQ(loadFailureOf([&] { type2 >> used; }).message, loadFailedMessage("ReadCorruptData"));
}

// The model is f(x) = 2 * x - 1 after the transform (x - 1) * 3, so x = 2 becomes 3 and the
// prediction is 5. The input vector itself stays unchanged.
TEST(RegressionSVMClassifier, PredictsTheFunctionValue)
{
  HandRecord r(EPSILON_SVR, LINEAR);
  r.rho = {1};
  r.add({2}, {{1, 1}});
  ModelDataTransform transform;
  transform.setTransform(vec({1}), vec({3}));
  const QByteArray model = kernelModelBytes(r.model(), transform);
  RegressionSVMClassifier regression;
  EXPECT_EQ(preconditionOf([&] { regression.predict(vec({1})); }),
            preconditionFailed("_impl->svm_model"));
  readFile(withHeader(classifierBytes(0, model)), regression);
  const Vector x = vec({2});
  EXPECT_EQ(regression.predict(x), 2 * 3 - 1);
  EXPECT_EQ(x, vec({2}));

  // Regression takes model type 0 but not type 1, which the binary classifier accepts. The refusal
  // leaves the model in place, as the repeated prediction of 5 shows.
  QDataStream compressed_type(classifierBytes(1, model));
  EXPECT_EQ(loadFailureOf([&] { compressed_type >> regression; }).message,
            loadFailedMessage("ReadCorruptData"));
  EXPECT_EQ(regression.predict(x), 5);
}

// Models trained by libsvm, written through our writers as classifier files with a header,
// read back, decide and predict as libsvm does; the linear and quadratic ones compressed
// decide alike.
TEST(SVMClassifiers, TrainedModelsEndToEnd)
{
  const auto points = syntheticPoints(80, 5, 3);
  const auto probes = syntheticPoints(25, 5, 11);
  // Features are scaled by the model's transform; libsvm sees the scaled ones.
  ModelDataTransform transform;
  transform.setTransform(vec({0.5, -0.5, 0, 1, 0}), vec({1, 2, 0.5, 1, 1}));
  // Works on a copy and returns the features as libsvm gets them. Its five elements must match the
  // five offsets and factors above.
  auto scaled = [&](const std::vector<double>& p) {
    Vector x = vec(p);
    transform.transformInputData(x);
    return std::vector<double>(x.begin(), x.end());
  };
  std::vector<std::vector<double>> training;
  // libsvm knows nothing of the transform, so it is trained on scaled points. Passing scaled
  // points to our classifiers as well would apply the transform twice.
  for (const auto& p : points)
    training.push_back(scaled(p));

  struct Case
  {
    const char* what;
    int kernel;
    // Linear and polynomial kernels can be expanded into a fixed set of coefficients over the
    // features, so their support vectors can be folded together. The RBF kernel has no such finite
    // form.
    bool compressible;
  };
  for (const Case& c :
       {Case{"linear", LINEAR, true}, Case{"quadratic", POLY, true}, Case{"rbf", RBF, false}}) {
    SCOPED_TRACE(c.what);
    svm_parameter param = trainingParameters(C_SVC, c.kernel);
    // Set for the three kernels alike; the linear kernel of libsvm does not use gamma.
    param.gamma = 0.3;
    const TrainedModel trained(param, training,
                               c.kernel == LINEAR ? linearTargets(training, {1, 1, -1, 0.5, 2}, 0)
                                                  : circleTargets(training, 2.0));
    const QByteArray model = kernelModelBytes(trained.model(), transform);
    BinarySVMClassifier classifier;
    readFile(withHeader(classifierBytes(0, model)), classifier);
    BinarySVMClassifier compressed;
    if (c.compressible) {
      // Compresses the model read back from the bytes, not the trained one, so the compressed
      // classifier depends on the stream form too.
      QDataStream in(model);
      SVMModelOV kernel_model;
      kernel_model.inputFromStream(in);
      const QByteArray compressed_model =
          bytesOf([&](QDataStream& s) { kernel_model.compress()->outputToStream(s); });
      readFile(withHeader(classifierBytes(1, compressed_model)), compressed);
    }
    for (const auto& p : probes) {
      // The reference gets the scaled probe and the classifiers below get the raw one; the values
      // agree if the stored transform matches the one used in training.
      const double expected = trained.decisionValue(scaled(p));
      double value = 0.0;
      const bool positive = classifier.classify(vec(p), value);
      expectSameDecision(expected, value);
      // svm_predict returns a class label, so its sign is compared with the boolean decision.
      EXPECT_EQ(positive, svm_predict(&trained.model(), sparseNodes(scaled(p)).data()) > 0);
      if (c.compressible) {
        double compressed_value = 0.0;
        EXPECT_EQ(compressed.classify(vec(p), compressed_value), positive);
        expectSameDecision(expected, compressed_value);
      }
    }
  }

  std::vector<double> targets;
  // The points are already scaled here, so the regression target is a function of the features
  // libsvm sees: the first one minus half the square of the fourth.
  for (const auto& p : training)
    targets.push_back(p[0] - 0.5 * p[3] * p[3]);
  const TrainedModel svr(trainingParameters(EPSILON_SVR, RBF), training, targets);
  RegressionSVMClassifier regression;
  readFile(withHeader(classifierBytes(0, kernelModelBytes(svr.model(), transform))), regression);
  for (const auto& p : probes)
    expectSameDecision(svr.decisionValue(scaled(p)), regression.predict(vec(p)));
}

} // namespace svm_classifier_test
