#include "platform/crashreport/CrashReport.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cxxabi.h>
#include <exception>
#include <filesystem>
#include <iterator>
#include <memory>
#include <mutex>
#include <system_error>
#include <typeinfo>

#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

namespace platform::crashreport {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Everything the handler reads is prepared here in advance.
char g_folder[PATH_MAX] = {};
char g_message[2048] = {};
char g_path[PATH_MAX + 64] = {};
char g_exceptionType[256] = {};
std::atomic<bool> g_uncaughtException{false};
std::atomic<bool> g_messageShown{true};
// The UTC offsets from the last preparing call on: the offset then and the
// changes (daylight saving time) of the next two years, so that a report
// written after a change is named in the new local time. Two tables: the
// preparing call fills the one the handler does not read, then switches.
struct OffsetTable {
  static constexpr int kMaxChanges = 16;
  long offset = 0;        // before the first change
  int changes = 0;
  std::int64_t at[kMaxChanges] = {};      // UTC seconds of each change
  long offsetFrom[kMaxChanges] = {};      // the offset from then on
};
OffsetTable g_offsets[2];
std::atomic<int> g_offsetsInUse{0};
std::atomic<unsigned> g_counter{0};
std::atomic<int> g_lock{1};      // 1 free, 0 taken
std::atomic<pid_t> g_owner{0};   // thread inside the handler

// Bounded, allocation-free text building for the handler.
class Line {
public:
  void text(const char* s)
  {
    while (*s && _used < sizeof(_buffer))
      _buffer[_used++] = *s++;
  }
  void decimal(long long value)
  {
    char digits[24];
    int n = 0;
    const bool negative = value < 0;
    unsigned long long v = negative ? 0ull - static_cast<unsigned long long>(value)
                                    : static_cast<unsigned long long>(value);
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v);
    if (negative)
      text("-");
    while (n)
      put(digits[--n]);
  }
  void hex(unsigned long long value)
  {
    text("0x");
    for (int shift = 60; shift >= 0; shift -= 4)
      put("0123456789abcdef"[(value >> shift) & 0xf]);
  }
  /// Whether all of it was written.
  bool flush(int fd)
  {
    std::size_t done = 0;
    while (done < _used) {
      const ssize_t n = ::write(fd, _buffer + done, _used - done);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        break;
      done += static_cast<std::size_t>(n);
    }
    const bool complete = done == _used;
    _used = 0;
    return complete;
  }

private:
  void put(char c)
  {
    if (_used < sizeof(_buffer))
      _buffer[_used++] = c;
  }
  char _buffer[512];
  std::size_t _used = 0;
};

const char* signalName(int signal)
{
  switch (signal) {
  case SIGSEGV: return "SIGSEGV";
  case SIGBUS: return "SIGBUS";
  case SIGFPE: return "SIGFPE";
  case SIGILL: return "SIGILL";
  case SIGABRT: return "SIGABRT";
  default: return "signal";
  }
}

bool appendBounded(char* out, std::size_t size, std::size_t& used, const char* text)
{
  const std::size_t length = std::strlen(text);
  if (used + length + 1 > size)
    return false;
  std::memcpy(out + used, text, length + 1);
  used += length;
  return true;
}

void twoDigits(char* out, int value)
{
  out[0] = static_cast<char>('0' + (value / 10) % 10);
  out[1] = static_cast<char>('0' + value % 10);
}

bool makePath(bool full)
{
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const CivilTime time = civilFromSeconds(localSeconds(now.tv_sec));
  std::size_t used = 0;
  g_path[0] = '\0';
  if (!appendBounded(g_path, sizeof(g_path), used, g_folder))
    return false;
  return formatReportName(g_path + used, sizeof(g_path) - used, time,
                          g_counter.load(std::memory_order_relaxed), full);
}

void copyMemoryMap(int fd)
{
  const int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (maps < 0)
    return;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(maps, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    ssize_t done = 0;
    while (done < n) {
      const ssize_t w = ::write(fd, buffer + done, static_cast<std::size_t>(n - done));
      if (w <= 0)
        break;
      done += w;
    }
  }
  ::close(maps);
}

