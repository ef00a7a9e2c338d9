// Fuzz target for the log reader, driven as a real run drives it: the input
// is written as one log, a whole in-process run (RunSlave, Sum, the summary
// files, the cache copy) reads it into one output directory, and a second
// run of the same log compares itself with the first, so the differential
// readers and tables see what the summary wrote. Whatever the bytes, nothing
// may crash or leak, and each run ends with 0 or the failure code.
// Run with -close_fd_mask=1: every run prints its progress lines.
// Seeds: fuzz/corpus/oper_ZOTOPAMeasure_RunSlave (the example logs).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "FuzzScratch.h"
#include "VizoDuvo.h"
#include "VizoDuvoTemp.h"
#include "ZOTSysCalls.h"
#include "oper_ZOTOPAMeasure.h"

namespace {

// The output files are flushed to the disk before they are renamed into
// place; the flush proves nothing here and would bound the runs to a few a
// second, so it is made to succeed at once.
int FsyncDone(int) { return 0; }

long RunOnce(const std::string& log, const std::string& output, const std::string& reference) {
  VizoDuvo site;
  site._OutputDirectory = ZOTUnicodeString(output);
  if (!reference.empty()) {
    site._ReferenceDirectory = ZOTUnicodeString(reference);
    site._HasReference = 1;
  }
  site.AddFile(ZOTUnicodeString(log));
  oper_ZOTOPAMeasure oper;
  oper.InitOptions(ZOTUnicodeString(""));
  const long rc = oper.GlobalRun(&site);
  if (rc != ZOT_OK && rc != ZOT_FAIL) std::abort();
  return rc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZOTSysCallOverride noFlush(ZOTSysCallTable.fsync, FsyncDone);
  const std::string& dir = zot_fuzz::ScratchDirectory();
  // A framework directory and a .log name, as the logs of a real run lie.
  const std::string log = dir + "/logs/FwFuzz/TC_Fuzz.log";
  zot_fuzz::WriteScratchFile(log, std::string_view(reinterpret_cast<const char*>(data), size));
  std::error_code ec;
  std::filesystem::remove_all(dir + "/reference", ec);
  std::filesystem::remove_all(dir + "/current", ec);
  RunOnce(log, dir + "/reference", "");
  RunOnce(log, dir + "/current", dir + "/reference");
  ZOTRemoveRunTempDirectory();
  return 0;
}
