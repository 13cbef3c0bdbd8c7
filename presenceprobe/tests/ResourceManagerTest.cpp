/*
 * Exercises CResourceManager on outside text tables and resource libraries that the tests build
 * for themselves. A ScopedResources object is given the bytes of a language table, or nothing, and
 * hands out the manager whose answers are then checked. The tests follow two independent choices:
 * the current language, which decides where texts come from, and the resource suffix, which
 * decides which module serves pictures and texts. Changes of either are announced through the
 * event loop, so the tests run processEvents before they count notifications.
 */
#include "presenceprobe/ResourceManager.h"
#include "presenceprobe/StringTable.h"

#include "support/ProbeTesting.h"

#include <QCoreApplication>
#include <QDialog>
#include <QGroupBox>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace resource_manager_test {

using namespace presenceprobe;
using namespace presenceprobe_testing;

// The order of preference is marker, British, Chinese, first in the table. The codes in the tables
// are decimal: 65535 is 0xFFFF, 2057 is 0x809, 2052 is 0x804, 1042 is 0x412 and 1041 is 0x411. In
// the first case Marked wins although both other preferred languages stand before it.
TEST(LanguageTable, TheDefaultIsTheFirstUnmarkedThenTheLastBritishThenTheLastChineseThenTheFirst)
{
  const struct
  {
    const char* what;
    QByteArray languages;
    const char* chosen;
  } cases[] = {
      {"0x804, 0x809, 0xFFFF: the default marker",
       language("Chinese", "2052") + language("British", "2057") + language("Marked", "65535"),
       "Marked"},
      {"-1 is the marker too", language("Chinese", "2052") + language("Minus", "-1"), "Minus"},
      // The default's code is then selected, which makes the last language of that code current.
      {"two markers", language("A", "65535") + language("B", "-1"), "B"},
      {"0x804 and 0x809: the British one",
       language("Chinese", "2052") + language("British", "2057"), "British"},
      {"the last of two British",
       language("GB1", "2057") + language("Chinese", "2052") + language("GB2", "2057"), "GB2"},
      {"the last of two Chinese", language("CN1", "2052") + language("CN2", "2052"), "CN2"},
      {"0x412 and 0x411: the first", language("Korean", "1042") + language("Japanese", "1041"),
       "Korean"},
  };
  // Every case gets a fresh manager, so the index read here is the one chosen on loading, not one
  // left by an earlier selection.
  for (const auto& c : cases) {
    ScopedResources resources(languageTable(c.languages));
    const int index = resources.manager().CurrentLanguageIndex();
    // Must stop the test on failure: with no current language the index is -1 and would reach
    // outside the list of names below.
    ASSERT_GE(index, 0) << c.what;
    EXPECT_EQ(resources.manager().GetLanguageNames()[index], QString::fromLatin1(c.chosen))
        << c.what;
  }
}

// 69636 is 0x11004, so only 0x1004 remains after the cut to sixteen bits. Marked is current at
// first because of its marker code, which makes the later change to Wide visible.
TEST(LanguageTable, CodesAreKeptToSixteenBits)
{
  ScopedResources resources(languageTable(language("Marked", "65535") + language("Wide", "69636")));
  EXPECT_EQ(resources.manager().CurrentLanguageCode(), std::uint16_t{0xFFFF});
  resources.manager().SelectLanguage(0x1004); // 69636 & 0xFFFF
  EXPECT_EQ(resources.manager().GetLanguageNames()[resources.manager().CurrentLanguageIndex()],
            QStringLiteral("Wide"));
}

// A refused table and an absent one end alike: no names, index -1, and texts from the built-in
// table. Codes must be decimal, so "0x809" counts as no number. The last case is well-formed XML
// padded with 1 << 20 spaces, which together with the language element exceeds 1 MiB, so its size
// alone is the reason for refusal.
TEST(LanguageTable, OutsideTextThatIsNoTableGivesNoLanguagesAndTheBuiltInTexts)
{
  const struct
  {
    const char* what;
    QByteArray bytes;
  } cases[] = {
      {"not XML", QByteArray("<resource><language name=\"x\" code=\"1\">")},
      {"another root", QByteArray("<resources>") + language("English", "2057") + "</resources>"},
      {"no language", languageTable(QByteArray("<lang name=\"x\" code=\"1\"/>"))},
      {"only codes that are not numbers",
       languageTable(language("A", "en") + language("B", "") + language("C", "0x809"))},
      {"empty", QByteArray("")},
      {"above 1 MiB", languageTable(language("English", "2057") + QByteArray(1 << 20, ' '))},
  };
  for (const auto& c : cases) {
    ScopedResources resources(c.bytes);
    EXPECT_TRUE(resources.manager().GetLanguageNames().isEmpty()) << c.what;
    EXPECT_EQ(resources.manager().CurrentLanguageIndex(), -1) << c.what;
    EXPECT_EQ(resources.manager().GetString(IDS_OK), QStringLiteral("确定")) << c.what;
  }
  {
    // Built without any bytes, which is the case of no outside text at all, as opposed to the
    // empty text above.
    ScopedResources missing;
    EXPECT_EQ(missing.manager().CurrentLanguageIndex(), -1);
    EXPECT_EQ(missing.manager().GetString(IDS_TRACKING_TIMEOUT),
              QStringLiteral(
                  "Head Tracking Timeout. please check your light environment and start again."));
  }
}

