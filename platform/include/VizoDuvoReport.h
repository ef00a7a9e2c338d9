// VizoDuvoReport: the host's report base: one per input file, or none for a
// report made without a file.
//
// Temporary naming: every report gets a temporary file (a path inside the
// run's private temporary directory) and a prefix of its own, made on first
// need. GetTemporaryFile(tag, index) derives names from them, so a report
// read from a stream that carries its naming (SetTemporaryFile/Prefix) gets
// the same names in another process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "VizoDuvoFile.h"
#include "ZOTMathStream.h"
#include "ZOTUnicodeString.h"

class VizoDuvo;
class VizoDuvoOper;

class VizoDuvoReport {
 public:
  explicit VizoDuvoReport(VizoDuvoFile* file);
  VizoDuvoReport(const VizoDuvoReport&) = delete;
  VizoDuvoReport& operator=(const VizoDuvoReport&) = delete;

  // Slot order: destructor, Clean, GetReportTemporaryFile, ReadSite,
  // WriteSite, CreateThreadAndRun, StartProcess, ReportEndOfProcess,
  // NeedRecover. The destructor tells the site the report is gone.
  virtual ~VizoDuvoReport();
  virtual long Clean() { return 0; }
  // The stream file: GetTemporaryFile("VizoDuvoReport", 0) + ".ZOTPLXStream".
  virtual long GetReportTemporaryFile(ZOTUnicodeString& name);
  virtual long ReadSite(ZOTPLXStream&) { return 0; }
  virtual long WriteSite(ZOTPLXStream&) { return 0; }
  // Starts the site's worker for this report (queued; at most the site's
  // running maximum run at once); the worker calls StartProcess. Returns 0
  // when queued, non-zero without a site.
  virtual long CreateThreadAndRun(VizoDuvo* site);
  virtual long StartProcess() { return 0; }
  virtual long ReportEndOfProcess(VizoDuvoOper*) { return 0; }
  virtual unsigned char NeedRecover() { return 0; }

  VizoDuvo* GetSite() const { return site_; }
  void SetSite(VizoDuvo* site) { site_ = site; }
  // The report's place among the files of the site that made it, so that
  // the site finds it without a search; SIZE_MAX for a report it did not
  // make.
  size_t SiteIndex() const { return siteIndex_; }
  void SetSiteIndex(size_t index) { siteIndex_ = index; }

  // tag "" and index 0 give the temporary file itself; otherwise the file
  // followed by "." and the tag, and by "." and the index when it is not 0.
  // Returns 0, or non-zero when no run directory could be made.
  long GetTemporaryFile(const char* tag, int index, ZOTUnicodeString& name);
  ZOTUnicodeString GetTemporaryPrefix();
  void SetTemporaryPrefix(const ZOTUnicodeString& prefix);
  void SetTemporaryFile(const ZOTUnicodeString& file);

  // Writes the report through WriteSite into its stream file, atomically
  // (temporary name, then rename). 0, or non-zero when WriteSite failed or
  // the file could not be written (then nothing is left at the name).
  long WriteTemporaryFile();
  // Reads `name` whole and hands it to ReadSite. 0, or non-zero when the
  // file lies outside the run's temporary directory (ZOTRunTempDirectory),
  // cannot be read, or ReadSite fails; errno then tells why the file could not
  // be read, or is 0. An exception of ReadSite is passed on.
  long ReadTemporaryFile(const ZOTUnicodeString& name);
  // Removes the stream file (the name the base's GetReportTemporaryFile last
  // gave) if the report was given its temporary naming and the file lies in
  // the run's directory. Allocates nothing.
  void RemoveReportTemporaryFile();

  VizoDuvoFile* _File;  // the host file; null for a report made without one

 private:
  // The temporary naming, made on first need: a run holds a report per
  // log, and most of them (in process) never name a file.
  struct Naming {
    ZOTUnicodeString tempFile;
    ZOTUnicodeString prefix;
    ZOTUnicodeString streamFile;  // the stream file's name, once named
  };
  Naming& Names();
  long EnsureNaming();
  VizoDuvo* site_ = nullptr;
  size_t siteIndex_ = SIZE_MAX;
  std::unique_ptr<Naming> naming_;
};
