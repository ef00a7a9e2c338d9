// The parse of one measurement log into its report: the state of one parse
// and its line loop. A log is read once, line by line, each
// line handled through views into the read buffer; a text is copied only
// when a record keeps it.
#pragma once

#include <cstdint>
#include <string_view>

#include "ZOTechSet.h"
#include "reader/ZOTOPAMeasure_CSI.h"
#include "reader/ZOTOPAMeasure_Elucidation.h"

class ZOTHashDico;
class report_ZOTOPAMeasure;

// The bytes read at once: a longer line comes as several lines.
constexpr int ZOTOPAMeasure_LineBufferSize = 4096;

// The kinds of sections, by their tag.
enum class ZOTOPAMeasure_SectionKind { KeyValue, Elucidation, CSI, PassedOver };
ZOTOPAMeasure_SectionKind ZOTOPAMeasure_KindOfTag(std::string_view tag);

// A key or value of at least two characters enclosed in double quotes loses
// them; nothing else changes.
std::string_view ZOTOPAMeasure_Unquote(std::string_view text);

// The names a parse keeps to, each null for no restriction: the section tags
// whose sections become section sets, and the keys that reach the line
// records of key/value sections (elucidation sections keep every key).
struct ZOTOPAMeasure_NameFilter {
  const ZOTHashDico* sections = nullptr;
  const ZOTHashDico* keyWords = nullptr;
};

class ZOTOPAMeasure_LogParse {
 public:
  explicit ZOTOPAMeasure_LogParse(report_ZOTOPAMeasure& report,
                                  ZOTOPAMeasure_NameFilter filter = {})
      : report_(report), filter_(filter) {}
  ZOTOPAMeasure_LogParse(const ZOTOPAMeasure_LogParse&) = delete;
  ZOTOPAMeasure_LogParse& operator=(const ZOTOPAMeasure_LogParse&) = delete;

  // The log's creation time, for the case-study record.
  void SetCreationTime(int64_t created) { elucidation_.SetCreationTime(created); }

  // Reads the open file `fileNumber` to its end, or to a read that fails
  // (ReadError). Returns 0, or 0x80004005 when a record or set could not be
  // made (the parse stops there).
  long ReadLines(int fileNumber);
  // The errno of the read that ended ReadLines early, or 0.
  int ReadError() const { return readError_; }
  // Handles one line as read, its line end included.
  long HandleLine(std::string_view line);
  // The end of the log: the current section set and CSI set are dropped.
  void Finish();

  const ZOTOPAMeasure_Elucidation& Elucidation() const { return elucidation_; }

 private:
  long Header(std::string_view line);
  long KeyValueLine(std::string_view line);
  long CSILine(std::string_view line);

  report_ZOTOPAMeasure& report_;
  const ZOTOPAMeasure_NameFilter filter_;
  ZOTRef<ZOTechSet> section_;  // null before the first accepted header
  ZOTOPAMeasure_SectionKind kind_ = ZOTOPAMeasure_SectionKind::KeyValue;
  int lineCounter_ = 0;  // line records of the current section set
  int readError_ = 0;
  ZOTOPAMeasure_Elucidation elucidation_;
  ZOTOPAMeasure_CSI csi_;
};