// One bad code costs only its own language. Blanks around the number are accepted, as in " 2057 ",
// but trailing characters are not, as in "2057x".
TEST(LanguageTable, LanguagesWithCodesThatAreNoNumbersAreSkippedAndTheOthersKept)
{
  ScopedResources resources(languageTable(language("Bad", "two") + language("English", " 2057 ") +
                                          language("Worse", "2057x")));
  EXPECT_EQ(resources.manager().GetLanguageNames(), QStringList{QStringLiteral("English")});
}

TEST(GetString, ACurrentLanguageAnswersFromItsOwnTableOnlyAndWithoutOneTheBuiltInTable)
{
  const QByteArray strings =
      "<string><item id=\"6026\" text=\"OK\"/><item id=\"x\" text=\"bad\"/>"
      "<item id=\"6025\" text=\"Done!\"/><item id=\"6026\" text=\"later\"/></string>";
  // English becomes current through its code 2057, the British default, so the first lookups read
  // its table. Bare has the code 1041, which is the 0x411 selected further down.
  ScopedResources resources(
      languageTable(language("English", "2057", strings.constData()) + language("Bare", "1041")));
  CResourceManager& manager = resources.manager();
  EXPECT_EQ(manager.GetString(IDS_OK), QStringLiteral("OK")); // the first item of the id
  EXPECT_EQ(manager.GetString(IDS_DONE), QStringLiteral("Done!"));
  // The language lacks 6027: the empty string, not the built-in text.
  EXPECT_EQ(manager.GetString(IDS_TRACKING_TIMEOUT), QString());
  // A language without a "string" element has no texts at all.
  manager.SelectLanguage(0x411);
  EXPECT_EQ(manager.GetString(IDS_OK), QString());

  ScopedResources none;
  EXPECT_EQ(none.manager().GetString(IDS_OK), QStringLiteral("确定"));
  EXPECT_EQ(none.manager().GetString(IDS_ANOTHER_INSTANCE),
            QStringLiteral("You have another Calibrix in running."));
  // An id that the built-in table lacks also gives an empty string.
  EXPECT_EQ(none.manager().GetString(4242), QString());
}

// Button 1 gets "first" and then "second", since both elements with the id 6003 are applied in
// turn. The group keeps "group" because the second element does not mention it. Items for an
// absent widget or with an id that is no number are passed over, and the element 6000 has no
// effect.
TEST(ApplyDialogTexts, EveryDialogElementOfTheIdIsAppliedInOrderTheLaterWinning)
{
  const char* dialogs =
      "<dlg id=\"6003\"><item id=\"1\" text=\"first\"/><item id=\"2\" text=\"group\"/>"
      "<item id=\"3\"/></dlg>"
      "<dlg id=\"6000\"><item id=\"1\" text=\"other dialog\"/></dlg>"
      "<dlg id=\"6003\"><item id=\"1\" text=\"second\"/><item id=\"99\" text=\"nobody\"/>"
      "<item id=\"x\" text=\"bad id\"/></dlg>";
  ScopedResources resources(languageTable(language("English", "2057", dialogs)));
  QDialog window;
  auto* button = new QPushButton(QStringLiteral("one"), &window);
  // The dynamic property "id" is what ties a widget to the item with the same number.
  button->setProperty("id", 1);
  auto* group = new QGroupBox(QStringLiteral("two"), &window);
  group->setProperty("id", 2);
  auto* untouched = new QPushButton(QStringLiteral("three"), &window);
  untouched->setProperty("id", 3);
  resources.manager().ApplyDialogTexts(&window, 6003);
  EXPECT_EQ(button->text(), QStringLiteral("second"));
  EXPECT_EQ(group->title(), QStringLiteral("group"));
  EXPECT_EQ(untouched->text(), QStringLiteral("three")); // an item without text
}