void writeRegisters(Line& line, int fd, const void* context)
{
#if defined(__x86_64__)
  static const struct {
    const char* name;
    int index;
  } registers[] = {{"RAX", REG_RAX}, {"RBX", REG_RBX}, {"RCX", REG_RCX}, {"RDX", REG_RDX},
                   {"RSI", REG_RSI}, {"RDI", REG_RDI}, {"RBP", REG_RBP}, {"RSP", REG_RSP},
                   {"R8", REG_R8},   {"R9", REG_R9},   {"R10", REG_R10}, {"R11", REG_R11},
                   {"R12", REG_R12}, {"R13", REG_R13}, {"R14", REG_R14}, {"R15", REG_R15},
                   {"RIP", REG_RIP}, {"EFL", REG_EFL}, {"ERR", REG_ERR}, {"TRAPNO", REG_TRAPNO},
                   {"CR2", REG_CR2}};
  const auto* uc = static_cast<const ucontext_t*>(context);
  for (const auto& r : registers) {
    line.text(r.name);
    line.text(": ");
    line.hex(static_cast<unsigned long long>(uc->uc_mcontext.gregs[r.index]));
    line.text("\n");
    line.flush(fd);
  }
#else
  (void)context;
  line.text("(registers are not decoded on this processor)\n");
  line.flush(fd);
#endif
}

// Whether the report's file was made and its opening lines are in it; the
// sections after them are written as far as they go.
bool writeDumpFile(int signal, const siginfo_t* info, const void* context)
{
  const int fd = ::open(g_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0)
    return false;
  Line line;
  line.text("Crash report\nProcess: ");
  line.decimal(::getpid());
  line.text("\nThread: ");
  line.decimal(static_cast<long long>(::syscall(SYS_gettid)));
  line.text("\nSignal: ");
  line.text(signalName(signal));
  line.text(" (");
  line.decimal(signal);
  line.text(")\n");
  if (g_uncaughtException.load()) {
    line.text("Cause: uncaught C++ exception");
    if (g_exceptionType[0]) {
      line.text(" of type ");
      line.text(g_exceptionType);
    }
    line.text("\n");
  }
  if (info) {
    line.text("Code: ");
    line.decimal(info->si_code);
    line.text("\nFault address: ");
    line.hex(reinterpret_cast<std::uintptr_t>(info->si_addr));
    line.text("\n");
  }
  const bool written = line.flush(fd);
  if (context) {
    line.text("\nRegisters\n");
    line.flush(fd);
    writeRegisters(line, fd, context);
  }
  line.text("\nBacktrace\n");
  line.flush(fd);
  void* frames[64];
  const int depth = ::backtrace(frames, 64);
  ::backtrace_symbols_fd(frames, depth, fd);
  line.text("\nMemory map\n");
  line.flush(fd);
  copyMemoryMap(fd);
  ::close(fd);
  return written;
}

void handler(int signal, siginfo_t* info, void* context)
{
  const int savedErrno = errno;
  const pid_t self = static_cast<pid_t>(::syscall(SYS_gettid));
  if (g_owner.load() != self) {
    while (g_lock.exchange(0) == 0) {
      if (g_owner.load() == self)
        break;
      const timespec pause{0, 2 * 1000 * 1000};
      ::nanosleep(&pause, nullptr);
    }
    g_owner.store(self);
    if (writeReport(signal, info, context) && g_messageShown.load() && g_message[0]) {
      Line line;
      line.text(g_message);
      line.flush(STDERR_FILENO);
    }
    g_owner.store(0);
    g_lock.store(1);
  }
  // Let the system's own handling follow. The handler stays installed until
  // now, so that a thread crashing meanwhile waits above instead of ending
  // the process under this report; the signal raised here is blocked until
  // the handler returns and then takes its default action (a fault repeated
  // on return, or a signal sent by kill or raise, alike).
  ::signal(signal, SIG_DFL);
  ::raise(signal);
  errno = savedErrno;
}

void terminateHandler()
{
  g_exceptionType[0] = '\0';
  if (const std::type_info* type = abi::__cxa_current_exception_type()) {
    int status = -1;
    char* readable = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    const char* name = status == 0 && readable ? readable : type->name();
    std::strncpy(g_exceptionType, name, sizeof(g_exceptionType) - 1);
    std::free(readable);
  }
  g_uncaughtException.store(true);
  std::abort();
}

