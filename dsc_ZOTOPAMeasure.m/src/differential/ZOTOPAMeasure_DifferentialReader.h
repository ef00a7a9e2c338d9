// Readers of a reference run's summary files, for the differential output.
//
// A reference file is read line by line through ZOTFGets into one fixed
// buffer of 4096 bytes. A line that does not fit arrives in pieces; the
// pieces are joined back into one line (up to kMaxJoinedLine bytes, the rest
// of such a line is dropped), so a long line still counts as one line and the
// "Line_%d" numbering of the records stays the file's line numbering. A line
// is scanned up to its first line feed or NUL byte: bytes after an embedded
// NUL are not part of the line. The last line of a file is read whether or
// not it ends with a line feed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "ZOTListValZOTechMeta.h"
#include "ZOTechAttribute.h"
#include "ZOTechSet.h"

// Delivers the lines of an open file (a ZOTFOpen file number).
class ZOTOPAMeasure_ReferenceLines {
 public:
  static constexpr int kBufferSize = 4096;
  static constexpr size_t kMaxJoinedLine = size_t{1} << 20;

  explicit ZOTOPAMeasure_ReferenceLines(int fileNumber) : file_(fileNumber) {}
  ZOTOPAMeasure_ReferenceLines(const ZOTOPAMeasure_ReferenceLines&) = delete;
  ZOTOPAMeasure_ReferenceLines& operator=(const ZOTOPAMeasure_ReferenceLines&) = delete;

  // Sets `line` to the next line, cut at its first line feed or NUL (the line
  // feed excluded); valid until the next call. False at the end of the file.
  bool Next(std::string_view& line);

 private:
  int file_;
  char buffer_[kBufferSize];
  std::string joined_;  // a line delivered in several pieces
};

// Reads a table file (a header line of column names, then one line per
// record, every cell followed by a comma) into `set`: one record
// "Line_<n>" per data line that holds a comma, n being the line's 0-based
// index in the file. Values are text under the header's descriptors (name,
// text format); a cell of one pair of surrounding double quotes loses them
// (and, inside them, each doubled double quote stands for one),
// an empty cell stores nothing, cells past the header's columns are ignored.
// Appends the header's descriptors to `columns` when given.
// Returns 0, or 0x80004005 when a record cannot be created (the message is
// printed and the set keeps the records read so far).
long ZOTOPAMeasure_ReadReferenceTable(int fileNumber, ZOTechSet& set,
                                      ZOTListValZOTechMeta* columns = nullptr);

// Reads a dashboard file (lines of a name cell and a value cell, each
// followed by a comma) into `record`, typed by name: "When report" as text;
// "ElucidationELPS" and "ElucidationCPU" as the double a/b of their "a/b"
// value when b is not 0 and the ratio not 0; any other name as the signed
// 64-bit integer at the start of the value when it is not 0. Lines with fewer
// than two commas are skipped.
void ZOTOPAMeasure_ReadReferenceDashBoard(int fileNumber, ZOTechAttribute& record);
