// The ".StepsDashBoard.csv" table and the "StepsDashBoard" set, from the
// step rows.
#include <algorithm>
#include <new>
#include <string_view>

#include "ZOTechAttribute.h"
#include "ZOTechSet.h"
#include "format/ZOTOPAMeasure_CsvCell.h"
#include "summary/ZOTOPAMeasure_Steps.h"
#include "summary/ZOTOPAMeasure_Summary.h"
#include "util/ZOTOPAMeasure_Console.h"
#include "util/ZOTOPAMeasure_Slot.h"

// Each line holds the keys, then the percentages, then the values. A comma follows every cell,
// empty ones too, so rows stay aligned with the header and each line ends in a comma. `totals`
// needs one entry per dashboard value.
bool ZOTOPAMeasure_StepTable::BuildStepsDashBoard(ZOTechSet*& stepsDashBoard,
                                                  const std::vector<long long>& totals,
                                                  ZOTechSetOfChar& out) {
  ZOTechSet* set = new (std::nothrow) ZOTechSet(std::string_view("StepsDashBoard"));
  if (!set) {
    ZOTOPAMeasure_Print(
        "<**  report_ZOTOPAMeasure::GlobalDumpCaseStudies() new  StepsDashBoard FAILED ");
    return false;
  }
  // The old set is dropped only once the new one exists, so a failed allocation above leaves the
  // caller's set untouched. From here the caller's slot holds the new set, even if a record fails
  // later.
  ZOTOPAMeasure_ResetSlot(stepsDashBoard);
  stepsDashBoard = set;

  const int nPercentages = std::min(percentages_.Size(), 3);
  for (size_t k = 0; k < nKeys_; ++k) {
    out.Fill(keys_[static_cast<int>(k) + 1].Name());
    out.Fill(',');
  }
  for (int p = 1; p <= nPercentages; ++p) {
    out.Fill(percentages_[p].Name());
    out.Fill(',');
  }
  for (size_t v = 0; v < nValues_; ++v) {
    out.Fill(values_[static_cast<int>(v) + 1].Name());
    out.Fill(',');
  }
  out.Fill('\n');

  ZOTUnicodeString name;
  std::string text;
  for (long long n = 0; n < rows_; ++n) {
    // Names start at "Line_0", matching the step row number.
    name.BuildFromNum(n, "Line_%lld");
    // Held by reference: a value that cannot be stored (no memory) leaves
    // the row to the set alone, not leaked.
    const auto record = ZOTRef<ZOTechAttribute>::Adopt(new (std::nothrow) ZOTechAttribute(name));
    // On this return the header and the lines already appended stay in `out`, and the earlier
    // records stay in the set.
    if (!record) {
      std::string line =
          "<**  report_ZOTOPAMeasure::GlobalDumpCaseStudies() new ZOTechAttribute \"";
      line += name.View();
      line += '"';
      ZOTOPAMeasure_Print(line);
      return false;
    }
    set->AddValue(record.get());

    for (size_t k = 0; k < nKeys_; ++k) {
      const std::string& key = KeyText(n, static_cast<int>(k));
      // Missing, empty and non-text keys all give an empty cell and no record value, so two
      // distinct steps can show the same key cells.
      if (!key.empty()) {
        ZOTOPAMeasure_AppendCell(out, key);
        record->SetUnicode(keys_[static_cast<int>(k) + 1], std::string_view(key), 1);
      }
      out.Fill(',');
    }
    for (int p = 1; p <= nPercentages; ++p) {
      const long long base = basePositions_[p - 1];
      // Positions count from 1, with 0 for an absent base value, hence the shift by one for the
      // counter and the total.
      if (base >= 1 && base <= static_cast<long long>(nValues_)) {
        const long long x = Counter(n, static_cast<int>(base - 1));
        const long long total = totals[static_cast<size_t>(base - 1)];
        // A counter of 25 with a total of 200 gives the cell =25/200, while the record keeps
        // 25/200 without the equals sign. A zero on either side leaves the cell empty, so no
        // formula divides by 0.
        if (x != 0 && total != 0) {
          text = ZOTOPAMeasure_LongText(x);
          text += '/';
          text += ZOTOPAMeasure_LongText(total);
          out.Fill('=');
          out.Fill(std::string_view(text));
          record->SetUnicode(percentages_[p], std::string_view(text), 1);
        }
      }
      out.Fill(',');
    }
    for (size_t v = 0; v < nValues_; ++v) {
      const long long x = Counter(n, static_cast<int>(v));
      // A sum of 0 is left out of both the line and the record, so it looks the same as a value no
      // row held.
      if (x != 0) {
        text = ZOTOPAMeasure_LongText(x);
        out.Fill(std::string_view(text));
        record->SetUnicode(values_[static_cast<int>(v) + 1], std::string_view(text), 1);
      }
      out.Fill(',');
    }
    out.Fill('\n');
  }
  return true;
}
