// A slave for the out-of-process tests. It records in its output directory
// (argv[2]; argv[3] for a batch, "--batch LIST DIR") how many slaves run at
// once, then does what the file "slave-mode" there asks for the log whose
// stream holds a given text, and otherwise works as the real slave does
// (oper_ZOTOPAMeasure::main); in a batch, log by log as the real one does.
//
// "slave-mode" lines: MODE TEXT, MODE one of
//   crash  ends by SIGSEGV       hang  sleeps until killed
//   exit3  exits with 3 at once  noop  exits with 0 without writing back
//   swap   (a third word: OTHER) parses the log OTHER of the same directory
//          instead and writes that valid stream of another log back
//   nopause (any second word)  starts without the 0.3 s pause below
// Bookkeeping, under an flock on "slaves.lock": "slaves.count" holds the
// number running now, the most seen at once, and the number started.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "VizoDuvo.h"
#include "VizoDuvoTemp.h"
#include "format/report_ZOTOPAMeasure.h"
#include "oper_ZOTOPAMeasure.h"
#include "oper_ZOTOPAMeasure_Slave.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Adds `delta` to the running count under the lock and keeps the maximum.
void Count(const std::string& dir, int delta) {
  const std::string lockPath = dir + "/slaves.lock";
  int fd = ::open(lockPath.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ::flock(fd, LOCK_EX);
  int running = 0, most = 0, started = 0;
  std::istringstream(ReadAll(dir + "/slaves.count")) >> running >> most >> started;
  running += delta;
  if (running > most) most = running;
  if (delta > 0) ++started;
  std::ofstream(dir + "/slaves.count", std::ios::trunc)
      << running << ' ' << most << ' ' << started << '\n';
  ::flock(fd, LOCK_UN);
  ::close(fd);
}

// Reads the stream, points it at the log `other` beside its own, and has the
// module parse that one and write its stream back into this log's file.
int Swap(const std::string& stream, const std::string& outputDirectory, const std::string& other) {
  const ZOTUnicodeString name(stream);
  ZOTSetRunTempDirectory(ZOTUnicodeString(stream.substr(0, stream.rfind('/'))));
  VizoDuvo site;
  site._OutputDirectory = ZOTUnicodeString(outputDirectory);
  report_ZOTOPAMeasure report(nullptr);
  report.SetSite(&site);
  if (report.ReadTemporaryFile(name) != 0 || !report._StoredFileName) return 1;
  const std::string own = report._StoredFileName->Str();
  *report._StoredFileName = ZOTUnicodeString(own.substr(0, own.rfind('/') + 1) + other);
  oper_ZOTOPAMeasure::RunSlave(&report);
  return 0;
}

// One log: argv[1] its stream, argv[2] the output directory.
int One(int argc, char** argv, char** envp) {
  if (argc < 3) return oper_ZOTOPAMeasure::main(argc, argv, envp);
  const std::string dir = argv[2];
  const std::string stream = ReadAll(argv[1]);
  std::istringstream modes(ReadAll(dir + "/slave-mode"));
  std::string mode, text;
  while (modes >> mode >> text) {
    if (stream.find(text) == std::string::npos) continue;
    if (mode == "crash") {
      const rlimit noCore{0, 0};
      ::setrlimit(RLIMIT_CORE, &noCore);
      ::signal(SIGSEGV, SIG_DFL);  // past any sanitizer's handler
      ::raise(SIGSEGV);
    }
    if (mode == "hang") {
      for (;;) ::pause();
    }
    if (mode == "exit3") return 3;
    if (mode == "noop") return 0;
    if (mode == "swap") {
      std::string other;
      modes >> other;
      return Swap(argv[1], dir, other);
    }
  }
  return oper_ZOTOPAMeasure::main(argc, argv, envp);
}

}  // namespace

int main(int argc, char** argv, char** envp) {
  const bool batch = argc >= 4 && std::string(argv[1]) == oper_ZOTOPAMeasure_Slave::kBatchFlag;
  if (argc < 3) return oper_ZOTOPAMeasure::main(argc, argv, envp);
  const std::string dir = argv[batch ? 3 : 2];
  Count(dir, +1);
  if (ReadAll(dir + "/slave-mode").find("nopause") == std::string::npos)
    ::usleep(300 * 1000);  // long enough for the other slaves to start
  Count(dir, -1);
  if (batch) return oper_ZOTOPAMeasure_Slave::RunBatch(argc, argv, envp, One);
  return One(argc, argv, envp);
}
