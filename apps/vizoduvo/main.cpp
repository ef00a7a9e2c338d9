// vizoduvo: the host program. It gathers the input logs, loads the
// measurement module, hands it the options and runs it over one site.
//
// The module is reached only through its plain C factory, found with dlsym;
// everything else goes through the operator's virtual functions. Standard
// output belongs to the module's own lines; the host writes to standard
// error only.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "HostCommandLine.h"
#include "HostConsole.h"
#include "HostInputs.h"
#include "OutputDirectory.h"
#include "VerdictStep.h"
#include "VizoDuvo.h"
#include "VizoDuvoOper.h"
#include "VizoDuvoTemp.h"
#include "ZOTConsole.h"
#include "ZOTLauncher.h"
#include "ZOTProcess.h"
#include "ZOTSignalStop.h"
#include "ZOTTemporaryFiles.h"
#include "ZOTUnicodeString.h"

namespace fs = std::filesystem;

namespace {

using namespace vizoduvo;

constexpr const char* kFactoryName = "dsc_ZOTOPAMeasure_Create";
constexpr const char* kSlaveName = "dsc_ZOTOPAMeasure_EXE";
constexpr const char* kModuleFile = "libdsc_ZOTOPAMeasure.so";
#ifndef ZOT_INSTALL_LIBDIR
#define ZOT_INSTALL_LIBDIR "lib"
#endif

// How long the slaves have to end after a stop before they are killed.
constexpr int kSlaveGraceMs = 3000;

// The stop on SIGINT, SIGTERM or SIGHUP, on the thread that waits for them:
// the slaves are ended, the half-written files and the run's temporary
// directory removed (files already in place are whole), and one line says
// so; the process then exits with 128 + the signal.
void StopRun(int signal, bool keepTemp) {
  // The module's lines that would follow tell of slaves ended by this stop:
  // held back, unless a thread holds standard output (blocked on a full
  // pipe, say); that one is not waited for.
  ftrylockfile(stdout);
  ZOTEndStartedProcesses(kSlaveGraceMs);
  ZOTRemoveTemporaryFiles();
  OutputDirectory::AbandonOnStop();  // the output directory stays as before the run
  char buffer[32];
  std::string line = std::string("vizoduvo: stopped by ") + ZOTSignalName(signal, buffer);
  if (keepTemp) {
    const ZOTUnicodeString kept = ZOTRunTempDirectoryIfAny();
    line += kept.IsEmpty() ? std::string("; no temporary directory was made")
                           : "; temporary directory kept: " + kept.Str();
  } else {
    ZOTRemoveRunTempDirectoryForGood();
  }
  line += "; exit " + std::to_string(128 + signal) + "\n";
  if (::isatty(STDERR_FILENO) == 1) line.insert(0, "\r\033[K");  // over a progress counter
  for (std::string_view rest = line; !rest.empty();) {
    const ssize_t w = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    rest.remove_prefix(static_cast<size_t>(w));
  }
}

// The program to start as the slave: an absolute path, never looked up on PATH.
std::optional<fs::path> SlavePath(const Options& opt, const fs::path& exeDir) {
  std::error_code ec;
  fs::path p = opt.slave ? fs::absolute(fs::path(*opt.slave), ec) : exeDir / kSlaveName;
  if (ec) return std::nullopt;
  return p.lexically_normal();
}

// The module installed with the host: <bin>/../<libdir>/, or <bin>/../lib/
// (the build tree, and installs whose library directory is lib).
fs::path DefaultModule(const fs::path& exeDir) {
  fs::path installed = (exeDir / ".." / ZOT_INSTALL_LIBDIR / kModuleFile).lexically_normal();
  std::error_code ec;
  if (fs::exists(installed, ec)) return installed;
  return (exeDir / ".." / "lib" / kModuleFile).lexically_normal();
}

// Loads the module and returns its factory, or null after a one-line message.
VizoDuvoFactory LoadFactory(const fs::path& module) {
  // RTLD_NOW: a module with unresolved symbols fails here, not mid-run.
  void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    Fatal("cannot load module \"" + module.string() + "\": " + (why ? why : "unknown error"));
    return nullptr;
  }
  dlerror();
  void* sym = dlsym(handle, kFactoryName);
  if (!sym) {
    Fatal("module \"" + module.string() + "\" has no " + kFactoryName);
    dlclose(handle);
    return nullptr;
  }
  // The handle stays open for the life of the process: the module's statics
  // and the virtual tables of its objects must outlive every object it made.
  return reinterpret_cast<VizoDuvoFactory>(sym);
}

