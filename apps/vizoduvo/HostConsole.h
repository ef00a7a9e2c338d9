// The host's console: what reaches the user while the module runs.
//
// The module (and every slave it starts) writes its lines to standard output.
// With --quiet, or when a progress counter is drawn on a terminal that also
// shows standard output, those lines pass through a pipe that the host reads:
// --quiet keeps only the failure lines ("<*", "<**", and a log's end line
// that ends in "FAILED"), and the counter is cleared before a line is shown
// and drawn again after it. With a log file (--log), every line goes to it
// and the console shows what --quiet shows. Without any of these, standard
// output is left alone. When its reader leaves (`| head`), the lines stop,
// and standard output is /dev/null once given back.
#pragma once

#include <string_view>
#include <thread>

#include "ZOTMutex.h"

class HostConsole {
 public:
  HostConsole() = default;
  HostConsole(const HostConsole&) = delete;
  HostConsole& operator=(const HostConsole&) = delete;
  ~HostConsole() { Finish(); }

  // `quiet`: show only the module's failure lines. `progress`: draw the
  // counter (only when standard error is a terminal). Returns false, after a
  // message, when standard output could not be taken over; the run then goes
  // on with standard output left alone.
  bool Start(bool quiet, bool progress);
  // Before Start: every line of the module is written to `fd` too (the
  // caller keeps it open until Finish).
  void LogTo(int fd) { logFd_ = fd; }
  // After Finish: the error number of the first write to the log that
  // failed (the lines after it are not in the log), or 0.
  int LogError() const { return logError_; }
  // Draws "[done/total] logs" in place on standard error. Any thread.
  void Progress(int done, int total);
  // Passes the rest of standard output on, gives standard output back and
  // clears the counter. Called again, it does nothing.
  void Finish();

 private:
  void Pump();
  // Passes `text` on: a whole line, or, with `continued`, the rest of the
  // line shown last (the quiet filter judges a line by its start).
  void Show(std::string_view text, bool continued = false);
  void ClearCounter() ZOT_REQUIRES(mu_);
  void DrawCounter() ZOT_REQUIRES(mu_);

  bool quiet_ = false;
  bool progress_ = false;
  bool filtering_ = false;
  int readFd_ = -1;
  int logFd_ = -1;
  int logError_ = 0;
  int savedStdout_ = -1;
  std::thread pump_;
  ZOTMutex mu_;
  char counter_[48] ZOT_GUARDED_BY(mu_) = {};     // the counter's text
  size_t counterLength_ ZOT_GUARDED_BY(mu_) = 0;  // 0 when none is drawn
  bool shown_ = false;                            // the line under way is shown (Pump's thread)
  bool readerGone_ ZOT_GUARDED_BY(mu_) = false;   // standard output's reader has gone
};
