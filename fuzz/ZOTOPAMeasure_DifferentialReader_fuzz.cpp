// Fuzz target for the readers of a reference run's files: the input is read
// as a reference table (header and records) and as a reference dashboard
// (name and value lines), from a file as the differential output reads them.
// Whatever the bytes, nothing may crash, leak or read out of bounds; every
// record of the table is named after a line of the file.
// Seeds: fuzz/corpus/ZOTOPAMeasure_DifferentialReader (the example run's
// summary files, and lines longer than the reader's buffer).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "FuzzScratch.h"
#include "ZOTFile.h"
#include "ZOTListValZOTechMeta.h"
#include "ZOTechAttribute.h"
#include "ZOTechSet.h"
#include "differential/ZOTOPAMeasure_DifferentialReader.h"

namespace {

// The file opened for reading, closed when the scope ends.
class OpenFile {
 public:
  explicit OpenFile(const std::string& path) {
    if (ZOTFOpen(ZOTUnicodeString(path), "r", number_) != 0) std::abort();
  }
  ~OpenFile() { ZOTFClose(number_); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int number() const { return number_; }

 private:
  int number_ = -1;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = zot_fuzz::ScratchDirectory() + "/reference.csv";
  zot_fuzz::WriteScratchFile(path, std::string_view(reinterpret_cast<const char*>(data), size));
  size_t lines = 0;
  for (size_t i = 0; i < size; ++i) lines += data[i] == '\n';
  {
    OpenFile file(path);
    ZOTRef<ZOTechSet> set = ZOTRef<ZOTechSet>::Adopt(new ZOTechSet("Reference"));
    ZOTListValZOTechMeta columns;
    ZOTOPAMeasure_ReadReferenceTable(file.number(), *set, &columns);
    // One record per data line at most: "Line_1" .. "Line_<lines>".
    if (static_cast<size_t>(set->SizeOfValue()) > lines + 1) std::abort();
    set->Empty();
  }
  {
    OpenFile file(path);
    ZOTRef<ZOTechAttribute> record =
        ZOTRef<ZOTechAttribute>::Adopt(new ZOTechAttribute(std::string_view("RefDashBoard")));
    ZOTOPAMeasure_ReadReferenceDashBoard(file.number(), *record);
  }
  return 0;
}