// The first few of `paths`, quoted, for a one-line message.
std::string FirstFew(const std::vector<std::string>& paths) {
  constexpr size_t kShown = 3;
  std::string text;
  for (size_t i = 0; i < paths.size() && i < kShown; ++i) {
    if (i > 0) text += ", ";
    text += Quoted(paths[i]);
  }
  if (paths.size() > kShown) text += ", ...";
  return text;
}

// Runs the operator over the site and returns the exit status.
// `logFd`: the --log file, or -1.
int RunSite(VizoDuvoOper* made, const Options& opt, const fs::path& output,
            const std::optional<fs::path>& reference, std::vector<std::string> files, int logFd) {
  const size_t nFiles = files.size();
  long rc = 0;
  std::vector<ZOTUnicodeString> failed;
  std::vector<ZOTUnicodeString> withoutCase;
  int otherFailures = 0;
  int failures = 0;
  HostConsole console;
  if (logFd >= 0) console.LogTo(logFd);
  console.Start(opt.quiet, true);
  // Declared before the site so that, also when GlobalRun throws, the
  // operator goes first and the site then destroys any report left.
  std::unique_ptr<VizoDuvoOper> oper(made);
  {
    VizoDuvo site;
    site._OutputDirectory = ZOTUnicodeString(output.string());
    if (reference) {
      site._ReferenceDirectory = ZOTUnicodeString(reference->string());
      site._HasReference = 1;
    }
    for (const std::string& f : files) site.AddFile(ZOTUnicodeString(f));
    // The site holds the paths now: a run of many logs keeps them once.
    std::vector<std::string>().swap(files);
    site.SetProgress([&console](int done, int total) { console.Progress(done, total); });
    // A stream read back is of no more use: removed at once, its bytes need
    // never reach the disk. --keep-temp keeps them all.
    site.SetRemoveStreamsAfterUse(!opt.keepTemp);
    // A slave through a launcher (a job step) costs far more to start than
    // its log costs to parse: by default such slaves each take a batch.
    site.SetBatchSize(opt.batch != 0 ? static_cast<int>(opt.batch) : opt.launcher ? 0 : 1);

    oper->_NoDump = opt.noDump ? 1 : 0;
    oper->_ForceDump = opt.forceDump ? 1 : 0;
    oper->InitOptions(ZOTUnicodeString(opt.moduleOptions));
    rc = oper->GlobalRun(&site);
    std::fflush(stdout);
    failures = site.FailureCount();
    otherFailures = site.OtherFailureCount();
    failed = site.FailedFiles();
    withoutCase = site.FilesWithoutCaseStudy();
    // The operator goes before the site: the site then destroys any report
    // the clean pass left, while the module is still loaded.
    oper.reset();
  }
  console.Finish();
  if (const int err = console.LogError(); err != 0) {
    std::fprintf(stderr, "vizoduvo: cannot write the log %s: %s\n", Quoted(*opt.log).c_str(),
                 std::strerror(err));
    ++otherFailures;
  }

  // Logs that named no test case (empty, binary, not a measurement log) are
  // no failure, but a run of them is rarely what was meant.
  std::vector<std::string> unnamed;
  for (const ZOTUnicodeString& p : withoutCase) {
    const bool alsoFailed = std::any_of(failed.begin(), failed.end(),
                                        [&p](const ZOTUnicodeString& f) { return f == p; });
    if (!alsoFailed) unnamed.push_back(p.Str());
  }
  if (!unnamed.empty()) {
    std::fprintf(stderr, "vizoduvo: warning: %zu log(s) named no test case: %s\n", unnamed.size(),
                 FirstFew(unnamed).c_str());
  }
  if (otherFailures > 0) {
    std::fprintf(stderr, "vizoduvo: %d output file(s) or pass(es) failed\n", otherFailures);
  }
  const int status = (rc == 0 && failures == 0 && console.LogError() == 0) ? kExitOk : kExitFailed;
  std::fprintf(stderr, "vizoduvo: %zu log(s) read, %zu named a test case, %zu failed; exit %d\n",
               nFiles, nFiles - withoutCase.size(), failed.size(), status);
  return status;
}

}  // namespace