long offsetAt(std::int64_t seconds, long fallback)
{
  const auto t = static_cast<std::time_t>(seconds);
  std::tm local{};
  return ::localtime_r(&t, &local) ? local.tm_gmtoff : fallback;
}

// The handler cannot ask for the time zone: its offsets are read here, at the
// calls that prepare the handler's buffers. The days of the next two years are
// probed; a change found between two probes is searched to the second.
void refreshUtcOffset()
{
  ::tzset(); // a changed TZ counts from now on
  const int spare = 1 - g_offsetsInUse.load();
  OffsetTable& table = g_offsets[spare];
  const std::int64_t now = std::time(nullptr);
  table.offset = offsetAt(now, 0);
  table.changes = 0;
  constexpr std::int64_t kDay = 86400;
  long previous = table.offset;
  for (std::int64_t probe = now + kDay; probe <= now + 731 * kDay; probe += kDay) {
    const long offset = offsetAt(probe, previous);
    if (offset == previous)
      continue;
    // The change lies in (probe - kDay, probe]: the first second with the new offset.
    std::int64_t before = probe - kDay, after = probe;
    while (after - before > 1) {
      const std::int64_t middle = before + (after - before) / 2;
      (offsetAt(middle, previous) == previous ? before : after) = middle;
    }
    if (table.changes == OffsetTable::kMaxChanges)
      break;
    table.at[table.changes] = after;
    table.offsetFrom[table.changes] = offset;
    ++table.changes;
    previous = offset;
  }
  g_offsetsInUse.store(spare);
}

// Each thread's alternate signal stack, released when the thread ends through
// a thread-specific key rather than a thread_local object with a destructor:
// the C library keeps a shared library loaded while such destructors are
// pending, so that one would keep the handler's library from being unloaded.
std::mutex g_stackKeyLock;
bool g_stackKeyMade = false;
pthread_key_t g_stackKey;
thread_local char* t_alternateStack = nullptr;

void disableAlternateStack()
{
  stack_t off{};
  off.ss_flags = SS_DISABLE;
  ::sigaltstack(&off, nullptr);
}

void releaseAlternateStack(void* memory)
{
  disableAlternateStack();
  delete[] static_cast<char*>(memory);
}

} // namespace

CivilTime civilFromSeconds(std::int64_t seconds)
{
  // Days to civil date after H. Hinnant, "chrono-Compatible Low-Level Date
  // Algorithms".
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t doe = days - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  CivilTime t;
  t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  t.year = static_cast<int>(yoe + era * 400 + (t.month <= 2 ? 1 : 0));
  t.hour = static_cast<int>(rest / 3600);
  t.minute = static_cast<int>(rest / 60 % 60);
  t.second = static_cast<int>(rest % 60);
  return t;
}

std::int64_t localSeconds(std::int64_t utcSeconds)
{
  const OffsetTable& table = g_offsets[g_offsetsInUse.load()];
  long offset = table.offset;
  for (int i = 0; i < table.changes && utcSeconds >= table.at[i]; ++i)
    offset = table.offsetFrom[i];
  return utcSeconds + offset;
}

bool formatReportName(char* out, std::size_t size, const CivilTime& time, unsigned counter,
                      bool full)
{
  char name[32] = "00000000_000000_00";
  const int year = ((time.year % 10000) + 10000) % 10000;
  twoDigits(name, year / 100);
  twoDigits(name + 2, year % 100);
  twoDigits(name + 4, time.month % 100);
  twoDigits(name + 6, time.day % 100);
  twoDigits(name + 9, time.hour % 100);
  twoDigits(name + 11, time.minute % 100);
  twoDigits(name + 13, time.second % 100);
  twoDigits(name + 16, static_cast<int>(counter % 100));
  std::size_t used = 0;
  if (size == 0)
    return false;
  out[0] = '\0';
  return appendBounded(out, size, used, name) &&
         appendBounded(out, size, used, full ? "_full.dmp" : ".dmp");
}

bool writeReport(int signal, const siginfo_t* info, const void* context)
{
  // Only the writing step knows: a file of the same name may be there already.
  const bool written = makePath(false) && writeDumpFile(signal, info, context);
  // The full-memory dump is never written; its number is used up all the
  // same, so the names keep their order (normal even, full odd).
  g_counter.fetch_add(2);
  return written;
}