TEST(SelectLanguage, AnUnknownCodeKeepsTheLanguageAndEverySelectionReachesTheRegisteredWindows)
{
  ScopedResources resources(
      languageTable(language("English", "2057") + language("Chinese", "2052")));
  CResourceManager& manager = resources.manager();

  // Counts the language events that reach the window, then passes each event on so that normal
  // widget handling still takes place.
  struct Window : QWidget
  {
    int languageEvents = 0;
    bool event(QEvent* e) override
    {
      if (e->type() == kLanguageChangedEvent)
        ++languageEvents;
      return QWidget::event(e);
    }
  };
  Window registered;
  Window other;
  // Created on the heap so that it can be deleted while still registered.
  auto* gone = new Window;
  manager.RegisterWindow(&registered);
  manager.RegisterWindow(&registered); // at most once
  manager.RegisterWindow(gone);
  delete gone;                       // a window that no longer exists gets nothing
  QCoreApplication::processEvents(); // the selection of the table's default
  // Attached after the pending events have been handled, so it counts only the selections below.
  QSignalSpy spy(&manager, &CResourceManager::languageChanged);

  manager.SelectLanguage(0x804);
  EXPECT_EQ(manager.CurrentLanguageCode(), std::uint16_t{0x804});
  manager.SelectLanguage(0x411);
  EXPECT_EQ(manager.CurrentLanguageCode(), std::uint16_t{0x804});
  manager.SelectLanguageByIndex(0);
  // Three notifications are expected in the end: from 0x804, from the unknown 0x411, which keeps
  // the language but still notifies, and from index 0. The two indexes outside the table add none.
  manager.SelectLanguageByIndex(7); // outside the table: nothing
  manager.SelectLanguageByIndex(-1);
  EXPECT_EQ(manager.CurrentLanguageCode(), std::uint16_t{0x809});
  // Posted, not sent: nothing arrives before the event loop runs.
  EXPECT_EQ(registered.languageEvents, 0);
  QCoreApplication::processEvents();
  EXPECT_EQ(registered.languageEvents, 3);
  EXPECT_EQ(other.languageEvents, 0);
  EXPECT_EQ(spy.count(), 3);

  // The selection that follows does change the language, so an unchanged count of 3 shows that
  // unregistering took effect.
  manager.UnregisterWindow(&registered);
  manager.SelectLanguage(0x804);
  QCoreApplication::processEvents();
  EXPECT_EQ(registered.languageEvents, 3);
}

// DecodeCount shows whether the cache answered: two requests for one picture leave it at 1, and
// the same request after a suffix change raises it to 2, even though the built-in resources serve
// both times.
TEST(ResourceSuffix, ANewSuffixEmptiesTheCacheAndPicturesAreDecodedAgain)
{
  ScopedResources resources;
  CResourceManager& manager = resources.manager();
  EXPECT_FALSE(manager.UsesResourceLibrary());
  // Held by reference and read only before the suffix changes, because that change empties the
  // cache.
  const sResImage& panel = manager.GetImage(6035);
  EXPECT_EQ(panel.width, 729);
  EXPECT_EQ(panel.height, 353);
  EXPECT_EQ(panel.type, QStringLiteral("PNG"));
  manager.GetImage(6035);
  EXPECT_EQ(manager.DecodeCount(), 1);

  QSignalSpy spy(&manager, &CResourceManager::resourcesChanged);
  manager.SetResourceSuffix(QStringLiteral("_none")); // no such library: the built-in resources
  EXPECT_FALSE(manager.UsesResourceLibrary());
  EXPECT_EQ(manager.GetImage(6035).width, 729);
  EXPECT_EQ(manager.DecodeCount(), 2);
  QCoreApplication::processEvents();
  EXPECT_EQ(spy.count(), 1);

  // An empty suffix keeps the module and the cache, and tells nobody.
  manager.SetResourceSuffix(QString());
  manager.GetImage(6035);
  EXPECT_EQ(manager.DecodeCount(), 2);
  QCoreApplication::processEvents();
  EXPECT_EQ(spy.count(), 1);
}

