// vizoduvo: the host program. It gathers the input logs, loads the
// measurement module, hands it the options and runs it over one site.
//
// The module is reached only through its plain C factory, found with dlsym;
// everything else goes through the operator's virtual functions. Standard
// output belongs to the module's own lines; the host writes to standard
// error only.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "VizoDuvo.h"
#include "VizoDuvoOper.h"
#include "VizoDuvoTemp.h"
#include "ZOTProcess.h"
#include "ZOTUnicodeString.h"

namespace fs = std::filesystem;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr const char* kFactoryName = "dsc_ZOTOPAMeasure_Create";
constexpr const char* kSlaveName = "dsc_ZOTOPAMeasure_EXE";
constexpr const char* kModuleFile = "libdsc_ZOTOPAMeasure.so";
#ifndef ZOT_INSTALL_LIBDIR
#define ZOT_INSTALL_LIBDIR "lib"
#endif

constexpr const char* kUsage =
    "usage: vizoduvo --output DIR [--reference DIR] [--options STRING]\n"
    "                [--no-dump] [--force-dump] [--module PATH] [--slave PATH]\n"
    "                [--slave-timeout SECONDS] [--keep-temp] INPUT...\n"
    "\n"
    "Reads the measurement logs INPUT (a directory stands for every regular\n"
    "file below it, sorted by path) and writes the summary CSV files, and with\n"
    "--reference the differential CSV files, into DIR.\n"
    "\n"
    "  --output DIR             output directory (made when missing)\n"
    "  --reference DIR          output directory of an earlier run to compare with\n"
    "  --options STRING         module options, e.g. \"OutOfProcess=2\",\n"
    "                           \"Sections=@CSI|@ElucidationTags\", \"KeyWords=a|b\"\n"
    "  --no-dump                write no summary files\n"
    "  --force-dump             write the summary files even with --no-dump\n"
    "  --module PATH            module to load (default: ../lib/libdsc_ZOTOPAMeasure.so\n"
    "                           beside this program)\n"
    "  --slave PATH             slave program (default: dsc_ZOTOPAMeasure_EXE beside\n"
    "                           this program)\n"
    "  --slave-timeout SECONDS  kill a slave that runs longer (default: no limit)\n"
    "  --keep-temp              keep the run's temporary directory and print its path\n"
    "  --help                   print this help\n"
    "\n"
    "Exit status: 0 when every file was processed, 1 when a file or a pass\n"
    "failed, 2 for a usage error or a module that cannot be loaded.\n";

struct Options {
  std::string output;
  std::optional<std::string> reference;
  std::string moduleOptions;
  bool noDump = false;
  bool forceDump = false;
  std::optional<std::string> module;
  std::optional<std::string> slave;
  unsigned slaveTimeout = 0;
  bool keepTemp = false;
  std::vector<std::string> inputs;
};

// A usage error: one line of reason, then the usage, on standard error.
int UsageError(const std::string& reason) {
  std::fprintf(stderr, "vizoduvo: %s\n%s", reason.c_str(), kUsage);
  return kExitUsage;
}

// A one-line error that stops the run before any log is read.
int Fatal(const std::string& message) {
  std::fprintf(stderr, "vizoduvo: %s\n", message.c_str());
  return kExitUsage;
}

// Reads a decimal count of seconds; rejects signs, blanks and overflow.
bool ParseSeconds(const std::string& text, unsigned& out) {
  if (text.empty() || text.size() > 9) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  out = value;
  return true;
}

