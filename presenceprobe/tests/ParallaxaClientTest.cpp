#include "presenceprobe/ParallaxaClient.h"

#include "fakeparallaxa/FakeParallaxa.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {

using presenceprobe::ParallaxaClient;

TEST(ParallaxaClient, TheEightExportsAreBoundByTheLibrarysNamesAndCalledWithTheirArguments)
{
  ParallaxaClient client(QStringLiteral(PK_TEST_FAKE_PARALLAXA));
  ASSERT_TRUE(client.IsBound());
  void* fake = dlopen(PK_TEST_FAKE_PARALLAXA, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(fake, nullptr);
  auto record =
      reinterpret_cast<const FakeParallaxaRecord* (*)()>(dlsym(fake, "fakeParallaxaRecord"))();
  dlclose(fake);

  EXPECT_EQ(client.VXInitCamera(0, 4, 0), 7);
  EXPECT_EQ(record->initCamera[1], 4);
  EXPECT_EQ(client.VXSetFixedPoint(0), 8);
  EXPECT_FALSE(client.VXGetTrackState());
  EXPECT_EQ(client.VXSetWinPos(1.0f, 2.0f, 1920.0f, 1080.0f, 4), 3);
  EXPECT_EQ(record->winPos[2], 1920.0f);
  EXPECT_EQ(record->winPosFormat, 4u);
  EXPECT_EQ(client.VXStartIC(1), 9);
  EXPECT_EQ(record->startIC, 1);
  EXPECT_EQ(client.VXGetxoffadd(), -1.25f);
  EXPECT_EQ(client.VXSetxoffadd(0.3f), 11);
  EXPECT_EQ(record->setXoffadd, 0.3f);
  EXPECT_EQ(client.VXCloseCamera(), 10);
  EXPECT_EQ(record->calls, 8);
}

TEST(ParallaxaClient, WithoutTheLibraryItAnswersAsTheLibraryDoesWithoutAServer)
{
  ParallaxaClient client(QStringLiteral("/nonexistent/libParallaxa.so"));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(client.IsBound());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot be loaded"), std::string::npos);
  EXPECT_EQ(client.VXInitCamera(0, 4, 0), 100);
  EXPECT_TRUE(client.VXGetTrackState());
  EXPECT_EQ(client.VXGetxoffadd(), 100.0f);
  EXPECT_EQ(client.VXSetxoffadd(0.1f), 100);
  EXPECT_EQ(client.VXStartIC(1), 0);
  EXPECT_EQ(client.VXCloseCamera(), 100);
}

} // namespace
