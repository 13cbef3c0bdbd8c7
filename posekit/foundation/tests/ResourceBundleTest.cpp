/*
 * Follows a resource bundle from its name to the resources it makes visible. Names are first
 * split, composed and ordered as plain strings, with no library involved. The fixture then copies
 * small model libraries into a temporary folder, makes that folder the process-wide bundle folder,
 * and lets scoped objects load and release them. Loading is judged from outside: by the paths Qt's
 * resource system can open, by the process's module list and by the recorded log. Because the
 * bundle folder and the working directory are shared by the whole process, tests that change them
 * must put them back.
 */
#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/ResourceBundleInfo.h"
#include "posekit/foundation/ResourceBundleName.h"
#include "posekit/foundation/ResourceBundleRegistry.h"
#include "posekit/foundation/ResourceLibraryNaming.h"
#include "posekit/foundation/ScopedResourceBundle.h"
#include "posekit/foundation/tests/LogRecorder.h"
#include "platform/processinfo/ProcessInfo.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace resource_bundle_test {

using ov::io::ResourceBundleInfo;
using ov::io::ScopedResourceBundle;
using ov::string::String;

// A name splits only into exactly four pieces at "_", the first being "resource" in that case. An
// empty piece is accepted, so "resource__level1_ir" has an empty library, while
// "resource_face_search_level1_ir" gives five pieces and is refused.
TEST(ResourceBundleName, Split)
{
  struct Row
  {
    const char* name;
    bool splits;
    const char *library, *group, *variant;
  } rows[] = {
      {"resource_facesearchv2_level1_ir", true, "facesearchv2", "level1", "ir"},
      {"resource__level1_ir", true, "", "level1", "ir"},
      {"resource_face_search_level1_ir", false, "", "", ""},
      {"res_facesearchv2_level1_ir", false, "", "", ""},
      {"Resource_facesearchv2_level1_ir", false, "", "", ""},
      {"resource_facesearchv2_level1", false, "", "", ""},
      {"", false, "", "", ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Starting from marker values instead of empty strings lets the refused rows prove that the
    // outputs were left untouched.
    String library("L"), group("G"), variant("V");
    EXPECT_EQ(ov::io::splitResourceBundleName(String(r.name), library, group, variant), r.splits);
    if (r.splits) {
      EXPECT_EQ(library.toStdString(), r.library);
      EXPECT_EQ(group.toStdString(), r.group);
      EXPECT_EQ(variant.toStdString(), r.variant);
    } else {
      // Joining the three markers checks them at once: a write to one of them would change "LGV".
      EXPECT_EQ(library.toStdString() + group.toStdString() + variant.toStdString(), "LGV");
    }
  }
  // Composition is the inverse of the split: the three parts are joined behind "resource".
  EXPECT_EQ(ov::io::resourceBundleName(String("facesearchv2"), String("level0"), String("ir"))
                .toStdString(),
            "resource_facesearchv2_level0_ir");
}

// The configuration is a ";"-separated list of <library>_<group>=<variant> items. Blanks around
// keys and values are ignored and the variant is lower-cased, so " facesearchv2_level0=IR " gives
// "ir" for level0. A missing, empty or malformed item falls back to "default" unless a later item
// matches.
TEST(ResourceBundleName, VariantChosenByConfiguration)
{
  struct Row
  {
    const char* what;
    const char* configuration;
    const char* group;
    const char* variant;
  } rows[] = {
      {"matching item, lower-cased", " facesearchv2_level0=IR ; facesearchv2_level1=cdefault ",
       "level0", "ir"},
      {"no matching item", " facesearchv2_level0=IR ; facesearchv2_level1=cdefault ", "level2",
       "default"},
      {"empty variant", "facesearchv2_level0=  ", "level0", "default"},
      {"two '=' signs are skipped", "facesearchv2_level0=ir=x;facesearchv2_level0=cd", "level0",
       "cd"},
      {"first match wins", "facesearchv2_level0=one;facesearchv2_level0=two", "level0", "one"},
      {"key case matters", "FaceSearchV2_level0=ir", "level0", "default"},
      {"empty items dropped", ";;facesearchv2_level0=ir;;", "level0", "ir"},
      {"empty text", "", "level0", "default"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(ov::io::resourceBundleVariant(String(r.configuration), String("facesearchv2"),
                                            String(r.group))
                  .toStdString(),
              r.variant);
  }
}

// Constructing an info from a malformed name succeeds; the check happens when a part is asked for.
TEST(ResourceBundleInfo, PartsDescriptionAndOrder)
{
  const ResourceBundleInfo info(String("resource_facesearchv2_level1_ir"), String("IR models"));
  EXPECT_EQ(info.libraryName().toStdString(), "facesearchv2");
  EXPECT_EQ(info.groupName().toStdString(), "level1");
  EXPECT_EQ(info.variantName().toStdString(), "ir");
  EXPECT_EQ(info.description().toStdString(), "IR models");

  // "resource_a_b" has three pieces, one short of a full name.
  const ResourceBundleInfo bad(String("resource_a_b"), String());
  try {
    (void)bad.groupName();
    FAIL();
  } catch (const ov::debug::detail::CheckconditionException& e) {
    // The message quotes the source text of the checked condition, so renaming the variables in
    // that expression changes what this compares.
    EXPECT_NE(std::string(e.what()).find("Checkcondition failed: splitResourceBundleName( "
                                         "_bundle_name, library_name, resource_group, "
                                         "resource_variant)"),
              std::string::npos);
  }

  const ResourceBundleInfo a(String("resource_x_level0_ir"), String());
  const ResourceBundleInfo a_described(String("resource_x_level0_ir"), String("d"));
  const ResourceBundleInfo b(String("resource_x_level1_ir"), String());
  // The order compares names first and descriptions second: "" sorts before "d" for equal names,
  // but level0 with a description still sorts before level1 without one.
  EXPECT_TRUE(a < a_described);
  EXPECT_FALSE(a_described < a);
  EXPECT_TRUE(a_described < b);
  // Sorting needs a strict order, in which an element is never less than itself.
  EXPECT_FALSE(a < a);
}

TEST(ResourceBundleName, Concat3PutsTheFirstArgumentInTheMiddle)
{
  // The arguments are middle, prefix, suffix. Passing them in reading order would put the prefix
  // inside the file name.
  EXPECT_EQ(ov::string::concat3(String("resource_a_b_c"),
                                String(ov::io::kModelResourceLibraryPrefix),
                                String(ov::io::kModelResourceLibrarySuffix))
                .toStdString(),
            "libov_ks_resource_a_b_c_6.2.so");
}

// A folder of its own holding copies of the test model libraries.
class ResourceBundleFolder : public ::testing::Test
{
protected:
  // These names must match the files in PK_TEST_BUNDLE_DIR, from which install() copies them.
  static constexpr const char* kLevel0 = "libov_ks_resource_testlib_level0_ir_6.2.so";
  static constexpr const char* kLevel1 = "libov_ks_resource_testlib_level1_cdefault_6.2.so";
  // Exports registerResources only.
  static constexpr const char* kNoSymbols = "libov_ks_resource_testlib_level2_nosymbols_6.2.so";

  void SetUp() override
  {
    // Checked first, because without a valid temporary folder the rest of the setup has nothing to
    // point at.
    ASSERT_TRUE(_dir.isValid());
    ov::io::setResourceBundleFolder(String(_dir.path()));
  }
  // An empty string restores the default folder. Without this the setting would outlive the
  // fixture and name a folder that is about to be deleted.
  void TearDown() override { ov::io::setResourceBundleFolder(String()); }

  // Copies one test library into the given folder, or into the temporary one when none is given.
  // QFile::copy does not overwrite, so a file can be installed once per folder. A failed assertion
  // here leaves this function, not the calling test.
  void install(const char* file, const QString& folder = QString())
  {
    const QString target = folder.isEmpty() ? _dir.path() : folder;
    ASSERT_TRUE(QFile::copy(QStringLiteral(PK_TEST_BUNDLE_DIR "/") + QLatin1String(file),
                            QDir(target).filePath(QLatin1String(file))));
  }

  // Compares full paths as text, so a library of the same file name loaded from another folder
  // does not count.
  static bool loaded(const QString& path)
  {
    const auto modules = platform::processinfo::loadedModules();
    return std::find(modules.begin(), modules.end(), path.toStdString()) != modules.end();
  }

  // The path begins with ":/", Qt's resource system, so it exists only while the bundle's
  // resources are registered, whatever lies on disk.
  static bool visible(const char* bundle)
  {
    return QFile::exists(QStringLiteral(":/%1/model.txt").arg(QLatin1String(bundle)));
  }

  // Its destructor removes the folder with the copied libraries, after TearDown has reset the
  // bundle folder.
  QTemporaryDir _dir;
};

// A library is code that runs when it loads: it comes from an absolute folder, by
// default the one of the module holding the registry (here the test program).
TEST_F(ResourceBundleFolder, DefaultIsTheModuleFolderAndRelativeFoldersAreRefused)
{
  const std::string program = platform::processinfo::executablePath();
  const std::string program_folder = program.substr(0, program.rfind('/'));
  // SetUp has already chosen the temporary folder, so the default has to be restored before it can
  // be observed.
  ov::io::setResourceBundleFolder(String());
  EXPECT_EQ(ov::io::resourceBundleFolder().toStdString(), program_folder);

  // A known absolute folder is set first, so that the loop can show a refused call leaves the
  // previous value in place.
  ov::io::setResourceBundleFolder(String(_dir.path()));
  for (const char* relative : {".", "./bundles", "bundles", "../lib"}) {
    SCOPED_TRACE(relative);
    EXPECT_THROW(ov::io::setResourceBundleFolder(String(relative)),
                 ov::debug::detail::PreconditionException);
    EXPECT_EQ(ov::io::resourceBundleFolder().toStdString(), _dir.path().toStdString());
  }
}

TEST_F(ResourceBundleFolder, LibraryInTheWorkingFolderIsNotLoaded)
{
  ov::io::setResourceBundleFolder(String());
  QTemporaryDir working;
  ASSERT_TRUE(working.isValid());
  install(kLevel0, working.path());
  // The working directory belongs to the process. It is restored below so that later tests do not
  // run in a folder that has been removed.
  const QString previous = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(working.path()));
  {
    // The file exists in the working directory but not in the bundle folder, so visible resources
    // would mean the wrong place was searched. The scope ends the bundle before the directory is
    // switched back.
    const ScopedResourceBundle bundle{String(kLevel0)};
    EXPECT_FALSE(visible("resource_testlib_level0_ir"));
  }
  ASSERT_TRUE(QDir::setCurrent(previous));
  EXPECT_FALSE(loaded(working.filePath(QLatin1String(kLevel0))));
}

TEST_F(ResourceBundleFolder, NameWithAFolderIsNotLoaded)
{
  ASSERT_TRUE(QDir(_dir.path()).mkdir(QStringLiteral("sub")));
  // The library really exists in the subfolder, so a failure to load comes from the form of the
  // name and not from a missing file.
  install(kLevel0, _dir.filePath(QStringLiteral("sub")));
  const posekit::test::LogRecorder log(1);
  // The second name climbs out of the bundle folder and back in, reaching the same file through
  // "..".
  const std::string folder_name = QDir(_dir.path()).dirName().toStdString();
  for (const std::string& name :
       {std::string("sub/") + kLevel0, "../" + folder_name + "/sub/" + kLevel0}) {
    SCOPED_TRACE(name);
    const ScopedResourceBundle bundle{String(name)};
    EXPECT_FALSE(visible("resource_testlib_level0_ir"));
  }
  const auto messages = log.texts();
  // One message for each of the two names.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], std::string("Resource Bundle 'sub/") + kLevel0 +
                             "' is not a file name; it is not loaded");
}

