// Process start and wait of the system library: posix_spawn, never a shell.
#pragma once

#include <sys/types.h>

#include <functional>

#include "ZOTLauncher.h"
#include "ZOTUnicodeString.h"

struct ZOTProcessStatus {
  bool exited = false;  // ended by exit; `code` is its exit value
  int code = 0;
  bool signaled = false;  // ended by a signal; `signal` is its number
  int signal = 0;
  bool timedOut = false;  // killed by ZOTWaitProcess after the time limit
  // Started through a launcher: the status is the launcher's, which passes
  // the program's on (an exit value above 128 then usually tells the signal
  // that ended the program).
  bool launched = false;
};

// Tells the facility which program to start under `name` (for example the
// slave program's absolute path). A name never registered is started only as
// an absolute or relative path, never looked up on PATH.
void ZOTSetProgramPath(const char* name, const ZOTUnicodeString& path);
ZOTUnicodeString ZOTGetProgramPath(const char* name);
// Has the program registered under `name` started through `launcher`: its
// program, with the launcher's words, the registered path (made absolute)
// and then the arguments after argv[0]; the launcher's standard input is
// /dev/null. An empty launcher starts it directly again (the default).
void ZOTSetProgramLauncher(const char* name, const ZOTLauncher& launcher);
// Time limit, in seconds, after which ZOTWaitProcess kills the child with
// SIGKILL; 0 (the default) means none. A child started through a launcher
// gets SIGTERM first, so that the launcher can end the program it started
// (a scheduler cancels its job step), and SIGKILL only when it is still
// running 10 seconds later.
void ZOTSetProcessTimeLimit(unsigned seconds);

// Starts `name` with the NULL-ended argument vector `argv` (argv[0] is the
// program's name); an argument enclosed in double quotes is handed over
// without them. `flags`: pass 0. Returns 0 and sets `pid` when started;
// negative otherwise (then `status` is left as it was), also once
// ZOTEndStartedProcesses has run.
//
// The child starts with no signal blocked and every signal at its default,
// as the leader of a process group of its own, so that whatever it starts in
// turn (a launcher's children) is ended with it. A standard descriptor that
// is closed here is /dev/null in the child. A child started directly finds
// this process's id in the environment variable ZOT_PARENT_PID and, in
// ZOT_PARENT_PIPE, a pipe that hangs up when this process ends, for
// ZOTEndWithStarter; one started through a launcher finds neither (the
// program the launcher runs has another parent, maybe on another machine).
long ZOTStartProcess(const char* name, char* const argv[], int flags, pid_t& pid,
                     ZOTProcessStatus& status);
// Waits until the process has ended and fills `status`. Returns 0, or a
// negative value when the wait failed. The time limit's signals go to the
// child's whole process group, and so does SIGTERM once the child has
// ended: what it left running there (a launcher's children) ends with it.
long ZOTWaitProcess(pid_t pid, ZOTProcessStatus& status);
// The same for a child that does several pieces of work one after the other
// (a slave given a batch of logs): the time limit bounds each piece rather
// than the whole. `progressed` is asked, every quarter of the limit (at
// least every 100 ms), whether the child has ended a piece since it was last
// asked; the limit then starts again from that moment. Without a time limit
// it is never asked.
long ZOTWaitProcess(pid_t pid, ZOTProcessStatus& status, const std::function<bool()>& progressed);

class ZOTFileWatch;
// What else wakes the wait of a child that works piece by piece, so that the
// caller takes each piece as it ends rather than all of them at the end: a
// watched file that was written (`watch`, may be null) and, at the latest,
// every `everyMs` milliseconds (0: never).
struct ZOTWaitWake {
  const ZOTFileWatch* watch = nullptr;
  int everyMs = 0;
};
// The same, and `progressed` is also asked at each wake, with or without a
// time limit (the time limit then starts again when it says true).
long ZOTWaitProcess(pid_t pid, ZOTProcessStatus& status, const std::function<bool()>& progressed,
                    const ZOTWaitWake& wake);

// Ends every process started by ZOTStartProcess that has not been waited for:
// SIGTERM to each one's process group (a launcher passes it on), up to
// `graceMs` milliseconds for them to end, then SIGKILL to those left and up
// to as long again. From then on ZOTStartProcess starts nothing. For a
// process that is stopping; their waiters (ZOTWaitProcess) still reap them.
// Returns how many are still running at the end (0 when all ended).
int ZOTEndStartedProcesses(int graceMs);

// For a program started by ZOTStartProcess: asks the system to send SIGTERM
// to this process when the thread that started it ends (PR_SET_PDEATHSIG;
// ZOTWaitProcess keeps that thread waiting for as long as the child runs,
// so this is the death of the starter), then checks that the starter, named
// by ZOT_PARENT_PID, still runs: on the pipe of ZOT_PARENT_PIPE, which holds
// also when a wrapper started this program as its own child, and then
// watches that pipe on a thread of its own, sending this process SIGTERM
// when the starter ends; without the pipe (a wrapper closed it), by the
// starter still being this process's parent. Returns false when the starter
// has ended (the caller should end at once), true otherwise; sets `starter`
// to its id, or to 0 when there is no ZOT_PARENT_PID (started by hand or
// through a launcher: nothing is asked then). Call it after
// ZOTStopOnSignals, so that the watching thread leaves SIGTERM to it.
bool ZOTEndWithStarter(pid_t& starter);

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so
// that no file opened later takes its place (console lines would land in
// it). Call it first thing in main. False when one could not be opened.
bool ZOTOpenClosedStandardDescriptors();
