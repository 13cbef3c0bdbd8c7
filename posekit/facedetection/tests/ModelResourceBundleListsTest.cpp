/*
 * Checks how lists of resource bundles are found, filtered and turned into a coefficient string.
 * The first two tests point the process's bundle registry at a folder through a scoped guard and
 * pass the list found there to the two functions that read it. The last two build their lists by
 * hand, so they need no folder and can use orders and names of their own choosing.
 */
#include "posekit/facedetection/ModelResourceBundleLists.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/ResourceBundleRegistry.h"

#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

namespace model_resource_bundle_lists_test {

using ov::io::ResourceBundleInfo;
using ov::string::String;

// The registry's folder for one test, restored afterwards.
class BundleFolder
{
public:
  explicit BundleFolder(const QString& folder) { ov::io::setResourceBundleFolder(String(folder)); }
  // A copy's destructor would reset the folder while the first guard is still in use, so copying
  // is ruled out.
  BundleFolder(const BundleFolder&) = delete;
  BundleFolder& operator=(const BundleFolder&) = delete;
  ~BundleFolder() { ov::io::setResourceBundleFolder(String()); }
};

// The folder holds the three face search libraries (level 1 for the default and
// the infrared camera, level 0 for the infrared camera); only the level-0 one
// carries a description.
TEST(ModelResourceBundleLists, OverTheThreeLibraries)
{
  const BundleFolder folder(QStringLiteral(PK_TEST_BUNDLE_DIR));
  const auto bundles = ov::facesearch::findResourceBundles(String("facesearchv2"));
  // An assertion that ends the test, because the lines below index the list.
  ASSERT_EQ(bundles.size(), 3u);
  EXPECT_EQ(bundles[0].bundleName().toStdString(), "resource_facesearchv2_level0_ir");
  EXPECT_EQ(bundles[1].bundleName().toStdString(), "resource_facesearchv2_level1_cdefault");
  EXPECT_EQ(bundles[2].bundleName().toStdString(), "resource_facesearchv2_level1_ir");

  const auto level0 = ov::facesearch::level0ResourceBundles(bundles);
  ASSERT_EQ(level0.size(), 1u);
  EXPECT_EQ(level0[0].first, QStringLiteral("ir"));
  // The description comes through with its trailing newline, not trimmed.
  EXPECT_EQ(level0[0].second, QStringLiteral("Synthetic level-0 models\n"));

  struct Row
  {
    const char* variant;
    // "ir" matches a bundle at both levels, so two entries are joined by a semicolon in list
    // order, while "cdefault" matches one. "IR" and "i" match nothing: the variant is compared
    // whole and with its case.
    const char* text;
  } rows[] = {
      {"ir", "facesearchv2_level0=ir;facesearchv2_level1=ir"},
      {"cdefault", "facesearchv2_level1=cdefault"},
      {"IR", ""},
      {"i", ""},
      {"", ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.variant);
    EXPECT_EQ(ov::facesearch::resourceBundleCoefficientString(bundles, String(r.variant)),
              QString::fromUtf8(r.text));
  }
}

TEST(ModelResourceBundleLists, EmptyFolder)
{
  QTemporaryDir empty;
  ASSERT_TRUE(empty.isValid());
  // Declared after the temporary directory and so destroyed before it: the registry lets go of the
  // path before the directory is removed.
  const BundleFolder folder(empty.path());
  const auto bundles = ov::facesearch::findResourceBundles(String("facesearchv2"));
  EXPECT_TRUE(bundles.empty());
  EXPECT_TRUE(ov::facesearch::level0ResourceBundles(bundles).empty());
  EXPECT_TRUE(ov::facesearch::resourceBundleCoefficientString(bundles, String("ir")).isEmpty());
}

// The lists keep the order they are given, and a level-0 bundle of any library counts.
TEST(ModelResourceBundleLists, ListOrderIsKept)
{
  // Neither sorted by name nor grouped by level, so a function that sorted its input would fail
  // here.
  const std::vector<ResourceBundleInfo> bundles = {
      {String("resource_facesearchv2_level1_ir"), String()},
      {String("resource_other_level0_ir"), String("b")},
      {String("resource_facesearchv2_level0_ir"), String("a")},
      {String("resource_facesearchv2_level0_cdefault"), String()},
  };
  const auto level0 = ov::facesearch::level0ResourceBundles(bundles);
  ASSERT_EQ(level0.size(), 3u);
  EXPECT_EQ(level0[0], std::make_pair(QStringLiteral("ir"), QStringLiteral("b")));
  EXPECT_EQ(level0[1], std::make_pair(QStringLiteral("ir"), QStringLiteral("a")));
  // A level-0 bundle without a description is still listed, with an empty text.
  EXPECT_EQ(level0[2], std::make_pair(QStringLiteral("cdefault"), QString()));
  EXPECT_EQ(ov::facesearch::resourceBundleCoefficientString(bundles, String("ir")),
            QStringLiteral("facesearchv2_level1=ir;other_level0=ir;facesearchv2_level0=ir"));
}

TEST(ModelResourceBundleLists, NameThatDoesNotSplitFailsTheNameCheck)
{
  // The name has a library and a level but no variant after them. Both functions throw on it
  // instead of skipping the entry.
  const std::vector<ResourceBundleInfo> bundles = {
      {String("resource_facesearchv2_level0"), String()}};
  EXPECT_THROW(ov::facesearch::level0ResourceBundles(bundles),
               ov::debug::detail::CheckconditionException);
  EXPECT_THROW(ov::facesearch::resourceBundleCoefficientString(bundles, String("ir")),
               ov::debug::detail::CheckconditionException);
}

} // namespace model_resource_bundle_lists_test