// Parses the command line. Returns -1 when the run may go on, else the exit
// status (0 after --help).
int ParseArguments(int argc, char** argv, Options& opt) {
  bool sawOutput = false;
  bool endOfOptions = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (endOfOptions || arg.empty() || arg[0] != '-' || arg == "-") {
      opt.inputs.push_back(arg);
      continue;
    }
    if (arg == "--") {
      endOfOptions = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return kExitOk;
    }
    // --name=value or --name value.
    std::string name = arg;
    std::optional<std::string> inlineValue;
    if (size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      inlineValue = arg.substr(eq + 1);
    }
    auto flag = [&](bool& target) {
      if (inlineValue) return UsageError("option " + name + " takes no value");
      target = true;
      return -1;
    };
    auto value = [&](std::string& target) {
      if (inlineValue) {
        target = *inlineValue;
        return -1;
      }
      if (i + 1 >= argc) return UsageError("option " + name + " needs a value");
      target = argv[++i];
      return -1;
    };
    std::string v;
    int rc = -1;
    if (name == "--output") {
      rc = value(opt.output);
      sawOutput = true;
    } else if (name == "--reference") {
      if ((rc = value(v)) < 0) opt.reference = v;
    } else if (name == "--options") {
      rc = value(opt.moduleOptions);
    } else if (name == "--no-dump") {
      rc = flag(opt.noDump);
    } else if (name == "--force-dump") {
      rc = flag(opt.forceDump);
    } else if (name == "--module") {
      if ((rc = value(v)) < 0) opt.module = v;
    } else if (name == "--slave") {
      if ((rc = value(v)) < 0) opt.slave = v;
    } else if (name == "--slave-timeout") {
      if ((rc = value(v)) < 0 && !ParseSeconds(v, opt.slaveTimeout))
        rc = UsageError("--slave-timeout needs a whole number of seconds, not \"" + v + "\"");
    } else if (name == "--keep-temp") {
      rc = flag(opt.keepTemp);
    } else {
      rc = UsageError("unknown option " + name);
    }
    if (rc >= 0) return rc;
  }
  if (!sawOutput || opt.output.empty()) return UsageError("--output DIR is required");
  if (opt.reference && opt.reference->empty()) return UsageError("--reference needs a directory");
  if (opt.inputs.empty()) return UsageError("no INPUT given");
  return -1;
}

// The directory that holds this program, from /proc/self/exe.
std::optional<fs::path> ExecutableDirectory() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::nullopt;
  buf[n] = '\0';
  return fs::path(buf).parent_path();
}

// True when `path` is `dir` itself or lies below it (both canonical).
bool IsUnder(const fs::path& path, const fs::path& dir) {
  auto d = dir.begin(), p = path.begin();
  for (; d != dir.end(); ++d, ++p) {
    if (p == path.end() || *p != *d) return false;
  }
  return true;
}

// True when `path` resolves to a place inside the output directory.
bool IsInOutput(const fs::path& path, const fs::path& outputCanonical) {
  std::error_code ec;
  fs::path c = fs::weakly_canonical(path, ec);
  return !ec && IsUnder(c, outputCanonical);
}

// Expands the inputs into the list of logs, in the order the run visits
// them: files as given; a directory as every regular file below it, sorted
// by path in byte order; nothing that lies in the output directory. Returns
// false (after a message) when an input does not exist.
bool CollectInputs(const std::vector<std::string>& inputs, const fs::path& outputCanonical,
                   std::vector<std::string>& files) {
  for (const std::string& input : inputs) {
    std::error_code ec;
    fs::path given = fs::absolute(fs::path(input), ec).lexically_normal();
    if (ec) {
      std::fprintf(stderr, "vizoduvo: cannot resolve input \"%s\": %s\n", input.c_str(),
                   ec.message().c_str());
      return false;
    }
    fs::file_status st = fs::status(given, ec);
    if (ec || !fs::exists(st)) {
      std::fprintf(stderr, "vizoduvo: no such input \"%s\"\n", input.c_str());
      return false;
    }
    if (!fs::is_directory(st)) {
      if (IsInOutput(given, outputCanonical)) {
        std::fprintf(stderr, "vizoduvo: skipping \"%s\": it lies in the output directory\n",
                     input.c_str());
        continue;
      }
      files.push_back(given.string());
      continue;
    }
    if (IsInOutput(given, outputCanonical)) {
      std::fprintf(stderr, "vizoduvo: skipping \"%s\": it lies in the output directory\n",
                   input.c_str());
      continue;
    }
    std::vector<std::string> found;
    fs::recursive_directory_iterator it(given, fs::directory_options::skip_permission_denied, ec);
    if (ec) {
      std::fprintf(stderr, "vizoduvo: cannot read directory \"%s\": %s\n", input.c_str(),
                   ec.message().c_str());
      return false;
    }
    for (auto end = fs::recursive_directory_iterator(); it != end; it.increment(ec)) {
      if (ec) {
        std::fprintf(stderr, "vizoduvo: cannot read below \"%s\": %s\n", input.c_str(),
                     ec.message().c_str());
        return false;
      }
      const fs::path& p = it->path();
      // Do not descend into the output directory (it may lie below an input).
      if (it->is_directory(ec) && IsInOutput(p, outputCanonical)) {
        it.disable_recursion_pending();
        continue;
      }
      if (!it->is_regular_file(ec)) continue;  // follows links to regular files
      if (IsInOutput(p, outputCanonical)) continue;
      found.push_back(p.string());
    }
    std::sort(found.begin(), found.end());  // std::string compares bytes
    files.insert(files.end(), found.begin(), found.end());
  }
  return true;
}

