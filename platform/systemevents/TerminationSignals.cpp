/*
 * Turns SIGTERM and SIGINT into handler calls on a Qt event loop. The constructor claims a
 * process-wide flag, opens a pipe, sets a notifier on its read end and only then installs
 * onSignal, which writes one byte per signal for the notifier's callback to read. The pipe and the
 * flag are global because a signal handler is given no object.
 */
#include "platform/systemevents/TerminationSignals.h"

#include <QtCore/QObject>
#include <QtCore/QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace platform::systemevents {
namespace {

// The pipe between the signal handler and the event loop; only a write
// happens in the handler.
int g_pipe[2] = {-1, -1};
std::atomic<bool> g_followed{false};

constexpr char kTerminateByte = 't';
constexpr char kInterruptByte = 'i';

int signalNumber(TerminationSignal signal) noexcept
{
  return signal == TerminationSignal::Terminate ? SIGTERM : SIGINT;
}

void onSignal(int number)
{
  // The write may change errno while the interrupted code is about to read it. When the pipe is
  // full the write fails at once and the byte is dropped.
  const int saved = errno;
  const char byte = number == SIGTERM ? kTerminateByte : kInterruptByte;
  [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
  errno = saved;
}

} // namespace

const char* terminationSignalName(TerminationSignal signal) noexcept
{
  return signal == TerminationSignal::Terminate ? "SIGTERM" : "SIGINT";
}

struct TerminationSignals::State
{
  struct Followed
  {
    int number;
    struct sigaction previous;
  };
  std::vector<Followed> followed;
  std::unique_ptr<QSocketNotifier> notifier;
};

TerminationSignals::TerminationSignals(const std::vector<TerminationSignal>& signals,
                                       Handler handler, LogLine log)
{
  const auto say = [&](const std::string& line) {
    if (log)
      log(line);
  };
  // Testing and claiming in one step keeps two constructors from both passing. The loser has no
  // _state, so its destructor leaves the winner's pipe and handlers alone.
  if (g_followed.exchange(true)) {
    say("Termination signals: followed by another object already; this one follows none");
    return;
  }
  if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    say("Termination signals: no pipe; they keep their usual effect");
    g_followed = false;
    return;
  }
  _state = std::make_unique<State>();
  _state->notifier = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
  QObject::connect(_state->notifier.get(), &QSocketNotifier::activated,
                   [handler = std::move(handler)] {
                     char bytes[16];
                     ssize_t n;
                     // Reads until the pipe is empty; being non-blocking, it then answers -1
                     // instead of waiting.
                     while ((n = ::read(g_pipe[0], bytes, sizeof bytes)) > 0) {
                       for (ssize_t i = 0; i < n; ++i) {
                         if (handler)
                           handler(bytes[i] == kTerminateByte ? TerminationSignal::Terminate
                                                              : TerminationSignal::Interrupt);
                       }
                     }
                   });
  for (const TerminationSignal signal : signals) {
    struct sigaction action
    {
    };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    State::Followed f{signalNumber(signal), {}};
    ::sigaction(f.number, &action, &f.previous);
    _state->followed.push_back(f);
  }
}

TerminationSignals::~TerminationSignals()
{
  if (!_state)
    return;
  // Newest first matters when a signal is listed twice: the second entry saved onSignal as its
  // previous handler, and only the first holds the original, which must be restored last.
  for (auto it = _state->followed.rbegin(); it != _state->followed.rend(); ++it)
    ::sigaction(it->number, &it->previous, nullptr);
  // The notifier must stop watching the descriptor before it is closed.
  _state->notifier.reset();
  ::close(g_pipe[0]);
  ::close(g_pipe[1]);
  g_pipe[0] = g_pipe[1] = -1;
  g_followed = false;
}

bool TerminationSignals::following() const noexcept
{
  return _state != nullptr;
}

} // namespace platform::systemevents
