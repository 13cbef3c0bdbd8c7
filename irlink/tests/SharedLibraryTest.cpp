// The shared library as the tracking server loads it: its exports, and the
// answers that need no camera.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <array>
#include <cstdio>
#include <memory>
#include <set>
#include <string>

namespace shared_library_test {

// The complete list of exports: the test below compares it both ways, so a new or removed export
// has to be changed here as well.
const std::set<std::string> kExports = {
    "Control_3D_Init",    "Control_3D_Uninit", "Wake_up_3DCam",
    "Sleep_down_3DCam",   "send_Msg",          "Get_3D_Camera_ptr",
    "Camera_set_3D",      "Camera_SetIR_value", "CameraW_data_only",
    "CameraW",            "CameraR",           "CameraR_double",
    "CameraR_one",        "CameraW_one",       "CameraW_append_new",
    "CameraR_append_ALL_new", "Camera_data_has", "CameraW_FILE",
};

struct Library
{
  // RTLD_NOW resolves all functions at load time, so an unresolved one shows up as a null handle
  // and not in the middle of a call. RTLD_LOCAL keeps the library's names out of later lookups.
  void* handle = dlopen(PK_IRLINK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ~Library()
  {
    if (handle)
      dlclose(handle);
  }
  template <class F> F* function(const char* name) const
  {
    // F is a plain function type such as int(). Nothing checks it against the library, so a wrong
    // signature compiles and then misbehaves when called.
    return reinterpret_cast<F*>(dlsym(handle, name));
  }
};

TEST(IrlinkSharedLibrary, ExportsTheEighteenFunctionsAndNothingElse)
{
  const std::string command = std::string("nm -D --defined-only '") + PK_IRLINK_LIBRARY + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  ASSERT_TRUE(pipe);
  std::set<std::string> defined;
  std::array<char, 512> line{};
  while (std::fgets(line.data(), line.size(), pipe.get())) {
    std::string text(line.data());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
      text.pop_back();
    // A line of nm ends with the name, after the last blank. If there is no blank, rfind gives
    // npos, and adding 1 wraps to 0, which takes the whole line.
    const std::size_t blank = text.rfind(' ');
    defined.insert(text.substr(blank + 1));
  }
  EXPECT_EQ(defined, kExports);

  const Library library;
  ASSERT_NE(library.handle, nullptr) << dlerror();
  for (const std::string& name : kExports)
    EXPECT_NE(dlsym(library.handle, name.c_str()), nullptr) << name;
}

TEST(IrlinkSharedLibrary, AnswersWhatNeedsNoCamera)
{
  const Library library;
  ASSERT_NE(library.handle, nullptr) << dlerror();
  EXPECT_EQ(library.function<int()>("Wake_up_3DCam")(), -64);
  EXPECT_EQ(library.function<int()>("Sleep_down_3DCam")(), -64);
  EXPECT_EQ(library.function<int()>("send_Msg")(), -64);
  EXPECT_EQ(library.function<int()>("Control_3D_Uninit")(), 0);
  EXPECT_EQ(library.function<int(unsigned)>("Camera_SetIR_value")(0), -53);
  EXPECT_EQ(library.function<int(unsigned)>("Camera_SetIR_value")(100), -53);
  ::testing::internal::CaptureStdout();
  // The null array is deliberate: the count of 151 has to be refused before the array is used.
  EXPECT_EQ(library.function<int(std::string*, int)>("CameraR")(nullptr, 151), -53);
  EXPECT_EQ(library.function<int(std::string*, int)>("CameraR_append_ALL_new")(nullptr, 81), -53);
  // Strings are passed as C++ objects across the library boundary, so the test and the library
  // need the same std::string layout.
  std::string key = "FX";
  EXPECT_EQ(library.function<int(std::string&)>("CameraR_one")(key), -53);
  EXPECT_EQ(key, "FX");
  EXPECT_EQ(library.function<int(const std::string&)>("CameraW_one")("no separator"), -53);
  const std::string tooLong[] = {std::string(25, 'v')};
  EXPECT_EQ(library.function<int(const std::string*, int)>("CameraW_data_only")(tooLong, 1), -53);
  // One capture spans the five refused calls, so the order of the messages is checked too. It
  // works because the library writes to the stdout of this process.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "n too big\nn too big\ncan not find\ninput error\nerror\n");
}

} // namespace shared_library_test
