/*
 * Checks how a text file of mouth states becomes a list of mouth models. The file starts with the
 * number of coefficients and the number of states, followed by the coefficients of each state. The
 * fixture writes such files into a temporary folder, and the tests read them back through one
 * generator. Good files must give models on a common transform, and failed reads must leave the
 * output list empty.
 */
#include "posekit/facetrackers/MouthModelGenerator.h"

#include "support/DrawnLips.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/headmodel/MouthV2.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

namespace mouth_model_generator_test {

using FaceTrackerPack::MouthModelGenerator;
using HeadModelPack::MouthV2;
using ov::vector::dVector2;

class MouthModelGeneratorTest : public ::testing::Test
{
protected:
  // The counter gives each call a new file name, so the cases of one test do not overwrite each
  // other. The file is opened without text mode, which keeps the \r\n line ends as written.
  // Leaving the function closes it before the generator reads it.
  QString write(const std::string& text)
  {
    const QString path = dir.filePath(QStringLiteral("shapes%1.txt").arg(++files));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text.data(), static_cast<qint64>(text.size()));
    return path;
  }

  // State 40, for example, gets -0.2 + 0.4 = 0.2 and 0.1 - 0.12 = -0.02; the third coefficient is
  // the same throughout.
  static std::string statesText(int states)
  {
    std::string text = "3 " + std::to_string(states) + "\r\n";
    for (int j = 0; j < states; ++j)
      text += std::to_string(-0.2 + 0.01 * j) + " " + std::to_string(0.1 - 0.003 * j) + " 0.032968\r\n";
    return text;
  }

  QTemporaryDir dir;
  int files = 0;
  MouthModelGenerator generator{*posekit::test::syntheticMouthShapeModel(), 4};
};

// The transform comes from a reference mouth and not from each state's own shape, so it must be
// identical in all models. The test rebuilds that reference by hand and compares exactly. The
// number of coefficients is taken from the file header and may be smaller than the number of modes
// in the model.
TEST_F(MouthModelGeneratorTest, DefinitionGivesOneStatePerLineOnOneSharedTransform)
{
  std::vector<MouthV2> models;
  generator.computeModelsFromFileDefinition(write(statesText(78)), posekit::test::lipReferencePoints(), models);
  ASSERT_EQ(models.size(), 78u);
  EXPECT_EQ(generator.numCoefficients(), 3);
  EXPECT_EQ(models[0].coefficients(), (std::vector<double>{-0.2, 0.1, 0.032968}));

  // The reference mouth: -0.55 √0.04, 0, 0.3 √0.01, 0 on the model's first four modes.
  const auto& model = *posekit::test::syntheticMouthShapeModel();
  std::vector<dVector2> reference;
  model.computeShape(std::vector<double>{-0.55 * 0.2, 0.0, 0.3 * 0.1, 0.0}, reference);
  ov::matrix::dMatrix3x3 M;
  MouthV2::Surface surface;
  MouthV2::computeTransform_pca_2_hxy(reference, posekit::test::lipReferencePoints(), M, surface);
  for (const MouthV2& m : models) {
    EXPECT_EQ(m.pca_2_hxy(), M);
    EXPECT_EQ(m.surface().y0, surface.y0);
    EXPECT_EQ(m.hShape().size(), 14u);
    EXPECT_EQ(m.score(), std::numeric_limits<double>::max());
    EXPECT_EQ(m.hOffset(), dVector2(0.0, 0.0));
  }
  std::vector<dVector2> shape;
  model.computeShape(models[40].coefficients(), shape);
  EXPECT_EQ(models[40].pcaShape(), shape);
}

// Two kinds of damage are told apart: values that are missing or unreadable, and a header whose
// counts are out of range. In the second row the header promises 2 * 3 = 6 values but only five
// follow.
TEST_F(MouthModelGeneratorTest, DamagedDefinitionsFailAndLeaveNoStates)
{
  struct Case
  {
    const char* what;
    std::string text;
    const char* message;
  };
  const Case cases[] = {
      {"fewer lines than promised", "3 3\n0.1 0.2 0.3\n0.1 0.2 0.3\n", "End of file while reading container elements"},
      {"a short line at the end", "3 2\n0.1 0.2 0.3\n0.1 0.2\n", "End of file while reading container elements"},
      {"no header", "", "End of file while reading container elements"},
      {"a word that is no number", "3 2\n0.1 0.2 0.3\n0.1 lips 0.3\n",
       "Error reading value from file while reading container elements"},
      {"a header that is no number", "three 2\n", "Error reading value from file while reading container elements"},
      {"no states", "3 0\n", "Invalid mouth shapes file"},
      {"too many states", "3 1001\n", "Invalid mouth shapes file"},
      {"a negative state count", "3 -5\n", "Invalid mouth shapes file"},
      {"no coefficients", "0 5\n", "Invalid mouth shapes file"},
      {"more coefficients than bases", "5 1\n1 2 3 4 5\n", "Invalid mouth shapes file"},
  };
  for (const Case& c : cases) {
    // The list starts with three entries, so an empty list afterwards proves that old models were
    // cleared and no partial result was kept.
    std::vector<MouthV2> models(3);
    try {
      generator.computeModelsFromFileDefinition(write(c.text), posekit::test::lipReferencePoints(), models);
      ADD_FAILURE() << c.what << ": nothing thrown";
    } catch (const Debug::ProgramError& e) {
      EXPECT_EQ(e.title(), "LoadSaveError") << c.what;
      EXPECT_EQ(e.message(), c.message) << c.what;
    }
    EXPECT_TRUE(models.empty()) << c.what;
  }
  // A file that cannot be opened is reported under another title, with the path in the details and
  // not in the message.
  std::vector<MouthV2> models(2);
  try {
    generator.computeModelsFromFileDefinition(dir.filePath(QStringLiteral("absent.txt")), posekit::test::lipReferencePoints(), models);
    ADD_FAILURE() << "nothing thrown";
  } catch (const Debug::ProgramError& e) {
    EXPECT_EQ(e.title(), "IO::IOError");
    EXPECT_EQ(e.message(), "Unable to open file: ");
    EXPECT_EQ(e.details(), dir.filePath(QStringLiteral("absent.txt")).toStdString());
  }
  EXPECT_TRUE(models.empty());
}

// The file itself is well formed and needs only three coefficients. The failure comes from the
// reference mouth, which is defined on four modes.
TEST_F(MouthModelGeneratorTest, ModelOfFewerThanFourModesIsARangeError)
{
  const auto& full = *posekit::test::syntheticMouthShapeModel();
  const HeadModelPack::LinearShapeModel<dVector2> three(
      full.mean(), std::vector<std::vector<dVector2>>(full.bases().begin(), full.bases().begin() + 3));
  MouthModelGenerator small(three, 4);
  std::vector<MouthV2> models;
  EXPECT_THROW(small.computeModelsFromFileDefinition(write(statesText(2)), posekit::test::lipReferencePoints(), models),
               std::out_of_range);
  EXPECT_TRUE(models.empty());
}

} // namespace mouth_model_generator_test
