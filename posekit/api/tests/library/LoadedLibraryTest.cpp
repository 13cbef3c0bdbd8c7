// libposekit40.so as a client loads it: with dlopen, into a program that links
// none of the tracking library's own code (only Qt's core, whose resource
// system the library's trees join).

#include <gtest/gtest.h>

#include <QtCore/QByteArray>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QStringList>
#include <QtCore/QTemporaryDir>

#include <csignal>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::string_view_literals;

namespace loaded_library_test {

// Loads a shared library with dlopen and checks it from outside: its embedded resource files must
// resolve while it is loaded and vanish once it is closed, and two of them must hold given
// numbers. The crash tests load it in forked children, each working inside a temporary folder, and
// judge the outcome by the child's wait status and the .dmp files left there. Resources and loaded
// libraries belong to the whole process, so a test that loads in the parent has to close its
// handle again, or the next test would start from a wrong state.
const char* const kLibrary = PK_POSEKIT40_PATH;

// A missing resource and an empty one both come back as an empty array, so callers treat empty as
// a failure.
QByteArray readAll(const char* path)
{
  QFile file(QString::fromLatin1(path));
  // Opened without QIODevice::Text, so line ends arrive as stored; the exact byte sizes and the
  // \r\n expected of search_prefill.txt depend on that.
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::vector<double> numbersOf(const QByteArray& text)
{
  std::vector<double> numbers;
  for (const QByteArray& word : text.simplified().split(' '))
    numbers.push_back(word.toDouble());
  return numbers;
}

// The files of every shipped tree: its resource path, its size where the
// content is fixed by its reader's format (-1: our own data, whose size is its
// own), and how it starts.
struct TreeFile
{
  const char* path;
  qint64 size;
  // A view carries its own length. The rows with zero bytes need the sv suffix, because a plain
  // literal is measured up to its first zero byte, and "\0\0\0\1" would become an empty view.
  std::string_view start;
};

const TreeFile kShippedFiles[] = {
    {":/facesearcherv2/faceshapemodel", -1, "TexturedPCAMeshV001"},
    {":/facesearcherv2/headshapemodel", -1, "TexturedPCAMeshV001"},
    {":/resource_facetrackerlib_mouthmodel_default/mouthmodel.bin", -1, "\0\0\0\1"sv},
    {":/resource_facetrackerlib_eyebrowmodel_default/eyebrowmodel.bin", 792, "\0\0\0\1\0\0\0\1\0\0\0\6"sv},
    {":/resource_facetrackerlib_mouthcontour_default/mouth_offsets.txt", -1, "78"},
    {":/resource_facetrackerlib_mouthcontour_default/mouth_shapes.txt", -1, "3 78"},
    {":/resource_facetrackerlib_mouthcontour_default/mouth_transitions.txt", -1, ""},
    {":/resource_facetrackerlib_mouthcontour_default/mouth_transitions_motion_max.txt", -1, ""},
    {":/resource_facetrackerlib_mouthcontour_default/mouth_transitions_motion_min.txt", -1, ""},
    {":/resource_zezarededuzuzi_cyclicautoinitprocessorv2/headposetriggerv2.txt", 246, "64 7 6 "},
    {":/resource_zezarededuzuzi_cyclicautoinitprocessorv2/eyeconftriggerv2.txt", 247, "64 7 2 "},
    {":/resource_zezarededuzuzi_headmesh_default/default_mesh.msh", -1, "QBINV01."},
    {":/resource_zezarededuzuzi_headmesh_default/default_mesh.rgn", 2380, "mrv1"},
    {":/resource_zezarededuzuzi_headposetriggerv2/headposetriggerv2.bin", -1, "\0\0\0\1"sv},
    {":/resource_zezarededuzuzi_discretizedposematrix/search_prefill.txt", 107,
     "#ITZ IRX IRY IRZ \r\n0 0 45 0\r\n"},
};

// The trees whose files no build ships: their roots name them, nothing is there.
const char* const kAbsentTrees[] = {":/resource_eyetrackerlib_eyemodel_default"};

// One resolving path is enough for true, so a false answer means that not a single file of the
// table is there.
bool anyShippedFileResolves()
{
  for (const TreeFile& file : kShippedFiles)
    if (QFile::exists(QString::fromLatin1(file.path)))
      return true;
  return false;
}

void* load()
{
  // RTLD_NOW resolves the library's function references at once, so a missing symbol fails here
  // with a dlerror text instead of at some later call. RTLD_LOCAL keeps its symbols from serving
  // libraries loaded afterwards.
  return ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
}

bool isLoaded()
{
  // RTLD_NOLOAD gives a handle only if the library is already resident. That handle counts as a
  // reference and must be closed, or the probe itself would keep the library loaded.
  void* handle = ::dlopen(kLibrary, RTLD_NOW | RTLD_NOLOAD);
  if (handle)
    ::dlclose(handle);
  return handle != nullptr;
}

TEST(LoadedLibrary, HoldsEveryShippedTreeRightAfterLoadingAndNoneAfterUnloading)
{
  // Without this check the later ones would prove nothing, as files built into the test program
  // would resolve with or without the library.
  ASSERT_FALSE(anyShippedFileResolves()) << "the program itself holds none of the trees";
  // The second round shows that an unload leaves nothing behind that hinders a fresh load.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("load " + std::to_string(round + 1));
    void* handle = load();
    ASSERT_NE(handle, nullptr) << ::dlerror();
    for (const TreeFile& file : kShippedFiles) {
      const QByteArray content = readAll(file.path);
      // Built with an explicit length, since several starts contain zero bytes.
      const QByteArray start(file.start.data(), static_cast<int>(file.start.size()));
      EXPECT_FALSE(content.isEmpty()) << file.path;
      EXPECT_TRUE(content.startsWith(start)) << file.path;
      if (file.size >= 0) {
        EXPECT_EQ(content.size(), file.size) << file.path;
      }
    }
    for (const char* tree : kAbsentTrees)
      EXPECT_FALSE(QDir(QString::fromLatin1(tree)).exists()) << tree;
    // Asserted, because the two checks below mean nothing if the handle was not released.
    ASSERT_EQ(::dlclose(handle), 0);
    // A zero from dlclose only says that the reference was dropped; the library may still be
    // resident, so that is asked separately.
    EXPECT_FALSE(isLoaded());
    EXPECT_FALSE(anyShippedFileResolves());
  }
}

TEST(LoadedLibrary, TriggerFilesHoldTheirFiltersAndThresholds)
{
  void* handle = load();
  ASSERT_NE(handle, nullptr) << ::dlerror();
  // Both files share these 14 numbers and differ only in the third number before them and the four
  // after them.
  const std::vector<double> filter{
      0.34029378681197,  -2.0417627208718, 5.1044068021795,  -6.8058757362394,
      5.1044068021795,   -2.0417627208718, 0.34029378681197, 1,
      -3.8835181988486,  6.5441182988812,  -6.0605626931066, 3.2349162656929,
      -0.93988700926518, 0.11579989017144};
  struct Case
  {
    const char* path;
    double third;
    std::vector<double> closing;
  };
  const Case cases[] = {
      {":/resource_zezarededuzuzi_cyclicautoinitprocessorv2/headposetriggerv2.txt",
       6,
       {0.2, 0.8, 0.01, -0.2}},
      {":/resource_zezarededuzuzi_cyclicautoinitprocessorv2/eyeconftriggerv2.txt",
       2,
       {0.5, 0.8, 0.001, -0.8}},
  };
  for (const Case& c : cases) {
    std::vector<double> expected{64, 7, c.third};
    expected.insert(expected.end(), filter.begin(), filter.end());
    expected.insert(expected.end(), c.closing.begin(), c.closing.end());
    // A file holds 3 + 14 + 4 = 21 numbers, and comparing vectors also catches a missing or extra
    // one. Equality is exact, so the text must read back as the very same doubles.
    EXPECT_EQ(numbersOf(readAll(c.path)), expected) << c.path;
  }
  ::dlclose(handle);
}

// Runs body in a child process inside a fresh folder; answers the child's wait status.
template <typename Body> int inChild(const QString& folder, Body body)
{
  const pid_t child = ::fork();
  // The child leaves through _exit or by a signal, never by returning. Otherwise it would go on
  // running the parent's tests, and its copy of the QTemporaryDir would delete the folder before
  // the parent has looked into it.
  if (child == 0) {
    // The reports are looked for in this folder, so it has to be the working directory before the
    // body runs. Code 90 marks a failure here, apart from the 91 that the bodies use.
    if (::chdir(QFile::encodeName(folder).constData()) != 0)
      ::_exit(90);
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // This is the raw wait status, to be read with WIFEXITED, WIFSIGNALED and their companions.
  return status;
}

QStringList reportsIn(const QString& folder)
{
  return QDir(folder).entryList({QStringLiteral("*.dmp")}, QDir::Files);
}

// 42 differs from the 0, 90 and 91 used elsewhere, so this exit code proves that this handler ran.
void ownHandler(int)
{
  ::_exit(42);
}

TEST(LoadedLibrary, ACrashWhileLoadedWritesAReportAndNoneWithoutTheLibrary)
{
  struct Case
  {
    bool loaded;
    int reports;
  };
  for (const Case c : {Case{true, 1}, Case{false, 0}}) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const int status = inChild(folder.path(), [&] {
      // Loading happens after the fork, so the library's signal handlers are never installed in
      // the test program itself.
      if (c.loaded && !load())
        ::_exit(91);
      ::raise(SIGSEGV);
    });
    // Even when a report is written, the child must still die of SIGSEGV, so the library may not
    // swallow the signal. An exit with 90 or 91 fails here too.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;
    EXPECT_EQ(reportsIn(folder.path()).size(), c.reports) << (c.loaded ? "loaded" : "not loaded");
  }
}

TEST(LoadedLibrary, UnloadingPutsBackTheHandlersThatWereThere)
{
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    const int status = inChild(folder.path(), [&] {
      // Set before the load, so this is the handler the library finds and has to put back.
      std::signal(signal, &ownHandler);
      void* handle = load();
      if (!handle || ::dlclose(handle) != 0 || isLoaded())
        ::_exit(91);
      ::raise(signal);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 42) << signal << ": " << status;
  }
  // The five children share one folder, so a single look after the loop covers them all.
  EXPECT_TRUE(reportsIn(folder.path()).isEmpty());
}

} // namespace loaded_library_test
