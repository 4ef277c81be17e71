// The platform layer on Linux and other POSIX systems: the thread that
// waits for stop signals, and what it removes before the process ends.

#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <mutex>
#include <type_traits>

#include "platform/platform.h"
#include "platform/posix/internal.h"

namespace platform {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// What a stop signal must undo, shared by the thread that waits for stop
// signals and by the pending files of the other threads: the process's one
// instance, `stop_guard`. It is set up before main runs (constant
// initialisation) and never torn down (trivially destructible), so a signal
// that comes while the process exits still finds it whole. Everything in it
// is read and written with its mutex held.
struct StopGuard {
  // Held to create or remove a named temporary file and to put a pending
  // file in place, and for good by the thread that handles a stop signal:
  // a rename into place and the removal of the temporary files never
  // interleave, and nothing is renamed once a signal is being handled.
  std::mutex mutex;
  PendingFile::State* listed = nullptr;  // the pending files whose temporary name exists now
  bool settled = false;                  // the run's outcome is decided: stop signals no longer end it

  // The stop-signal thread, if one was started, and the signals it waits
  // for: the main thread's alone (EndRunOnStopSignals, SettleRun), with no
  // need of the mutex.
  bool watching = false;
  pthread_t watcher{};
  sigset_t waited{};
  int any_waited = 0;
};
static_assert(std::is_trivially_destructible_v<StopGuard>);
constinit StopGuard stop_guard;

}  // namespace

std::mutex& StopGuardMutex() { return stop_guard.mutex; }

void List(PendingFile::State& state) {
  state.next_listed = stop_guard.listed;
  stop_guard.listed = &state;
}

void Unlist(PendingFile::State& state) {
  for (PendingFile::State** at = &stop_guard.listed; *at; at = &(*at)->next_listed)
    if (*at == &state) {
      *at = state.next_listed;
      break;
    }
  state.next_listed = nullptr;
}

namespace {

// The stop-signal thread's whole life: wait for one, then end the process
// by it, unless the run has settled its outcome by then (SettleRun wakes it
// so for it to end).
void* HandleStopSignal(void*) {
  int signal_number = 0;
  while (sigwait(&stop_guard.waited, &signal_number) != 0) {
  }
  stop_guard.mutex.lock();  // held until the process ends: nothing is renamed into place after this
  if (stop_guard.settled) {
    stop_guard.mutex.unlock();
    return nullptr;  // the run ends as it decided; later signals stay blocked
  }
  for (const PendingFile::State* state = stop_guard.listed; state; state = state->next_listed)
    ::unlink(state->name.c_str());
  // An anonymous file goes with the process. The default action, unblocked
  // in this thread, ends the whole process by this signal.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  ::sigaction(signal_number, &default_action, nullptr);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, signal_number);
  pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
  ::raise(signal_number);
  ::_exit(128 + signal_number);  // only if the signal could not end it
  return nullptr;
}

}  // namespace

void EndRunOnStopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  bool any = false;
  for (const int signal_number : kStopSignals) {
    struct sigaction current {};
    if (::sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
      sigaddset(&signals, signal_number);
      any = true;
    }
  }
  if (!any || stop_guard.watching) return;
  stop_guard.waited = signals;
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &signals, &previous);
  if (pthread_create(&stop_guard.watcher, nullptr, HandleStopSignal, nullptr) != 0) {
    // No thread to wait for them: they keep their default action, and a
    // named temporary file of a run they stop is left for a later run.
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return;
  }
  stop_guard.watching = true;
  for (const int signal_number : kStopSignals)
    if (sigismember(&signals, signal_number) == 1) stop_guard.any_waited = signal_number;
}

void SettleRun() {
  {
    const std::lock_guard<std::mutex> lock(stop_guard.mutex);
    stop_guard.settled = true;
  }
  // The stop-signal thread has nothing left to do: woken by one of its
  // signals, it sees the run settled and ends, so no thread outlives the run.
  if (stop_guard.watching) {
    stop_guard.watching = false;
    pthread_kill(stop_guard.watcher, stop_guard.any_waited);
    pthread_join(stop_guard.watcher, nullptr);
  }
}

}  // namespace platform