void installAlternateStack()
{
  if (t_alternateStack)
    return;
  {
    const std::lock_guard<std::mutex> guard(g_stackKeyLock);
    if (!g_stackKeyMade) {
      if (::pthread_key_create(&g_stackKey, &releaseAlternateStack) != 0)
        return;
      g_stackKeyMade = true;
    }
  }
  const std::size_t size = std::max<std::size_t>(SIGSTKSZ, 64 * 1024);
  std::unique_ptr<char[]> memory(new char[size]);
  stack_t alternate{};
  alternate.ss_sp = memory.get();
  alternate.ss_size = size;
  if (::sigaltstack(&alternate, nullptr) != 0)
    return;
  t_alternateStack = memory.release();
  ::pthread_setspecific(g_stackKey, t_alternateStack);
}

namespace {
// What install replaced, put back by uninstall; valid while g_installed.
bool g_installed = false;
struct sigaction g_previousActions[std::size(kSignals)];
std::terminate_handler g_previousTerminate = nullptr;
} // namespace

void install()
{
  // backtrace loads libgcc on its first call, which must not happen inside
  // the handler.
  void* frame[1];
  ::backtrace(frame, 1);
  refreshUtcOffset();
  installAlternateStack();
  struct sigaction action {};
  action.sa_sigaction = &handler;
  // No SA_RESETHAND: that would reset the disposition for every thread on
  // entry, and a second thread's crash would end the process at once.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < std::size(kSignals); ++i)
    ::sigaction(kSignals[i], &action, g_installed ? nullptr : &g_previousActions[i]);
  const std::terminate_handler previous = std::set_terminate(&terminateHandler);
  if (!g_installed)
    g_previousTerminate = previous;
  g_installed = true;
}

void uninstall()
{
  if (!g_installed)
    return;
  for (std::size_t i = 0; i < std::size(kSignals); ++i)
    ::sigaction(kSignals[i], &g_previousActions[i], nullptr);
  std::set_terminate(g_previousTerminate);
  g_installed = false;
  // The calling thread's stack goes now; the key goes too, so that no thread
  // ending later calls into this code. Other threads keep their stacks (still
  // valid memory) until they end.
  if (t_alternateStack) {
    disableAlternateStack();
    delete[] t_alternateStack;
    t_alternateStack = nullptr;
  }
  const std::lock_guard<std::mutex> guard(g_stackKeyLock);
  if (g_stackKeyMade) {
    ::pthread_key_delete(g_stackKey);
    g_stackKeyMade = false;
  }
}

bool prepareFolder(const std::string& folderPath)
{
  refreshUtcOffset();
  g_folder[0] = '\0';
  std::error_code error;
  const std::filesystem::path absolute =
      std::filesystem::absolute(folderPath, error).lexically_normal();
  if (error || folderPath.empty())
    return false;
  std::filesystem::create_directories(absolute, error);
  if (error || !std::filesystem::is_directory(absolute, error))
    return false;
  const std::filesystem::path probe = absolute / "check_can_write.txt";
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0)
    return false;
  ::close(fd);
  ::unlink(probe.c_str());

  std::string chosen = absolute.string();
  if (chosen.empty() || chosen.back() != '/')
    chosen += '/';
  // A name of the handler's still has to fit behind the folder.
  if (chosen.size() + 32 > sizeof(g_folder))
    return false;

  std::memcpy(g_folder, chosen.c_str(), chosen.size() + 1);
  return true;
}

bool selectFolder(const std::string& folderPath)
{
  const bool first = prepareFolder(folderPath);
  if (first || prepareFolder("."))
    return first;
  const char* temp = std::getenv("TMPDIR");
  if (!(temp && *temp && prepareFolder(temp)))
    prepareFolder("/tmp");
  return first;
}

std::string folder() { return g_folder; }

void setMessageShown(bool shown) { g_messageShown.store(shown); }

void setMessage(const std::string& message)
{
  refreshUtcOffset();
  const std::size_t length = std::min(message.size(), sizeof(g_message) - 1);
  g_message[0] = '\0';
  std::memcpy(g_message, message.data(), length);
  g_message[length] = '\0';
}

} // namespace platform::crashreport