// Makes the output directory (with parents) and returns its canonical path.
// A path that exists and is not a directory is an error.
std::optional<fs::path> PrepareOutput(const std::string& output) {
  std::error_code ec;
  fs::path out(output);
  fs::file_status st = fs::status(out, ec);
  if (fs::exists(st) && !fs::is_directory(st)) {
    Fatal("--output \"" + output + "\" exists and is not a directory");
    return std::nullopt;
  }
  if (!fs::exists(st)) {
    fs::create_directories(out, ec);
    if (ec) {
      Fatal("cannot create output directory \"" + output + "\": " + ec.message());
      return std::nullopt;
    }
  }
  fs::path c = fs::canonical(out, ec);
  if (ec) {
    Fatal("cannot resolve output directory \"" + output + "\": " + ec.message());
    return std::nullopt;
  }
  return c;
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

// Runs the operator over the site and returns the exit status.
int RunSite(VizoDuvoOper* made, const Options& opt, const fs::path& output,
            const std::optional<fs::path>& reference, const std::vector<std::string>& files) {
  long rc = 0;
  int failures = 0;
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

    oper->_NoDump = opt.noDump ? 1 : 0;
    oper->_ForceDump = opt.forceDump ? 1 : 0;
    oper->InitOptions(ZOTUnicodeString(opt.moduleOptions));
    rc = oper->GlobalRun(&site);
    std::fflush(stdout);
    failures = site.FailureCount();
    // The operator goes before the site: the site then destroys any report
    // the clean pass left, while the module is still loaded.
    oper.reset();
  }
  int status = (rc == 0 && failures == 0) ? kExitOk : kExitFailed;
  std::fprintf(stderr, "vizoduvo: %zu file(s), %d failure(s), run result %s, exit %d\n",
               files.size(), failures, rc == 0 ? "0" : "FAILED", status);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (int rc = ParseArguments(argc, argv, opt); rc >= 0) return rc;

  std::optional<fs::path> exeDir = ExecutableDirectory();
  if (!exeDir) return Fatal("cannot find this program's own directory (/proc/self/exe)");

  std::optional<fs::path> output = PrepareOutput(opt.output);
  if (!output) return kExitUsage;

  std::optional<fs::path> reference;
  if (opt.reference) {
    std::error_code ec;
    fs::path r = fs::canonical(fs::path(*opt.reference), ec);
    if (ec || !fs::is_directory(r, ec))
      return Fatal("--reference \"" + *opt.reference + "\" is not a directory");
    // The summary files are written before the reference is read back: a
    // reference that is the output directory would be overwritten by this
    // run and compared with itself.
    if (r == *output)
      return Fatal("--reference \"" + *opt.reference + "\" is the output directory itself");
    reference = r;
  }

  std::vector<std::string> files;
  if (!CollectInputs(opt.inputs, *output, files)) return kExitUsage;
  if (files.empty()) std::fprintf(stderr, "vizoduvo: no input file found\n");

  std::optional<fs::path> slave = SlavePath(opt, *exeDir);
  if (!slave) return Fatal("cannot resolve the slave program path");
  if (access(slave->c_str(), X_OK) != 0) {
    if (opt.slave) return Fatal("slave program \"" + slave->string() + "\" is not executable");
    std::fprintf(stderr,
                 "vizoduvo: note: no slave program at \"%s\"; out-of-process runs will fail\n",
                 slave->c_str());
  }
  ZOTSetProgramPath(kSlaveName, ZOTUnicodeString(slave->string()));
  ZOTSetProcessTimeLimit(opt.slaveTimeout);

  // A module named without a directory is a file here, not a name for the
  // loader to look up on its search path.
  fs::path module = opt.module ? fs::absolute(fs::path(*opt.module)) : DefaultModule(*exeDir);
  VizoDuvoFactory factory = LoadFactory(module);
  if (!factory) return kExitUsage;

  int status = kExitFailed;
  try {
    VizoDuvoOper* oper = nullptr;
    long made = factory(&oper);
    if (made != 0 || oper == nullptr) {
      Fatal("the module's factory made no operator");
      status = kExitUsage;
    } else {
      status = RunSite(oper, opt, *output, reference, files);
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

  if (opt.keepTemp) {
    std::fprintf(stderr, "vizoduvo: temporary directory kept: %s\n",
                 ZOTRunTempDirectory().CastToCharPtr());
  } else {
    ZOTRemoveRunTempDirectory();
  }
  std::fflush(stdout);
  return status;
}
