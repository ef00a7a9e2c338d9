// The stop on a signal: the signals blocked everywhere, one thread waiting.
#include "ZOTSignalStop.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <system_error>
#include <thread>
#include <utility>

#include "ZOTSysCalls.h"

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Ends the process at once with `status`. Not _exit: a runtime may wrap
// that (a sanitizer flushes standard output first), and another thread may
// hold standard output while it waits on a full pipe.
[[noreturn]] void ExitNow(int status) { zotsys::exitGroup(status); }

void WaitAndStop(sigset_t set, std::function<void(int signal)> stop) {
  int sig = 0;
  if (zotsys::sigwait(&set, &sig) != 0) return;  // only for a bad set: the signals stay blocked
  stop(sig);
  ExitNow(128 + sig);
}

}  // namespace

bool ZOTStopOnSignals(std::function<void(int signal)> stop) {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kStopSignals) {
    struct sigaction current {};
    if (zotsys::sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    sigaddset(&set, sig);
  }
  if (sigisemptyset(&set)) return true;  // all three ignored: nothing to wait for
  sigset_t old;
  if (zotsys::pthread_sigmask(SIG_BLOCK, &set, &old) != 0) return false;
  try {
    std::thread(WaitAndStop, set, std::move(stop)).detach();
  } catch (const std::system_error&) {
    zotsys::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return false;
  }
  return true;
}

void ZOTEndBySignal(int signal) {
  zotsys::signal(signal, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal);
  zotsys::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  zotsys::raise(signal);
  ExitNow(128 + signal);
}

const char* ZOTSignalName(int signal, char (&buffer)[32]) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      std::snprintf(buffer, sizeof buffer, "signal %d", signal);
      return buffer;
  }
}
