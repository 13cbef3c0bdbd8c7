// The bus protocol's method list: the slot order and the wire forms that
// both sides take from it.

#include "viewhub/ManifoldsEntryProtocol.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace viewhub::protocol {
namespace {

static_assert(kMethods.size() == 34);
static_assert(methodForm("VXInitCamera") == &kMethods[0]);
static_assert(methodForm("VXCameraInfo") == &kMethods[5]);
static_assert(methodForm("VXGetAlive") == &kMethods[29]);
static_assert(methodForm("VXAddPID") == &kMethods[33]);
static_assert(methodForm("VXAddPid") == nullptr, "names match exactly");

TEST(ManifoldsEntryProtocol, EveryMethodIsNamedOnceAndTravelsInTheWireTypes)
{
  std::set<std::string_view> names;
  for (const MethodForm& m : kMethods) {
    EXPECT_TRUE(names.insert(m.name).second) << m.name;
    for (char c : std::string(m.request) + std::string(m.reply))
      EXPECT_TRUE(c == 'i' || c == 'u' || c == 'd') << m.name;
    // A method either takes values or writes them, never both.
    EXPECT_TRUE(m.request.empty() || m.reply.empty()) << m.name;
  }
  EXPECT_EQ(methodForm("VXSetWindowsPos")->request, "ddddi");
  EXPECT_EQ(methodForm("VXCameraInfo")->reply, "dddddd");
  EXPECT_EQ(methodForm("VXGetCameraFPS")->reply, "u");
  EXPECT_EQ(kAliveValue, 0x56584842);
  EXPECT_EQ(std::uint32_t(kServerUnavailable), 0x800706BAu);
  EXPECT_EQ(std::uint32_t(kE_NOTIMPL), 0x80004001u);
  EXPECT_EQ(std::uint32_t(kE_FAIL), 0x80004005u);
}

} // namespace
} // namespace viewhub::protocol
