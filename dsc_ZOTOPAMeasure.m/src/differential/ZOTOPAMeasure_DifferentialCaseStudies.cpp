// ".Differential_CaseStudies.csv": the run's case studies beside those of the
// reference run, one row per case study, a variation formula per measure.
#include <string>
#include <string_view>
#include <vector>

#include "ZOTEnv.h"
#include "differential/ZOTOPAMeasure_Differential.h"
#include "format/ZOTOPAMeasure_OutputNames.h"
#include "format/ZOTOPAMeasure_SummaryFormat.h"
#include "format/report_ZOTOPAMeasure.h"

namespace {

// The measures whose summary values are formulas ("=a/b"), the shares of
// the vocabulary: their "=" goes before they become terms of the variation
// formula.
bool IsFormulaValued(const ZOTechMeta& m) {
  // Decided from the column name alone, so one answer holds for every row.
  return ZOTOPAMeasure_KindOfColumn(m.Name()) == ZOTOPAMeasure_MeasureKind::kShare;
}

// The record's text under `m`, or `missing` when it holds none; without "="
// when `stripEquals`.
std::string ValueOr(const ZOTechAttribute* record, const ZOTechMeta& m, std::string_view missing,
                    bool stripEquals) {
  std::string_view held;
  // The text is copied, so removing "=" below does not touch what the record holds.
  std::string out(record && record->FindText(m, held) ? held : missing);
  if (stripEquals) ZOTOPAMeasure_RemoveEquals(out);
  return out;
}

}  // namespace

void ZOTOPAMeasure_CaseStudiesDifferential(VizoDuvo& site, ZOTechSet& current,
                                           ZOTechSet*& referenceSlot) {
  ZOTOPAMeasure_PrintDifferentialBanner("==>", "CaseStudies");

  ZOTechSet* reference = ZOTOPAMeasure_LoadReferenceTable(
      site, kZOTCaseStudiesSuffix, "<**  report_ZOTOPAMeasure::GlobalDumpDifferential() ",
      referenceSlot);
  // The load has already printed the reason and counted the failure.
  if (!reference) return;

  ZOTListValZOTechMeta keys;
  report_ZOTOPAMeasure::GetPrimaryKey(keys);
  ZOTListValZOTechMeta values;
  report_ZOTOPAMeasure::GetValueKeys(values);
  // One flag per value column, worked out once rather than for each row. The flags count from 0
  // and the columns from 1, so column v uses flag v - 1.
  std::vector<bool> formulaValued;
  for (const ZOTechMeta& m : values.Items()) formulaValued.push_back(IsFormulaValued(m));

  ZOTechSetOfChar text;
  // Each heading ends with a comma, and the rows below write their cells the same way. Both row
  // callbacks must keep this order and number of cells or the columns shift.
  text.Fill("Status,");
  for (const ZOTechMeta& m : keys.Items()) {
    text.Fill(m.Name());
    text.Fill(',');
  }
  for (const ZOTechMeta& m : values.Items()) {
    text.Fill(m.Name());
    text.Fill(',');
  }
  text.Fill('\n');

  const auto referenceRow = [&](ZOTechAttribute& ref, ZOTechAttribute* match) {
    // Without a match the case study exists only in the reference run.
    text.Fill(match ? "Comparable," : "REG NO DATA,");
    for (const ZOTechMeta& m : keys.Items()) {
      if (m.GetFormat() == ZOTFormatUnicode) {
        std::string_view held;
        // "PK" stands in for a key text that the reference record does not hold.
        text.Fill(ref.FindText(m, held) ? held : std::string_view("PK"));
      }
      text.Fill(',');
    }
    for (int v = 1; v <= values.Size(); ++v) {
      const ZOTechMeta& m = values[v];
      if (m.GetFormat() == ZOTFormatUnicode) {
        const bool strip = formulaValued[static_cast<size_t>(v - 1)];
        // A share held as "=3/40" enters the formula as 3/40, since a second "=" inside the cell
        // would break it. With a current "=2/50" the cell is "=((2/50)-(3/40))/(2/50),".
        const std::string refValue = ValueOr(&ref, m, "NoRef", strip);
        const std::string curValue =
            match ? ValueOr(match, m, "InvalidData", strip) : std::string("NoData");
        ZOTOPAMeasure_AppendVariation(text, curValue, refValue);
      } else {
        // A column that is not text still gets its empty cell, to stay in line with the header.
        text.Fill(',');
      }
    }
    text.Fill('\n');
  };

  const auto newRow = [&](ZOTechAttribute& cur) {
    text.Fill("NEW Referential,");
    for (const ZOTechMeta& m : keys.Items()) {
      if (m.GetFormat() == ZOTFormatUnicode)
        text.Fill(std::string_view(ValueOr(&cur, m, "", false)));
      text.Fill(',');
    }
    for (int v = 1; v <= values.Size(); ++v) {
      const ZOTechMeta& m = values[v];
      if (m.GetFormat() == ZOTFormatUnicode) {
        const std::string value = ValueOr(&cur, m, "", formulaValued[static_cast<size_t>(v - 1)]);
        // With no reference value to compare with, the current value takes both places: 120 gives
        // "=((120)-(120))/(120),", a variation of 0.
        ZOTOPAMeasure_AppendVariation(text, value, value);
      } else {
        text.Fill(',');
      }
    }
    text.Fill('\n');
  };

  const bool trace = ZOTDevelopmentStage(0) != 0;
  // The loaded reference is known to have rows, so false here means that the current run has none.
  // No file is written and no closing banner printed.
  if (!ZOTOPAMeasure_MatchRows(current, *reference, keys, trace, referenceRow, newRow)) return;

  // The closing banner appears only once the file is in place.
  if (!ZOTOPAMeasure_WriteDifferentialFile(site, text, kZOTDifferentialCaseStudiesSuffix)) return;
  ZOTOPAMeasure_PrintDifferentialBanner("<==", "CaseStudies");
}
