#include "ZOTSignalStop.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "ZOTSysCalls.h"

// Each case is a child process (a death test) that sends itself a signal.
namespace {

pid_t g_mainThread = 0;

// Says which signal it got and whether on a thread of its own.
void SayStop(int signal) {
  std::fprintf(stderr, "stop %d on %s\n", signal,
               ::gettid() == g_mainThread ? "the main thread" : "its own thread");
}

[[noreturn]] void SendAndWait(int signal) {
  // A thread started after the call leaves the signal to the waiting one.
  std::thread([] {
    for (;;) ::pause();
  }).detach();
  ::kill(::getpid(), signal);
  for (;;) ::pause();
}

}  // namespace

TEST(ZOTSignalStopDeathTest, StopRunsOnItsOwnThreadThenExits128PlusSignal) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    EXPECT_EXIT(
        {
          g_mainThread = ::gettid();
          if (!ZOTStopOnSignals(SayStop)) _exit(1);
          SendAndWait(signal);
        },
        ::testing::ExitedWithCode(128 + signal),
        "stop " + std::to_string(signal) + " on its own thread");
  }
}

// A signal ignored when the stop is set up stays ignored (as a shell's
// background job or nohup want); the others still stop.
TEST(ZOTSignalStopDeathTest, AnIgnoredSignalStaysIgnored) {
  EXPECT_EXIT(
      {
        ::signal(SIGHUP, SIG_IGN);
        if (!ZOTStopOnSignals(SayStop)) _exit(1);
        ::kill(::getpid(), SIGHUP);
        ::usleep(100 * 1000);
        SendAndWait(SIGTERM);
      },
      ::testing::ExitedWithCode(128 + SIGTERM), "^stop 15 ");
}

// The stop may end the process by the signal itself instead.
TEST(ZOTSignalStopDeathTest, EndBySignal) {
  EXPECT_EXIT(
      {
        if (!ZOTStopOnSignals([](int signal) { ZOTEndBySignal(signal); })) _exit(1);
        SendAndWait(SIGINT);
      },
      ::testing::KilledBySignal(SIGINT), "");
}

TEST(ZOTSignalStop, SignalNames) {
  char buffer[32];
  EXPECT_STREQ(ZOTSignalName(SIGINT, buffer), "SIGINT");
  EXPECT_STREQ(ZOTSignalName(SIGTERM, buffer), "SIGTERM");
  EXPECT_STREQ(ZOTSignalName(SIGHUP, buffer), "SIGHUP");
  EXPECT_STREQ(ZOTSignalName(SIGUSR1, buffer), ("signal " + std::to_string(SIGUSR1)).c_str());
}

// Signals that cannot be blocked are not waited for: the call says so, and
// nothing changes.
TEST(ZOTSignalStop, AFailedBlockIsReported) {
  ZOTSysCallOverride refused(ZOTSysCallTable.pthread_sigmask,
                             [](int, const sigset_t*, sigset_t*) { return EINVAL; });
  EXPECT_FALSE(ZOTStopOnSignals(SayStop));
  sigset_t now;
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, nullptr, &now), 0);
  EXPECT_FALSE(sigismember(&now, SIGTERM));
}