// A loaded library replaces the built-in resources as a whole. What it lacks is not filled in from
// them: the Done text comes back empty and picture 6035 comes back null with zero sizes.
TEST(ResourceSuffix, TheSuffixNamesAResourceLibraryBesideTheLibraryWhosePicturesAndTextsThenServe)
{
  ScopedResources resources;
  resources.addResourceLibrary(QStringLiteral("_en"));
  CResourceManager& manager = resources.manager();
  EXPECT_EQ(manager.ResourceLibraryPath(QStringLiteral("_en")),
            resources.folder() + QStringLiteral("PresenceProbe_en.rcc"));
  const int builtInLogoWidth = manager.GetImage(6062).width;
  EXPECT_EQ(builtInLogoWidth, 91);

  manager.SetResourceSuffix(QStringLiteral("_en"));
  ASSERT_TRUE(manager.UsesResourceLibrary());
  // The library's own logo, its own OK text and its pictures only: it has no background.
  EXPECT_EQ(manager.GetImage(6062).width, 1920);
  EXPECT_EQ(manager.GetString(IDS_OK), QStringLiteral("OK"));
  EXPECT_EQ(manager.GetString(IDS_DONE), QString());
  const sResImage& missing = manager.GetImage(6035);
  EXPECT_TRUE(missing.image.isNull());
  EXPECT_EQ(missing.width, 0);
  EXPECT_EQ(missing.height, 0);

  // Drawing a picture the module lacks changes nothing.
  QImage target(40, 30, QImage::Format_RGB32);
  // Filled with a known colour so that any drawing would show. The painter lives in its own block
  // and has therefore finished before the pixel is read.
  target.fill(Qt::blue);
  {
    QPainter painter(&target);
    manager.DrawImage(painter, target.rect(), 6035);
  }
  EXPECT_EQ(target.pixel(20, 15), QColor(Qt::blue).rgb());

  // Another suffix frees the library; a missing one falls back to the built-in resources.
  manager.SetResourceSuffix(QStringLiteral("_fr"));
  EXPECT_FALSE(manager.UsesResourceLibrary());
  EXPECT_EQ(manager.GetImage(6062).width, 91);
  EXPECT_EQ(manager.GetString(IDS_OK), QStringLiteral("确定"));
}

// The library for "sub/x" is really put in place, so its refusal comes from the slash and not from
// a missing file. The other suffixes try a path upwards, a dot, a space, a backslash and a letter
// outside ASCII.
TEST(ResourceSuffix, ASuffixWithAnythingButLettersDigitsUnderscoreAndHyphenLoadsNothing)
{
  ScopedResources resources;
  resources.addResourceLibrary(QStringLiteral("_en"));
  // A library reachable through a path in the suffix.
  QDir(resources.folder()).mkdir(QStringLiteral("PresenceProbesub"));
  resources.addResourceLibrary(QStringLiteral("sub/x"));
  CResourceManager& manager = resources.manager();
  for (const char* suffix : {"/../PresenceProbe_en", "sub/x", "_en.rcc", "_e n", "_en\\x", "_ü"}) {
    // Capturing starts before the call because the warning is written during it, and it is
    // restarted for each suffix so that one warning cannot satisfy the check for the next.
    testing::internal::CaptureStderr();
    manager.SetResourceSuffix(QString::fromUtf8(suffix));
    const std::string warning = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(manager.UsesResourceLibrary()) << suffix;
    EXPECT_NE(warning.find("the built-in resources are used"), std::string::npos) << suffix;
    EXPECT_EQ(manager.GetImage(6062).width, 91) << suffix;
  }
  // The same manager still loads a valid suffix after all the refusals, which also shows that the
  // _en library was there to be found.
  manager.SetResourceSuffix(QStringLiteral("_en"));
  EXPECT_TRUE(manager.UsesResourceLibrary());
}

TEST(Pictures, TheDrawnPicturesHaveTheSkinsSizesAndThePatternsTheirHalves)
{
  ScopedResources resources;
  CResourceManager& manager = resources.manager();
  const struct
  {
    int id, width, height;
  } sizes[] = {{6035, 729, 353}, {6062, 91, 25},   {6039, 14, 14},   {6040, 14, 14},
               {6041, 85, 33},   {6042, 85, 33},   {6048, 85, 33},   {6044, 11, 10},
               {6047, 11, 10},   {6052, 461, 300}, {6053, 461, 300}, {6054, 461, 301},
               {6061, 461, 301}};
  for (const auto& s : sizes) {
    EXPECT_EQ(manager.GetImage(s.id).width, s.width) << s.id;
    EXPECT_EQ(manager.GetImage(s.id).height, s.height) << s.id;
  }
  const QImage panel = manager.GetImage(6035).image;
  keepPicture(panel, "_6035");
  // The panel is 729 by 353, so (0, 0) and (728, 352) are opposite corners. Both hold the magenta
  // (255, 0, 255), while a point well inside must not.
  EXPECT_EQ(QColor(panel.pixel(0, 0)), QColor(255, 0, 255)); // outside the rounded corner
  EXPECT_EQ(QColor(panel.pixel(728, 352)), QColor(255, 0, 255));
  EXPECT_NE(QColor(panel.pixel(364, 200)), QColor(255, 0, 255));
  // The patterns are fetched through LoadBitmap, which answers for a different set of ids than
  // GetImage: 6052 has a size above but gives a null image here.
  for (int id : {6049, 6050, 6051}) {
    const QImage pattern = manager.LoadBitmap(id);
    EXPECT_EQ(pattern.size(), QSize(1920, 1080)) << id;
    keepPicture(pattern, "_" + std::to_string(id));
  }
  EXPECT_TRUE(manager.LoadBitmap(6052).isNull()); // a page picture is no bitmap
}

} // namespace resource_manager_test