// Users of the same file name share one entry. Releasing the first user changes nothing while the
// second remains; releasing the last unregisters the resources and unloads the library.
TEST_F(ResourceBundleFolder, ResourcesVisibleWhileAnyUserHoldsTheBundle)
{
  install(kLevel0);
  const QString path = _dir.filePath(QLatin1String(kLevel0));
  EXPECT_FALSE(visible("resource_testlib_level0_ir"));
  auto first = std::make_unique<ScopedResourceBundle>(String(kLevel0));
  EXPECT_TRUE(visible("resource_testlib_level0_ir"));
  EXPECT_TRUE(loaded(path));
  auto second = std::make_unique<ScopedResourceBundle>(String(kLevel0));
  first.reset();
  EXPECT_TRUE(visible("resource_testlib_level0_ir"));
  second.reset();
  EXPECT_FALSE(visible("resource_testlib_level0_ir"));
  EXPECT_FALSE(loaded(path));

  // A full release must not prevent a later load, so the bundle is taken again and its content
  // read, not merely looked up.
  const ScopedResourceBundle again{String(kLevel0)};
  QFile model(QStringLiteral(":/resource_testlib_level0_ir/model.txt"));
  ASSERT_TRUE(model.open(QIODevice::ReadOnly));
  EXPECT_EQ(model.readAll(), QByteArray("model entry\n"));
}

