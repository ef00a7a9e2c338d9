// Fuzz target for the report stream reader: report_ZOTOPAMeasure::ReadSite
// over the whole input, as the master reads a stream file a slave wrote.
// Whatever the bytes, nothing may read out of bounds, loop without end or
// allocate from an unchecked length; a stream that fails leaves the report as
// it was; a stream that reads writes back to one that reads the same.
// Run with -close_fd_mask=1: every read prints a line on standard output.
// Seeds: fuzz/corpus/report_ZOTOPAMeasureStr.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "VizoDuvoTemp.h"
#include "ZOTError.h"
#include "ZOTHashDico.h"
#include "ZOTMathStream.h"
#include "ZOTechAttribute.h"
#include "ZOTechSet.h"
#include "format/report_ZOTOPAMeasure.h"
#include "oper_ZOTOPAMeasure.h"

namespace {

// The report's content in a comparable form.
std::string Describe(report_ZOTOPAMeasure& r) {
  std::string out = r._FileName.Str() + "|";
  if (r._StoredFileName) out += r._StoredFileName->Str();
  out += "|" + std::to_string(r._SectionList.Size()) + "|" + std::to_string(r._CSIList.Size());
  out += r._CaseStudy ? "|record" : "|none";
  return out;
}

void Fill(report_ZOTOPAMeasure& r) {
  r._FileName = ZOTUnicodeString("/fuzz/case.log");
  ZOTRef<ZOTechSet> set = ZOTRef<ZOTechSet>::Adopt(new ZOTechSet(std::string_view("@S")));
  r._SectionList.Append(set.get());
  r._CSIList.Append(set.get());
}

void ResetOptions() {
  delete oper_ZOTOPAMeasure::_Sections;
  oper_ZOTOPAMeasure::_Sections = nullptr;
  delete oper_ZOTOPAMeasure::_KeyWords;
  oper_ZOTOPAMeasure::_KeyWords = nullptr;
}

}  // namespace

// The corpus streams name their stream files in this directory, so that a
// read gets past the check of the temporary naming and commits. Only the
// name is compared: nothing is made or read there.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ZOTSetRunTempDirectory(ZOTUnicodeString("/tmp/zotopa-fuzz-run"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  report_ZOTOPAMeasure report(nullptr);
  Fill(report);
  const std::string before = Describe(report);
  long rc = 0;
  try {
    ZOTPLXStream stream(std::string(reinterpret_cast<const char*>(data), size));
    rc = report.ReadSite(stream);
  } catch (const ZOTError&) {
    rc = -1;  // out of memory while reading: the report must be untouched
  }
  if (rc != 0) {
    if (Describe(report) != before) std::abort();
    ResetOptions();
    return 0;
  }
  ZOTPLXStream out;
  if (report.WriteSite(out) != 0) std::abort();
  report_ZOTOPAMeasure again(nullptr);
  ZOTPLXStream in(std::string(out.GetImpl()->Bytes()));
  if (again.ReadSite(in) != 0) std::abort();
  if (again._SectionList.Size() != report._SectionList.Size() ||
      again._CSIList.Size() != report._CSIList.Size() ||
      (again._CaseStudy == nullptr) != (report._CaseStudy == nullptr) ||
      again._FileName != report._FileName) {
    std::abort();
  }
  ResetOptions();
  return 0;
}
