#include "presenceprobe/TrackingClient.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace parallaxa_client_test {

// Without a connection the stereo display library answers as it does without
// a server; none of these calls reaches a bus.
TEST(ParallaxaClient, TheDefaultClientIsTheStereoDisplayLibrarysOwn)
{
  presenceprobe::TrackingClient& client = presenceprobe::parallaxaClient();
  EXPECT_TRUE(client.VXGetTrackState());
  EXPECT_EQ(client.VXGetxoffadd(), 100.0f);
  EXPECT_EQ(client.VXSetxoffadd(0.3f), 100);
  EXPECT_EQ(client.VXSetFixedPoint(0), 100);
  EXPECT_EQ(client.VXSetWinPos(0, 0, 1920, 1080, 0), 100);
  EXPECT_EQ(client.VXStartIC(0), 0);
  EXPECT_EQ(client.VXCloseCamera(), 100);

  // The dialog library needs libParallaxa.so itself, by its soname (libParallaxa.so.<major>).
  const std::string command = std::string("readelf -d ") + PK_TEST_PRESENCEPROBE_LIBRARY;
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string dynamic;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr)
    dynamic += line;
  ASSERT_EQ(::pclose(pipe), 0);
  EXPECT_NE(dynamic.find("(NEEDED)             Shared library: [libParallaxa.so."), std::string::npos)
      << dynamic;
}

} // namespace parallaxa_client_test