namespace {

int Main(int argc, char** argv) {
  // A standard descriptor left closed by the caller would be taken by the
  // first file opened, and console lines would land in it.
  ZOTOpenClosedStandardDescriptors();
  // Past a file-size limit a write fails with EFBIG (and is reported)
  // instead of ending the program. A standard output whose reader has gone
  // (`| head`) stops the console lines, not the run.
  ::signal(SIGXFSZ, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);

  Options opt;
  if (int rc = ParseArguments(argc, argv, opt); rc >= 0) return rc;
  // Before any thread is started, so that all of them leave the signals to
  // the one that waits for them.
  if (!ZOTStopOnSignals([keepTemp = opt.keepTemp](int signal) { StopRun(signal, keepTemp); })) {
    std::fprintf(stderr, "vizoduvo: warning: cannot watch for SIGINT, SIGTERM and SIGHUP\n");
  }
  if (std::string error = CheckModuleOptions(opt.moduleOptions); !error.empty()) {
    return UsageError(error);
  }
  if (std::string error = CheckVerdictRequest(opt.verdict, opt.noDump && !opt.forceDump);
      !error.empty()) {
    return UsageError(error);
  }

  // Everything is checked before anything is made: a run refused here leaves
  // no output directory behind.
  std::optional<std::string> base = BaseName();
  if (!base) return kExitUsage;

  std::optional<fs::path> exeDir = ExecutableDirectory();
  if (!exeDir) return Fatal("cannot find this program's own directory (/proc/self/exe)");
  const fs::path verdictProgram = VerdictProgram(*exeDir);
  if (opt.verdict.enabled && access(verdictProgram.c_str(), X_OK) != 0)
    return Fatal("no verdict program at " + Quoted(verdictProgram.string()));

  std::optional<fs::path> output = CheckOutput(opt.output);
  if (!output) return kExitUsage;

  std::optional<fs::path> reference;
  if (opt.reference) {
    reference = CheckReference(*opt.reference, *output, *base);
    if (!reference) return kExitUsage;
  }
  if (std::string error = CheckVerdictFiles(opt.verdict, *base); !error.empty())
    return Fatal(error);

  std::vector<std::string> files;
  if (!CollectInputs(opt.inputs, *output, files)) return kExitUsage;
  if (files.empty()) std::fprintf(stderr, "vizoduvo: no input file found\n");

  std::optional<fs::path> slave = SlavePath(opt, *exeDir);
  if (!slave) return Fatal("cannot resolve the slave program path");
  if (access(slave->c_str(), X_OK) != 0) {
    if (opt.slave) return Fatal("slave program " + Quoted(slave->string()) + " is not executable");
    std::fprintf(stderr,
                 "vizoduvo: note: no slave program at \"%s\"; out-of-process runs will fail\n",
                 slave->c_str());
  }

  // The launcher's program is resolved now, once: a run whose slaves could
  // not start is refused before any log is read.
  ZOTLauncher launcher;
  if (opt.launcher) {
    std::string why;
    if (!ZOTLauncher::Make(*opt.launcher, launcher, why)) return Fatal(why);
    if (OutOfProcessCount(opt.moduleOptions) == 0) {
      std::fprintf(stderr, "vizoduvo: note: --launcher has no effect without OutOfProcess=N\n");
    }
  }
  if (opt.batch != 0 && OutOfProcessCount(opt.moduleOptions) == 0) {
    std::fprintf(stderr, "vizoduvo: note: --batch has no effect without OutOfProcess=N\n");
  }
  std::optional<fs::path> sharedTemp;
  if (opt.sharedTemp) {
    sharedTemp = CheckSharedTemp(*opt.sharedTemp);
    if (!sharedTemp) return kExitUsage;
  }

  // A module named without a directory is a file here, not a name for the
  // loader to look up on its search path.
  fs::path module = opt.module ? fs::absolute(fs::path(*opt.module)) : DefaultModule(*exeDir);
  VizoDuvoFactory factory = LoadFactory(module);
  if (!factory) return kExitUsage;

  // The run writes beside the output directory and is put in its place at
  // the end (see OutputDirectory.h).
  OutputDirectory outputDir;
  if (!outputDir.Prepare(*output)) return kExitUsage;
  // The log, when it lies in the output directory, is one of this run's files.
  int logFd = -1;
  if (opt.log) {
    fs::path log = fs::absolute(fs::path(*opt.log)).lexically_normal();
    if (log.parent_path() == outputDir.Dir()) {
      log = outputDir.WorkDir() / log.filename();
      ::unlink(log.c_str());  // a file kept from the earlier run stays as it was
    }
    logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (logFd < 0)
      return Fatal("cannot open the log " + Quoted(*opt.log) + ": " + std::strerror(errno));
  }
  ZOTSetProgramPath(kSlaveName, ZOTUnicodeString(slave->string()));
  ZOTSetProgramLauncher(kSlaveName, launcher);
  ZOTSetProcessTimeLimit(opt.slaveTimeout);
  if (sharedTemp) ZOTSetRunTempRoot(ZOTUnicodeString(sharedTemp->string()));

  int status = kExitFailed;
  bool placed = false;  // the run is in the output directory
  try {
    VizoDuvoOper* oper = nullptr;
    long made = factory(&oper);
    if (made != 0 || oper == nullptr) {
      Fatal("the module's factory made no operator");
      status = kExitUsage;
    } else {
      status = RunSite(oper, opt, outputDir.WorkDir(), reference, std::move(files), logFd);
      placed = outputDir.Commit();
      if (!placed) status = kExitFailed;
    }
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "vizoduvo: run stopped by an error: %s\n", e.what());
    status = kExitFailed;
  } catch (...) {
    std::fflush(stdout);
    std::fprintf(stderr, "vizoduvo: run stopped by an unknown error\n");
    status = kExitFailed;
  }

