// The "@CSI" section of a log: a table whose header names the columns and
// whose data lines are the measured steps. Only the columns of the CSI role
// list are kept; each row also carries the captured primary-key values of
// the elucidation sections seen before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "ZOTListValZOTechMeta.h"
#include "ZOTRawCollint.h"
#include "ZOTechArena.h"
#include "ZOTechAttribute.h"
#include "ZOTechGet.h"
#include "ZOTechMeta.h"
#include "ZOTechSet.h"

class report_ZOTOPAMeasure;
class ZOTOPAMeasure_Elucidation;

// The descriptor "@CSI" (text) that stands for the row label column.
const ZOTechMeta& ZOTOPAMeasure_CSIMeta();

// The CSI state of one parse: the column list (grows over every "@CSI"
// header of the log), the current CSI set and the current row.
class ZOTOPAMeasure_CSI {
 public:
  // A "@CSI" header. `hasColumns` tells that the header has a comma;
  // `columns` is its text after that comma. Makes a CSI set named "@CSI",
  // appends it to the report's CSI list and makes it current; appends the
  // label column and one column per comma-ended name. Returns 0, or
  // 0x80004005 when the set cannot be made (ZOTPLXnull has been called).
  long Header(report_ZOTOPAMeasure& report, bool hasColumns, std::string_view columns);

  // A field of a data line at 1-based `position` (empty fields count too).
  // A non-empty field under a role column is set in the line's row (made at
  // its first such field). Returns 0, or 0x80004005 when the row cannot be
  // made (ZOTPLXnull has been called).
  long Field(int position, std::string_view text, const ZOTOPAMeasure_Elucidation& elucidation);

  // A data line of `bytes` bytes begins: its fields are parts of it, so its
  // row is made with room for about that many (a size hint only).
  void BeginLine(size_t bytes) { lineBytes_ = bytes; }
  // The end of a data line: the row is no longer current.
  void EndLine() {
    EndRow();
    lineBytes_ = SIZE_MAX;
  }
  // The next header or the end of the file: no current CSI set.
  void DropSet() {
    EndRow();
    set_.reset();
  }

  const ZOTListValZOTechMeta& Columns() const { return columns_; }
  const ZOTRawCollint& RoleFlags() const { return flags_; }

 private:
  // Whether the shared key values hold one under a role column.
  void CheckSharedKeys();
  // The current row is complete: the set keeps a compact copy of it (the
  // row was made with room to spare, and the rows live to the run's end).
  void EndRow();

  ZOTListValZOTechMeta columns_;
  ZOTRawCollint flags_;
  int roleColumns_ = 0;          // columns whose flag is 1
  size_t lineBytes_ = SIZE_MAX;  // BeginLine; none given: no bound
  ZOTRef<ZOTechSet> set_;
  ZOTRef<ZOTechAttribute> row_;
  // Where the compact rows of this parse lie side by side.
  std::unique_ptr<ZOTechArena> rows_;
  // The captured key values that the rows share, made from the first
  // sharedKeyCount_ captured keys.
  ZOTRef<ZOTechAttribute> sharedKeys_;
  int sharedKeyCount_ = -1;
  bool distinctRoles_ = true;      // no two role columns with one descriptor
  bool sharedHoldsARole_ = false;  // a shared key value under a role column
};
