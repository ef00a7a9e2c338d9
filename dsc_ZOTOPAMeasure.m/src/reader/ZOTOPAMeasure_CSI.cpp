// CSI table section.
#include "reader/ZOTOPAMeasure_CSI.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <new>
#include <string>

#include "ZOTPLXMath.h"
#include "format/report_ZOTOPAMeasure.h"
#include "reader/ZOTOPAMeasure_Elucidation.h"
#include "util/ZOTOPAMeasure_Result.h"

const ZOTechMeta& ZOTOPAMeasure_CSIMeta() {
  static const ZOTechMeta meta("@CSI", ZOTFormatUnicode, 1);
  return meta;
}

namespace {

// The CSI role list, filled once.
const ZOTListValZOTechMeta& CSIRoles() {
  static const ZOTListValZOTechMeta roles = [] {
    ZOTListValZOTechMeta list;
    report_ZOTOPAMeasure::GetCSIRoles(list);
    return list;
  }();
  return roles;
}

}  // namespace

// The bytes that the first block of a parse's rows is made for; later ones
// grow with what the rows took.
constexpr size_t kRowsExpected = size_t{16} << 10;

void ZOTOPAMeasure_CSI::EndRow() {
  if (!row_) return;
  if (set_) {
    try {
      if (!rows_) rows_ = std::make_unique<ZOTechArena>(kRowsExpected);
      ZOTRef<ZOTechAttribute> compact =
          ZOTRef<ZOTechAttribute>::Adopt(ZOTechAttribute::NewCompactCopy(*row_, rows_.get()));
      set_->ReplaceLastValue(row_.get(), compact.get());
    } catch (const std::bad_alloc&) {
      // The row stays as it was built.
    }
  }
  row_.reset();
}

long ZOTOPAMeasure_CSI::Header(report_ZOTOPAMeasure& report, bool hasColumns,
                               std::string_view columns) {
  EndRow();
  set_ = ZOTRef<ZOTechSet>::Adopt(new (std::nothrow) ZOTechSet(std::string_view("@CSI")));
  if (!set_) {
    ZOTPLXnull();
    return ZOT_FAIL;
  }
  report._CSIList.Append(set_.get());
  if (!hasColumns) return ZOT_OK;

  columns_.Append(ZOTOPAMeasure_CSIMeta());
  flags_.Append(0);
  const ZOTListValZOTechMeta& roles = CSIRoles();
  size_t start = 0;
  for (size_t i = 0; i < columns.size(); ++i) {
    const char c = columns[i];
    if (c == '\0' || c == '\n') break;
    if (c != ',') continue;
    const ZOTechMeta column(columns.substr(start, i - start), ZOTFormatUnicode, 1);
    columns_.Append(column);
    const bool role = roles.Locate(column, 1) != 0;
    flags_.Append(role ? 1 : 0);
    if (role) ++roleColumns_;
    start = i + 1;
  }
  // Whether two role columns name one descriptor: only then can a row meet
  // a column it already holds.
  distinctRoles_ = true;
  for (int a = 1; a <= columns_.Size() && distinctRoles_; ++a) {
    if (flags_[a] == 0) continue;
    for (int b = a + 1; b <= columns_.Size(); ++b) {
      if (flags_[b] != 0 && columns_[a] == columns_[b]) {
        distinctRoles_ = false;
        break;
      }
    }
  }
  CheckSharedKeys();
  return ZOT_OK;
}

void ZOTOPAMeasure_CSI::CheckSharedKeys() {
  sharedHoldsARole_ = false;
  if (!sharedKeys_) return;
  for (int c = 1; c <= columns_.Size(); ++c) {
    if (flags_[c] != 0 && sharedKeys_->HasValue(columns_[c])) sharedHoldsARole_ = true;
  }
}

long ZOTOPAMeasure_CSI::Field(int position, std::string_view text,
                              const ZOTOPAMeasure_Elucidation& elucidation) {
  if (text.empty()) return ZOT_OK;
  if (position < 1 || position > columns_.Size() || flags_[position] == 0) return ZOT_OK;
  const ZOTechMeta& column = columns_[position];

  if (!row_) {
    // Named by the position and the column of its first stored field: "2Category".
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, position).ptr;
    std::string name(digits, end);
    name.append(column.Name());
    // Room for a short text per role column, in the record's own allocation:
    // most rows are then built with one allocation. The values are parts of
    // the line, so no more than its bytes and a slot per role are needed.
    const size_t roles = static_cast<size_t>(roleColumns_);
    size_t room = roles * (3 + 16);
    if (lineBytes_ < room) room = std::min(room, lineBytes_ + roles * 4);
    row_ = ZOTRef<ZOTechAttribute>::Adopt(ZOTechAttribute::NewWithRoom(
        std::string_view(name), std::max<size_t>(48, room), std::nothrow));
    if (!row_) {
      ZOTPLXnull();
      return ZOT_FAIL;
    }
    if (set_) set_->AddValue(row_.get());
    // The captured key values stand first in every row: one shared record
    // of them per log (made again when more were captured since).
    const ZOTListValZOTechMeta& keys = elucidation.CapturedKeys();
    const ZOTListValZOTUnicodeString& values = elucidation.CapturedValues();
    if (keys.Size() != sharedKeyCount_) {
      sharedKeys_.reset();
      sharedKeyCount_ = keys.Size();
      ZOTechAttribute* shared = new (std::nothrow) ZOTechAttribute(std::string_view());
      if (!shared) {
        ZOTPLXnull();
        return ZOT_FAIL;
      }
      sharedKeys_ = ZOTRef<ZOTechAttribute>::Adopt(shared);
      for (int k = 1; k <= keys.Size(); ++k) {
        if (!values[k].IsEmpty()) sharedKeys_->AddValue(keys[k], &values[k]);
      }
      CheckSharedKeys();
    }
    if (sharedKeys_ && sharedKeys_->SizeOfValue() > 0) row_->ShareValues(sharedKeys_.get());
  }

  // A value already held under the column stays. Each field of a line comes
  // once, so with distinct role columns that no key value shares there is
  // none to look for.
  if (distinctRoles_ && !sharedHoldsARole_) {
    row_->AppendUnicode(column, text);
  } else {
    row_->SetUnicode(column, text, 0);
  }
  return ZOT_OK;
}
