/*
 * Checks the text form of libsvm models in both directions: hand-built records are written with
 * operator<< and compared with exact text, and texts are read with operator>> into a record from
 * newSvmModel. Accepted texts go through read(); refused ones mostly go through refusal(), which
 * matches the failed condition as text and requires the record to stay empty. Many cases extend
 * kHead, a valid start of a two-class model, so the line appended to it decides which check fails.
 * The last test compares the reader with files saved by libsvm itself, down to the decision values
 * of the models.
 */
#include "posekit/learning/LibSvmModel.h"

#include "posekit/learning/tests/SvmTesting.h"

#include <boost/lexical_cast.hpp>

#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace lib_svm_text_test {

namespace libsvm = ov::learning::libsvm300;
using libsvm::operator==;
using libsvm::operator<<;
using libsvm::operator>>;
using namespace ov::learning::test;

std::string written(const svm_model& model)
{
  std::ostringstream out;
  out << model;
  return out.str();
}

// Nothing is caught here, so a text the reader refuses ends the calling test with the reader's
// exception.
libsvm::SvmModelPtr read(const std::string& text)
{
  std::istringstream in(text);
  libsvm::SvmModelPtr model = libsvm::newSvmModel();
  in >> *model;
  return model;
}

// The check condition a text fails, checking that the record stays empty.
std::string refusal(const std::string& text)
{
  std::istringstream in(text);
  libsvm::SvmModelPtr model = libsvm::newSvmModel();
  const std::string message = checkconditionOf([&] { in >> *model; });
  // Holds even for a text that fails at its last support vector: by then "nr_class 2" has been
  // parsed, yet the record must show 0, so the reader may not fill it piece by piece.
  EXPECT_EQ(model->SV, nullptr);
  EXPECT_EQ(model->nr_class, 0);
  return message;
}

// The first line is 15 characters long with its newline; LineForms cuts it off by that length, so
// a change to it must be made there too.
const std::string kHead = "svm_type c_svc\nkernel_type linear\nnr_class 2\ntotal_sv 2\n";
// Completes kHead consistently: two classes need one rho, two labels and two counts, the counts
// add up to total_sv 2, and each vector has nr_class-1 = 1 coefficient before its index:value
// pairs.
const std::string kTail = "rho 0.5\nlabel 1 -1\nnr_sv 1 1\nSV\n1 1:2 \n-1 3:4 \n";

TEST(LibSvmText, PolynomialRecordLineByLine)
{
  HandRecord r(NU_SVC, POLY);
  r.param.degree = 3;
  r.param.gamma = 0.1;
  r.param.coef0 = -1;
  r.rho = {0.5};
  r.prob_a = std::vector<double>{1e-20};
  r.prob_b = std::vector<double>{2};
  r.label = std::vector<int>{-1, 1};
  r.n_sv = std::vector<int>{1, 1};
  r.add({0.25}, {{1, 1.0 / 3.0}, {12, -2}}).add({-0.25}, {});
  const std::string text = written(r.model());
  // Doubles appear with up to 17 significant digits, hence 0.10000000000000001 for 0.1; that many
  // restore any double exactly, which lets the comparison after reading back use ==. Each pair is
  // followed by a space, so the vector lines end in one.
  EXPECT_EQ(text, "svm_type nu_svc\n"
                  "kernel_type polynomial\n"
                  "degree 3\n"
                  "gamma 0.10000000000000001\n"
                  "coef0 -1\n"
                  "nr_class 2\n"
                  "total_sv 2\n"
                  "rho 0.5\n"
                  "label -1 1\n"
                  "probA 9.9999999999999995e-21\n"
                  "probB 2\n"
                  "nr_sv 1 1\n"
                  "SV\n"
                  "0.25 1:0.33333333333333331 12:-2 \n"
                  "-0.25 \n");
  // The all-zero support vector (coefficients without pairs) reads back.
  EXPECT_TRUE(*read(text) == r.model());
}

TEST(LibSvmText, KernelParametersByKernel)
{
  struct Case
  {
    int kernel;
    const char* lines;
  };
  // Each fragment runs on into "nr_class", so a parameter line the kernel does not use would break
  // the match. For RBF, a "coef0 2" after gamma would make the search fail.
  const Case cases[] = {{LINEAR, "kernel_type linear\nnr_class"},
                        {RBF, "kernel_type rbf\ngamma 0.5\nnr_class"},
                        {SIGMOID, "kernel_type sigmoid\ngamma 0.5\ncoef0 2\nnr_class"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kernel);
    HandRecord r(EPSILON_SVR, c.kernel);
    // All three parameters are set whatever the kernel, so that the writer has something to leave
    // out.
    r.param.gamma = 0.5;
    r.param.coef0 = 2;
    r.param.degree = 7;
    r.add({1.5}, {{2, 1}});
    const std::string text = written(r.model());
    EXPECT_NE(text.find(c.lines), std::string::npos) << text;
    // A regression model has no class labels, so the line is left out altogether.
    EXPECT_EQ(text.find("label"), std::string::npos);
    const libsvm::SvmModelPtr back = read(text);
    // Parameters that were not written come back as 0, so the expected record is brought to that
    // state first. For RBF, gamma stays 0.5 while coef0 goes from 2 to 0 and degree from 7 to 0.
    r.param.gamma = c.kernel == LINEAR ? 0 : 0.5;
    r.param.coef0 = c.kernel == SIGMOID ? 2 : 0;
    r.param.degree = 0;
    EXPECT_TRUE(*back == r.model());
  }
}