TEST_F(ResourceBundleFolder, FailedLoadIsNotRetriedWhileItsEntryLives)
{
  // The file is not installed yet, so this creates an entry whose load has failed.
  auto missing = std::make_unique<ScopedResourceBundle>(String(kLevel1));
  EXPECT_FALSE(visible("resource_testlib_level1_cdefault"));
  install(kLevel1);
  {
    // Joins the failed entry although the file is now present. The scope matters: this user would
    // also keep the entry alive and so block the fresh load below.
    const ScopedResourceBundle second{String(kLevel1)};
    EXPECT_FALSE(visible("resource_testlib_level1_cdefault"));
  }
  // The last user goes, and the failed entry with it; the next request loads anew.
  missing.reset();
  const ScopedResourceBundle fresh{String(kLevel1)};
  EXPECT_TRUE(visible("resource_testlib_level1_cdefault"));
}

TEST_F(ResourceBundleFolder, FileNamesDifferingInCaseAreSeparateEntries)
{
  install(kLevel1);
  // This name matches no installed file, so its entry fails. Were it shared with the exact name,
  // the second request would find the failed entry and load nothing.
  const ScopedResourceBundle upper(String("OV_KS_resource_testlib_level1_cdefault_6.2.so"));
  EXPECT_FALSE(visible("resource_testlib_level1_cdefault"));
  const ScopedResourceBundle exact{String(kLevel1)};
  EXPECT_TRUE(visible("resource_testlib_level1_cdefault"));
}

