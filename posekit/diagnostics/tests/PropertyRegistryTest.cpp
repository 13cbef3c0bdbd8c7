// The property registry: duplicate names, owner renames, forgetting
// properties and owners, and the report of what is left at exit.

#include "LogCapture.h"
#include "PropertyTestOwner.h"

#include "posekit/diagnostics/Property.h"
#include "posekit/diagnostics/PropertyRegistry.h"
#include "platform/debugoutput/DebugOutput.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

namespace property_registry_test {

using PropertyPack::Property;
using testing_support::Journal;
using testing_support::LogCapture;
using testing_support::TestOwner;
using Registry = PropertyPack::Private::PropertyRegistryHolder;

Pattern::BoundedValue<bool> activeByDefault()
{
  return Pattern::BoundedValue<bool>(Pattern::Bounds<bool>(false, true), true);
}

std::string dump()
{
  // The text covers the whole registry, which other live properties may share, so the tests look
  // for single lines and do not compare all of it.
  std::ostringstream text;
  Registry::instance().dump(text);
  return text.str();
}

bool listed(const std::string& line)
{
  // The added newline makes the match run to the end of a line.
  return dump().find(line + "\n") != std::string::npos;
}

std::string propertyLine(const std::string& property, const std::string& owner)
{
  return "* Property \"" + property + "\" owned by PropertyOwner \"" + owner + "\"";
}

// The same link seen from the owner's side. The registry keeps a map for each direction and both
// have to agree, so tests look at either line.
std::string ownerLine(const std::string& owner, const std::string& property)
{
  return "* PropertyOwner \"" + owner + "\" owns Property \"" + property + "\"";
}

/// A name that no earlier run of a test gave an owner ("Renamed" becomes "Renamed_3_"): the
/// registry counts the renames of each name for the whole process, so a repeated test
/// (--gtest_repeat) must not meet the counts its earlier runs left.
std::string freshName(const std::string& base)
{
  static int runs = 0;
  // The closing underscore keeps the run number apart from the digits the registry adds. Without
  // it, the second owner of run 1 would be "Renamed_11", which is also the base name of run 11.
  return base + "_" + std::to_string(++runs) + "_";
}

/// The title, message and details of the registry error that make throws.
template <class Make> std::string registryError(Make make)
{
  // Catches the registry's own error type; any other exception passes through and fails the test.
  try {
    make();
  } catch (const Debug::Error<PropertyPack::PropertyError>& e) {
    return e.title() + "|" + e.message() + "|" + e.details();
  }
  return "accepted";
}

TEST(PropertyRegistry, OneNameOncePerOwner)
{
  TestOwner first("DuplicateOwner");
  TestOwner second("OtherDuplicateOwner");
  Property<bool> a("Active", activeByDefault(), first.binding());
  // Accepted, because a name has to be unique within one owner, not across owners.
  Property<bool> b("Active", activeByDefault(), second.binding());
  EXPECT_EQ(registryError([&] { Property<bool>("Active", activeByDefault(), first.binding()); }),
            "PropertyError|A Property with the same owner already has the name|\"Active\" (owner: "
            "\"DuplicateOwner\")");
  // The refused duplicate must not take the first property's entry with it.
  EXPECT_TRUE(listed(propertyLine("Active", "DuplicateOwner")));
  EXPECT_TRUE(listed(ownerLine("OtherDuplicateOwner", "Active")));
  EXPECT_EQ(first.name(), "DuplicateOwner");

  // Properties without an owner form one group, listed under "NO OWNER", and their names must
  // differ from each other too.
  Property<bool> loose("LooseDuplicate", activeByDefault());
  EXPECT_EQ(registryError([] { Property<bool>("LooseDuplicate", activeByDefault()); }),
            "PropertyError|A Property with the same owner already has the name|\"LooseDuplicate\" "
            "(owner: \"NO OWNER\")");
  EXPECT_TRUE(listed(propertyLine("LooseDuplicate", "NO OWNER")));
}

TEST(PropertyRegistry, OwnersSharingANameAreRenamedInTurn)
{
  const std::string renamed = freshName("Renamed");
  TestOwner a(renamed), b(renamed), c(renamed);
  Property<bool> pa("Active", activeByDefault(), a.binding());
  Property<bool> pb("Active", activeByDefault(), b.binding());
  Property<bool> pc("Active", activeByDefault(), c.binding());
  EXPECT_EQ(a.name(), renamed);
  EXPECT_EQ(b.name(), renamed + "1");
  EXPECT_EQ(c.name(), renamed + "2");
  // An owner that already has properties in the registry keeps its name: b stays at "1" and is not
  // counted on to "3".
  Property<bool> second("Enabled", activeByDefault(), b.binding());
  EXPECT_EQ(b.name(), renamed + "1");
  // The registry has to list the new names, not those the owners were built with.
  EXPECT_TRUE(listed(ownerLine(renamed + "2", "Active")));
  EXPECT_TRUE(listed(propertyLine("Enabled", renamed + "1")));

  // The count skips names that an owner holds from the start.
  const std::string skip = freshName("Skip");
  // This owner holds the name that e would get next. d keeps the plain name, "1" is in use, and so
  // e becomes "2".
  TestOwner taken(skip + "1"), d(skip), e(skip);
  Property<bool> pt("Active", activeByDefault(), taken.binding());
  Property<bool> pd("Active", activeByDefault(), d.binding());
  Property<bool> pe("Active", activeByDefault(), e.binding());
  EXPECT_EQ(e.name(), skip + "2");
}

TEST(PropertyRegistry, ARefusedPropertyKeepsTheRename)
{
  const std::string refused = freshName("Refused");
  TestOwner a(refused), b(refused);
  Property<bool> pa("Active", activeByDefault(), a.binding());
  Property<bool> pb("Active", activeByDefault(), b.binding());
  EXPECT_NE(registryError([&] { Property<bool>("Active", activeByDefault(), b.binding()); }),
            "accepted");
  // The refused second "Active" neither takes back the rename that came with b's first property
  // nor starts another.
  EXPECT_EQ(b.name(), refused + "1");
}

TEST(PropertyRegistry, DestroyingForgetsExactlyWhatWent)
{
  // Held by pointer so that the owner can be destroyed in the middle of the test, after its
  // properties.
  auto owner = std::make_unique<TestOwner>("Forgotten");
  {
    Property<bool> gone("Gone", activeByDefault(), owner->binding());
    Property<bool> stays("Stays", activeByDefault(), owner->binding());
    {
      Property<bool> inner("Inner", activeByDefault(), owner->binding());
    }
    // Ending the innermost scope takes "Inner" out of both maps and leaves the other two
    // properties of the same owner alone.
    EXPECT_FALSE(listed(propertyLine("Inner", "Forgotten")));
    EXPECT_FALSE(listed(ownerLine("Forgotten", "Inner")));
    EXPECT_TRUE(listed(propertyLine("Gone", "Forgotten")));
    EXPECT_TRUE(listed(ownerLine("Forgotten", "Stays")));
  }
  // The owner's own entry goes with its last property, so its quoted name is found in neither map.
  EXPECT_EQ(dump().find("\"Forgotten\""), std::string::npos);
  LogCapture capture;
  // An owner with no property left goes silently; one that still has some logs a warning.
  owner.reset();
  EXPECT_TRUE(capture.lines().empty());
  // The name is free again: a new owner keeps it.
  TestOwner again("Forgotten");
  Property<bool> p("Gone", activeByDefault(), again.binding());
  EXPECT_EQ(again.name(), "Forgotten");
}

TEST(PropertyRegistry, AnOwnerWithoutPropertiesLeavesAnotherOwnersNameBooked)
{
  TestOwner holder("Shared");
  Property<bool> p("Active", activeByDefault(), holder.binding());
  {
    // Has the booked name but no property. Its end must not free the name, because holder still
    // uses it.
    TestOwner quiet("Shared");
  }
  TestOwner late("Shared");
  Property<bool> q("Active", activeByDefault(), late.binding());
  // Asks for no exact name, since the added number depends on how often "Shared" was renamed
  // earlier in this process.
  EXPECT_NE(late.name(), "Shared");
}

TEST(PropertyRegistry, APropertyOutlivingItsOwnerIsReleasedNotDestroyed)
{
  // Shared with the test, so it can still be read once the owner is gone.
  auto journal = std::make_shared<Journal>();
  auto owner = std::make_unique<TestOwner>("Leaving", journal);
  auto property = std::make_unique<Property<bool>>("Active", activeByDefault(), owner->binding());
  {
    LogCapture capture;
    owner.reset();
    EXPECT_EQ(capture.messages(),
              (std::vector<std::string>{
                  "WARNING: Property \"Active\" outlives its PropertyOwner \"Leaving\""}));
  }
  // Throws away the entries made while the owner was alive, so that what follows shows calls made
  // after its end.
  journal->take();
  EXPECT_EQ(property->owner(), nullptr);
  // Still a working property, no longer calling into the owner that went.
  EXPECT_FALSE(property->set(false));
  EXPECT_TRUE(journal->take().empty());
  EXPECT_FALSE(listed(propertyLine("Active", "Leaving")));
  LogCapture capture;
  // The owner's end already took this property out of the registry, so its destructor finds no
  // entry. The resulting error stays inside the destructor and comes out as one warning.
  property.reset();
  ASSERT_EQ(capture.lines().size(), 1u);
  const std::string message = capture.messages()[0];
  EXPECT_EQ(message.rfind("WARNING: NonFatalProgramError caught in destructor: ", 0), 0u)
      << message;
  EXPECT_NE(message.find("Property not in PropertyMap: Active"), std::string::npos) << message;
}

void leaveAPropertyAtExit()
{
  // Static, so the sink below can use it without a capture and it still exists if something is
  // logged during exit.
  static std::string output;
  platform::debugoutput::setDebugOutputSink(
      [](std::string_view text) { output.append(text.data(), text.size()); });
  auto* owner = new TestOwner("Tracker");
  // Neither object is deleted, so the registry still holds an entry in each map when it is
  // destroyed.
  new Property<bool>("Active", activeByDefault(), owner->binding());
  // Destroys the singletons now and not during exit, so that this function can still examine what
  // they report.
  Pattern::Singleton::Detail::destroyAllTrackers();
  const std::string warning = "WARNING: registry not empty\n";
  const std::string listing = "PropertyMap:\n" + propertyLine("Active", "Tracker") +
                              "\nOwnerMap:\n" + ownerLine("Tracker", "Active") + "\n";
  const auto w = output.find(warning);
  const auto l = output.find(" : " + listing);
  // Both texts must be there, and the warning must come before the listing.
  const bool ok = w != std::string::npos && l != std::string::npos && w < l;
  // The death test matches what the child writes to stderr. On failure the captured output is
  // printed with it, to show what was reported instead.
  std::fprintf(stderr, ok ? "[report ok]" : "[report missing: %s]", output.c_str());
  // Exits with 0 either way; the text above decides whether the test passes.
  std::exit(0);
}

TEST(PropertyRegistryDeathTest, WhatIsLeftAtExitIsReported)
{
  EXPECT_EXIT(leaveAPropertyAtExit(), ::testing::ExitedWithCode(0), "\\[report ok\\]");
}

} // namespace property_registry_test