TEST(LibSvmText, LineForms)
{
  // Names or digits, any case; trailing white space and a carriage return; tabs between items.
  const libsvm::SvmModelPtr r = read("svm_type C_SVC \r\nkernel_type 0\nnr_class\t2\ntotal_sv 2\n"
                                     "rho 0.5  \nlabel 1\t-1\r\nnr_sv 1 1\nSV \r\n"
                                     "1 1:2\n-1\t3:4e0 \n");
  EXPECT_EQ(r->param.svm_type, C_SVC);
  EXPECT_EQ(r->param.kernel_type, LINEAR);
  EXPECT_EQ(r->SV[1][0].index, 3);
  EXPECT_EQ(r->SV[1][0].value, 4);
  // Without probability lines the line after "label" is read as "nr_sv".
  EXPECT_EQ(r->probA, nullptr);
  EXPECT_EQ(r->probB, nullptr);
  EXPECT_EQ(r->nSV[0], 1);
  // Dropping the first 15 characters of kHead removes its svm_type line, which the numeric form
  // replaces.
  EXPECT_EQ(read("svm_type 0\n" + kHead.substr(15) + kTail)->param.svm_type, C_SVC);

  struct Case
  {
    std::string text;
    // Compared as text, spacing included, so rewording a check in the reader means changing these
    // strings as well.
    const char* condition;
  };
  // Keywords must match in case and start the line, although the type names after them may be in
  // any case. Numbers need a digit before the point. Two classes form 2*1/2 = 1 pair, so a second
  // rho or probA value is one too many. The last text announces two vectors and holds one, so the
  // line that fails is the missing second.
  const Case cases[] = {
      {"svm_type c_svc extra\n", "regex_match(line, match, rex)"},
      {" svm_type c_svc\n", "regex_match(line, match, rex)"},
      {"SVM_TYPE c_svc\n", "regex_match(line, match, rex)"},
      {kHead + "rho 0.5 0.25\n", "rhos.size() == n2"},
      {kHead + "rho\n", "regex_match(line, rex)"},
      {kHead + "rho .5\n", "regex_match(line, rex)"},
      {kHead + "rho nan\n", "regex_match(line, rex)"},
      {kHead + "rho 1\nlabel 1\n", "labels.size() == nr_class"},
      {kHead + "rho 1\nlabel 1 -1\nprobA 1 2\n", "probs.size() == n2"},
      {kHead + "rho 1\nlabel 1 -1\nprobA\n", "regex_match(line, rex)"},
      {kHead + "rho 1\nlabel 1 -1\nnr_sv 1\n", "n_svs.size() == nr_class"},
      {kHead + "rho 1\nlabel 1 -1\nnr_sv 1 1\nSV x\n", "regex_match(line, rex)"},
      {kHead + "rho 1\nlabel 1 -1\nnr_sv 1 1\nSV\n1 2 1:1\n", "cs.size() == nr_class-1"},
      {kHead + "rho 1\nlabel 1 -1\nnr_sv 1 1\nSV\n1:1\n", "regex_match(line, rex)"},
      {kHead + "rho 1\nlabel 1 -1\nnr_sv 1 1\nSV\n1 1:1 x\n", "regex_match(line, rex)"},
      {kHead + "rho 1\nlabel 1 -1\nnr_sv 1 1\nSV\n1 1:1\n", "regex_match(line, rex)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(refusal(c.text), checkconditionFailed(c.condition));
  }
  // A type word the type reader refuses fails its conversion.
  std::istringstream in("svm_type c_svr\n");
  // The line has the expected shape and fails only when its word is converted. That raises another
  // exception type than the reader's checks, so refusal() does not fit.
  libsvm::SvmModelPtr model = libsvm::newSvmModel();
  EXPECT_THROW(in >> *model, boost::bad_lexical_cast);
}

TEST(LibSvmText, RecordRules)
{
  const std::string body = "rho 1\nlabel 1 -1\nnr_sv 1 1\nSV\n";
  struct Case
  {
    std::string text;
    const char* condition;
  };
  // The first two texts stop right after the bad value, so these checks must run before the next
  // line is needed. Counts of 2 and 1 add up to 3, not to total_sv 2. Indices start at 1 and rise
  // strictly, which rules out 0, negative, descending and repeated ones. The last limit depends on
  // the vector count as well as the largest index: with two vectors, 8388609 is refused, and the
  // read below shows that 8388608 is accepted.
  const Case cases[] = {
      {"svm_type one_class\nkernel_type linear\nnr_class 1\n", "c.nr_class >= 2"},
      {"svm_type c_svc\nkernel_type linear\nnr_class 2\ntotal_sv -1\n", "c.l >= 0"},
      {kHead + "rho 1\nlabel 1 -1\nnr_sv 2 1\n", "detail::countsAddUp(n_svs, c.l)"},
      {kHead + body + "1 0:1\n-1 1:1\n", "detail::indicesAscend(c.nodes, first)"},
      {kHead + body + "1 -3:1\n-1 1:1\n", "detail::indicesAscend(c.nodes, first)"},
      {kHead + body + "1 2:1 1:1\n-1 1:1\n", "detail::indicesAscend(c.nodes, first)"},
      {kHead + body + "1 2:1 2:1\n-1 1:1\n", "detail::indicesAscend(c.nodes, first)"},
      {kHead + body + "1 8388609:1\n-1 1:1\n",
       "detail::denseFormFits(c.l, detail::largestIndex(c.nodes))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(refusal(c.text), checkconditionFailed(c.condition));
  }
  // Nothing after the support vectors is read.
  std::istringstream in(kHead + body + "1 8388608:1\n-1 1:1\nnext");
  libsvm::SvmModelPtr model = libsvm::newSvmModel();
  in >> *model;
  // The reader stops after total_sv = 2 vector lines instead of reading to the end, and leaves the
  // stream usable for whatever follows.
  std::string rest;
  in >> rest;
  EXPECT_EQ(rest, "next");
}

TEST(LibSvmText, LongLinesThatFailLateAreRefusedInOnePass)
{
  // Fuzz inputs on which the number patterns, with more than one way to split a number's
  // digits, searched for minutes before refusing the line.
  for (const char* name : {"libsvm-text-backtracking-1.txt", "libsvm-text-backtracking-2.txt"}) {
    SCOPED_TRACE(name);
    // Binary mode hands the bytes to the reader unchanged on every platform.
    std::ifstream file(std::string(PK_TEST_SOURCE_DIR) + "/data/" + name, std::ios::binary);
    // Stops at a missing file, because a read from an unopened stream could be refused too and
    // pass for the expected result.
    ASSERT_TRUE(file);
    libsvm::SvmModelPtr model = libsvm::newSvmModel();
    // No time is measured: a pattern that searches too long again shows up as a test that does not
    // finish. Which condition fails is left open.
    EXPECT_THROW(file >> *model, ov::debug::detail::CheckconditionException);
  }
}

TEST(LibSvmText, ReadsWhatLibsvmSaves)
{
  // An SVR model trained with probabilities (libsvm writes probA only) and a classifier;
  // libsvm writes support vector values with 8 digits, so the copies decide alike, not
  // bit for bit.
  const auto points = syntheticPoints(40, 3);
  svm_parameter svr = trainingParameters(EPSILON_SVR, RBF);
  // Makes libsvm fit the probability parameter, without which the model would have no probA to
  // save.
  svr.probability = 1;
  std::vector<double> targets;
  for (const auto& p : points)
    targets.push_back(p[0] * 0.5 - p[2]);
  const TrainedModel regression(svr, points, targets);
  const TrainedModel classifier(trainingParameters(C_SVC, POLY), points,
                                circleTargets(points, 1.5));
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // Both models use the same path; the second save replaces the first file, whose stream was
  // closed at the end of its pass.
  for (const TrainedModel* trained : {&regression, &classifier}) {
    const std::string path = dir.filePath(QStringLiteral("model.txt")).toStdString();
    ASSERT_EQ(svm_save_model(path.c_str(), &trained->model()), 0);
    std::ifstream file(path);
    libsvm::SvmModelPtr model = libsvm::newSvmModel();
    file >> *model;
    EXPECT_EQ(model->l, trained->model().l);
    EXPECT_EQ(model->param.svm_type, trained->model().param.svm_type);
    // Compared exactly, unlike the decision values below, which depend on the rounded support
    // vectors.
    EXPECT_EQ(model->rho[0], trained->model().rho[0]);
    EXPECT_EQ(model->probA != nullptr, trained->model().probA != nullptr);
    EXPECT_EQ(model->probB, nullptr);
    for (const auto& p : syntheticPoints(5, 3, 7)) {
      const std::vector<svm_node> nodes = sparseNodes(p);
      // svm_predict_values writes one value per pair of classes, or a single one for regression,
      // so one double is enough here. A model with three classes would write three values and need
      // an array.
      double ours = 0.0;
      svm_predict_values(model.get(), nodes.data(), &ours);
      EXPECT_NEAR(ours, trained->decisionValue(p), 1e-6);
    }
  }
}

} // namespace lib_svm_text_test
