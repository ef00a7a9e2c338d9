// ZOTConsole: the lines a run prints on standard output, which a thread may
// hold back so that they are printed later, in their turn.
//
// A thread that does work ahead of its turn (the parse of a later log) holds
// its lines in a buffer while it works; whoever takes its result prints them
// with ZOTConsolePrint when the work's turn comes. The console then reads as
// if the work had been done in turn.
#pragma once

#include <string>
#include <string_view>

// Prints `text` (one or more whole lines) on standard output and flushes, in
// one locked write, so that lines of two threads never mix; or appends it to
// the calling thread's held lines while a ZOTConsoleHold is alive there. When
// held lines cannot grow (no memory), `text` is printed at once instead:
// early, never lost.
void ZOTConsolePrint(std::string_view text);
// The same, followed by a line end, without building the whole line first.
void ZOTConsolePrintLine(std::string_view line);
// The same with printf formatting.
void ZOTConsolePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// When standard output is a pipe or socket whose reader has gone (`| head`
// has read its lines), makes it /dev/null: console lines written later, by
// this process or a program it starts afterwards, go nowhere instead of
// failing or ending a program that does not ignore SIGPIPE. A write that
// finds the reader gone calls it. True when standard output was replaced.
bool ZOTConsoleStopIfReaderGone();

// While alive, the calling thread's console text is appended to `into`
// instead of printed. Holds nest: the inner one wins until it ends.
class ZOTConsoleHold {
 public:
  explicit ZOTConsoleHold(std::string& into);
  ~ZOTConsoleHold();
  ZOTConsoleHold(const ZOTConsoleHold&) = delete;
  ZOTConsoleHold& operator=(const ZOTConsoleHold&) = delete;

 private:
  std::string* previous_;
};
