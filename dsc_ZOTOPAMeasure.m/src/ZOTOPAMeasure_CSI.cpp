// CSI table section.
#include "ZOTOPAMeasure_CSI.h"

#include <charconv>
#include <new>
#include <string>

#include "ZOTOPAMeasure_Elucidation.h"
#include "ZOTPLXMath.h"
#include "dsc_ZOTOPAMeasure.h"
#include "report_ZOTOPAMeasure.h"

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

long ZOTOPAMeasure_CSI::Header(report_ZOTOPAMeasure& report, bool hasColumns,
                               std::string_view columns) {
  row_.reset();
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
  return ZOT_OK;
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
    row_ =
        ZOTRef<ZOTechAttribute>::Adopt(new (std::nothrow) ZOTechAttribute(std::string_view(name)));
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
    }
    if (sharedKeys_ && sharedKeys_->SizeOfValue() > 0) row_->ShareValues(sharedKeys_.get());
    // Room for a short text per role column: most rows are then built with
    // one allocation.
    row_->ReserveValues(static_cast<size_t>(roleColumns_), 16 * static_cast<size_t>(roleColumns_));
  }

  // A value already held under the column stays (one look-up, no test first).
  row_->SetUnicode(column, text, 0);
  return ZOT_OK;
}