// The library can be loaded but lacks one of the two functions needed, so it is released again at
// once, even while the scoped object lives.
TEST_F(ResourceBundleFolder, LibraryWithoutBothExportsIsUnloadedWithAWarning)
{
  install(kNoSymbols);
  const posekit::test::LogRecorder log(1);
  {
    const ScopedResourceBundle bundle{String(kNoSymbols)};
    EXPECT_FALSE(visible("resource_testlib_level2_nosymbols"));
  }
  const std::string path = _dir.filePath(QLatin1String(kNoSymbols)).toStdString();
  EXPECT_FALSE(loaded(QString::fromStdString(path)));
  const auto entries = log.entries();
  ASSERT_EQ(entries.size(), 1u);
  // The warning gives the full path, unlike the refusal of a name with a folder, which repeats the
  // name as passed.
  EXPECT_EQ(entries[0].text, "Resource Bundle '" + path + "' is missing registration symbols");
  EXPECT_EQ(entries[0].level, 1);
  EXPECT_EQ(entries[0].function, "ov::io::ResourceBundle::ResourceBundle");

  // A library that merely fails to load is not reported at this level.
  const ScopedResourceBundle absent{String("libov_ks_resource_testlib_level9_none_6.2.so")};
  EXPECT_EQ(log.entries().size(), 1u);
}

