// ZOTSignalStop: a process that ends in order on SIGINT, SIGTERM or SIGHUP.
//
// ZOTStopOnSignals blocks the three signals in the calling thread, and so in
// every thread started from it afterwards, and starts one thread that waits
// for them (sigwait). When one arrives, that thread calls `stop` with its
// number. No signal handler is involved: `stop` is plain code on a
// thread of its own, free to lock, allocate and wait, while the other threads
// go on until the process ends. When `stop` returns, the process ends at
// once with status 128 + signal: no destructor, no atexit handler and no
// stdio flush runs, since the other threads are still at work.
//
// Call it from main before any other thread is started. A signal that is
// ignored when it is called stays ignored (a shell starts a background job
// with SIGINT ignored, nohup ignores SIGHUP). A process started by
// ZOTStartProcess begins with no signal blocked. Once per process.
#pragma once

#include <functional>

// Returns false, starting nothing, when the waiting thread cannot be started
// (the signals then keep their default action).
bool ZOTStopOnSignals(std::function<void(int signal)> stop);

// Ends the process by `signal` itself, with its default action, so that the
// parent sees it ended by that signal; exit status 128 + signal should that
// fail.
[[noreturn]] void ZOTEndBySignal(int signal);

// "SIGINT", "SIGTERM", "SIGHUP", else "signal N".
const char* ZOTSignalName(int signal, char (&buffer)[32]);
