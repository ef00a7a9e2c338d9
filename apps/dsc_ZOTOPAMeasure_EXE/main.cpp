// dsc_ZOTOPAMeasure_EXE: the slave program. The master starts it with the
// stream file of one report (argv[1]), its output directory (argv[2]) and its
// log (argv[3]); it loads the module installed beside it and hands
// everything to the module's slave entry (dsc_ZOTOPAMeasure_SlaveMain, which
// runs oper_ZOTOPAMeasure::main), whose result is the exit status. Started
// as `--batch LIST OUTPUT-DIRECTORY`, it hands a batch of logs to the
// module's batch entry (dsc_ZOTOPAMeasure_SlaveBatchMain) instead.
#include <dlfcn.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "VizoDuvoTemp.h"
#include "ZOTProcess.h"
#include "ZOTSignalStop.h"
#include "ZOTTemporaryFiles.h"
#include "ZOTUnicodeString.h"

namespace {

// The module's plain C slave entry, which runs oper_ZOTOPAMeasure::main.
constexpr const char* kSlaveEntry = "dsc_ZOTOPAMeasure_SlaveMain";
constexpr const char* kBatchEntry = "dsc_ZOTOPAMeasure_SlaveBatchMain";
constexpr const char* kBatchFlag = "--batch";
constexpr const char* kModuleFile = "libdsc_ZOTOPAMeasure.so";
constexpr int kExitCannotLoad = 2;
#ifndef ZOT_INSTALL_LIBDIR
#define ZOT_INSTALL_LIBDIR "lib"
#endif

using SlaveEntry = int (*)(int, char**, char**);

// The module beside this program: ../<libdir>/libdsc_ZOTOPAMeasure.so when
// installed there, else ../lib/ (the build tree).
bool ModulePath(std::string& path) {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return false;
  buf[n] = '\0';
  std::string exe(buf);
  size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return false;
  std::string bin = exe.substr(0, slash);
  path = bin + "/../" + ZOT_INSTALL_LIBDIR + "/" + kModuleFile;
  if (access(path.c_str(), F_OK) != 0) path = bin + "/../lib/" + kModuleFile;
  return true;
}

}  // namespace

#ifndef ZOT_VERSION
#define ZOT_VERSION "unknown"
#endif

int main(int argc, char** argv, char** envp) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("dsc_ZOTOPAMeasure_EXE %s\n", ZOT_VERSION);
    return 0;
  }
  // Started with a standard descriptor closed, the slave would have its
  // stream file take its place (and console lines written into it).
  ZOTOpenClosedStandardDescriptors();
  // Stopped (by its master's stop, by its master's end, or by hand), it
  // removes the files it was writing and ends by the signal, so that the
  // master tells of it as before.
  ZOTStopOnSignals([](int signal) {
    ZOTRemoveTemporaryFiles();
    ZOTEndBySignal(signal);
  });
  // The slave ends with the master that started it, even one killed with
  // SIGKILL or one that started it through a wrapper, and does not start at
  // all when that master has already gone.
  pid_t starter = 0;
  if (!ZOTEndWithStarter(starter)) {
    std::fprintf(stderr, "dsc_ZOTOPAMeasure_EXE: the master that started it (pid %ld) has ended\n",
                 static_cast<long>(starter));
    return 1;
  }
  // Past a file-size limit a write fails with EFBIG (and is reported)
  // instead of ending the program; a console whose reader has gone stops
  // the lines, not the parse.
  ::signal(SIGXFSZ, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);
  // The report's temporary names lie in the master's private run directory,
  // the directory of the stream file (of a batch: of its list); the slave
  // works there only.
  const bool batch = argc >= 3 && std::strcmp(argv[1], kBatchFlag) == 0;
  const char* inRunDirectory = batch ? argv[2] : argc >= 2 ? argv[1] : nullptr;
  if (inRunDirectory && !ZOTAdoptRunTempDirectory(ZOTUnicodeString(inRunDirectory))) {
    std::fprintf(stderr, "dsc_ZOTOPAMeasure_EXE: \"%s\" does not lie in a private run directory\n",
                 inRunDirectory);
    return 1;
  }
  std::string module;
  if (!ModulePath(module)) {
    std::fprintf(stderr, "dsc_ZOTOPAMeasure_EXE: cannot find this program's directory\n");
    return kExitCannotLoad;
  }
  void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    std::fprintf(stderr, "dsc_ZOTOPAMeasure_EXE: cannot load module \"%s\": %s\n", module.c_str(),
                 why ? why : "unknown error");
    return kExitCannotLoad;
  }
  dlerror();
  const char* entryName = batch ? kBatchEntry : kSlaveEntry;
  auto entry = reinterpret_cast<SlaveEntry>(dlsym(handle, entryName));
  if (!entry) {
    std::fprintf(stderr, "dsc_ZOTOPAMeasure_EXE: module \"%s\" has no slave entry %s\n",
                 module.c_str(), entryName);
    return kExitCannotLoad;
  }
  // The module stays loaded until the process ends: its statics are
  // destroyed at exit, after main has returned.
  int rc = entry(argc, argv, envp);
  std::fflush(stdout);
  return rc;
}