  if (logFd >= 0) ::close(logFd);
  if (opt.keepTemp) {
    // Named only when there is one: none is made for a run without logs, and
    // one that could not be made has no path.
    const ZOTUnicodeString kept = ZOTRunTempDirectoryIfAny();
    if (kept.IsEmpty()) {
      std::fprintf(stderr, "vizoduvo: no temporary directory was made\n");
    } else {
      std::fprintf(stderr, "vizoduvo: temporary directory kept: %s\n", kept.CastToCharPtr());
    }
  } else {
    ZOTRemoveRunTempDirectory();
  }
  // The verdict reads the summary files this run wrote; a run that failed
  // keeps its own status, and one not put in place is not judged.
  if (opt.verdict.enabled && placed) {
    // A standard output whose reader has gone takes no digest: the
    // verdict's status stays its own.
    ZOTConsoleStopIfReaderGone();
    const int verdictStatus = RunVerdict(verdictProgram, opt.verdict, outputDir.Dir());
    if (status == kExitOk) status = verdictStatus;
    std::fprintf(stderr, "vizoduvo: verdict exit %d; exit %d\n", verdictStatus, status);
  }
  std::fflush(stdout);
  return status;
}

}  // namespace

// Out of memory outside the run's own handling (which names what a shortage
// cost): one line, the run's temporary directory removed, exit 1. The line
// allocates nothing.
int main(int argc, char** argv) {
  try {
    return Main(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    static constexpr char kLine[] = "vizoduvo: out of memory; exit 1\n";
    if (::write(STDERR_FILENO, kLine, sizeof kLine - 1) < 0) {
    }
    try {
      ZOTRemoveRunTempDirectory();
    } catch (const std::bad_alloc&) {
      // No memory for the directory's state: none was made.
    }
    return kExitFailed;
  }
}