TEST_F(ResourceBundleFolder, FolderChangeAffectsOnlyNewEntries)
{
  install(kLevel0);
  const ScopedResourceBundle held{String(kLevel0)};
  // The folder need not exist; being absolute is enough for the setting to be accepted.
  ov::io::setResourceBundleFolder(String("/nonexistent"));
  // Joins the entry already loaded from the old folder, since the file name is the same.
  const ScopedResourceBundle second{String(kLevel0)};
  EXPECT_TRUE(visible("resource_testlib_level0_ir"));
}

TEST_F(ResourceBundleFolder, FindResourceBundles)
{
  // Installed out of order, so that the sorted result cannot come from the order of creation.
  install(kLevel1);
  install(kLevel0);
  install(kNoSymbols);
  // Neither a folder matching the pattern nor another library's bundle is listed.
  ASSERT_TRUE(QDir(_dir.path()).mkdir(QStringLiteral("libov_ks_resource_testlib_dir_x_6.2.so")));
  ASSERT_TRUE(
      QFile::copy(QStringLiteral(PK_TEST_BUNDLE_DIR "/") + QLatin1String(kLevel0),
                  _dir.filePath(QStringLiteral("libov_ks_resource_otherlib_level0_ir_6.2.so"))));

  // Nor a stray file whose variant holds "_", which the folder's wildcard matches.
  const char* stray = "libov_ks_resource_testlib_level1_ir_old_6.2.so";
  ASSERT_TRUE(QFile::copy(QStringLiteral(PK_TEST_BUNDLE_DIR "/") + QLatin1String(kLevel0),
                          _dir.filePath(QLatin1String(stray))));

  const ov::io::ResourceLibraryNaming naming(String(ov::io::kModelResourceLibraryPrefix),
                                             String(ov::io::kModelResourceLibrarySuffix));
  const posekit::test::LogRecorder log(1);
  // With 1 the libraries are loaded to read their descriptions; with 0, further down, the names
  // alone are used.
  const auto found = naming.findResourceBundles(String("testlib"), 1);
  // One warning names the stray file (the library without its exports has its own).
  std::vector<std::string> skipped;
  // The log also holds the warning about missing registration symbols, so the messages are
  // filtered before counting.
  for (const auto& entry : log.entries())
    if (entry.text.find("skipped") != std::string::npos)
      skipped.push_back(entry.text);
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0], std::string("WARNING: skipped model resource library '") + stray +
                            "': its name is not a bundle name of the form "
                            "resource_<library>_<group>_<variant>");
  ASSERT_EQ(found.size(), 3u);
  // Every listed bundle's name accessors work.
  for (const auto& info : found)
    EXPECT_EQ(info.libraryName().toStdString(), "testlib");
  EXPECT_EQ(found[0].bundleName().toStdString(), "resource_testlib_level0_ir");
  // The description keeps its final line break; the text is not trimmed.
  EXPECT_EQ(found[0].description().toStdString(), "Infrared level 0 test models\n");
  EXPECT_EQ(found[1].bundleName().toStdString(), "resource_testlib_level1_cdefault");
  EXPECT_TRUE(found[1].description().isEmpty());
  // Still listed although it cannot be used: membership rests on the file name, and a failed load
  // just leaves the description empty.
  EXPECT_EQ(found[2].bundleName().toStdString(), "resource_testlib_level2_nosymbols");
  // The libraries were released again.
  EXPECT_FALSE(visible("resource_testlib_level0_ir"));

  const auto names_only = naming.findResourceBundles(String("testlib"), 0);
  ASSERT_EQ(names_only.size(), 3u);
  // The same bundle had a description above, so the empty one here shows that its library was not
  // consulted.
  EXPECT_TRUE(names_only[0].description().isEmpty());

  EXPECT_TRUE(naming.findResourceBundles(String("nolib"), 1).empty());
}

} // namespace resource_bundle_test
