// ".Differential_StepsDashBoard.csv": the run's steps dashboard beside that
// of the reference run: per step its status and key, a "Delta" section of
// variation formulas and a "Computed" section of the current values.
#include <array>
#include <iterator>
#include <string>
#include <string_view>

#include "ZOTEnv.h"
#include "differential/ZOTOPAMeasure_Differential.h"
#include "format/ZOTOPAMeasure_Columns.h"
#include "format/ZOTOPAMeasure_CsvCell.h"
#include "format/ZOTOPAMeasure_OutputNames.h"
#include "format/report_ZOTOPAMeasure.h"
#include "util/ZOTOPAMeasure_Console.h"

namespace {

struct StepMeasure {
  ZOTechMeta meta;
  bool formulaValued;  // a share: held as a/b, written in the summary as =a/b
};

// The compared measures, in column order, from the vocabulary.
const std::array<StepMeasure, std::size(kZOTStepsDifferentialColumns)>& StepMeasures() {
  static const auto kMeasures = [] {
    std::array<StepMeasure, std::size(kZOTStepsDifferentialColumns)> measures;
    for (size_t i = 0; i < measures.size(); ++i) {
      const std::string_view name = kZOTStepsDifferentialColumns[i];
      measures[i] = {ZOTechMeta(name, ZOTFormatUnicode, 1),
                     ZOTOPAMeasure_KindOfColumn(name) == ZOTOPAMeasure_MeasureKind::kShare};
    }
    return measures;
  }();
  return kMeasures;
}

// Key cells: the record's key texts, an empty cell where it holds none.
void AppendKeyCells(ZOTechSetOfChar& text, const ZOTechAttribute& record,
                    const ZOTListValZOTechMeta& keys) {
  for (const ZOTechMeta& m : keys.Items()) {
    std::string_view held;
    if (m.GetFormat() == ZOTFormatUnicode && record.FindText(m, held)) {
      ZOTOPAMeasure_AppendCell(text, held);
    }
    text.Fill(',');
  }
}

// The "Computed" section: the record's values, "=" in front of the ratios.
void AppendCurrentCells(ZOTechSetOfChar& text, const ZOTechAttribute* record) {
  text.Fill(',');  // the "Computed" column
  for (const StepMeasure& s : StepMeasures()) {
    std::string_view held;
    if (record && s.meta.GetFormat() == ZOTFormatUnicode && record->FindText(s.meta, held)) {
      if (s.formulaValued) text.Fill('=');
      text.Fill(held);
    }
    text.Fill(',');
  }
}

}  // namespace

void ZOTOPAMeasure_StepsDashBoardDifferential(VizoDuvo& site, ZOTechSet& current,
                                              ZOTechSet*& referenceSlot) {
  ZOTOPAMeasure_PrintDifferentialBanner("==>", "StepsDashBoard");

  ZOTechSet* reference = ZOTOPAMeasure_LoadReferenceTable(
      site, kZOTStepsDashBoardSuffix, "<**  report_ZOTOPAMeasure::StepsDashBoard_Differential() ",
      referenceSlot);
  if (!reference) return;

  ZOTListValZOTechMeta keys, unusedValues, unusedPercentages;
  long long basePositions[3] = {0, 0, 0};
  report_ZOTOPAMeasure::GetDashBoardKey(keys, unusedValues, unusedPercentages, basePositions);

  ZOTechSetOfChar text;
  text.Fill("Status,");
  for (const ZOTechMeta& m : keys.Items()) {
    text.Fill(m.Name());
    text.Fill(',');
  }
  for (std::string_view section : {"Delta", "Computed"}) {
    text.Fill(section);
    text.Fill(',');
    for (const StepMeasure& s : StepMeasures()) {
      text.Fill(s.meta.Name());
      text.Fill(',');
    }
  }
  text.Fill('\n');

  const bool trace = ZOTDevelopmentStage(0) != 0;
  std::string refValue, curValue;
  const auto referenceRow = [&](ZOTechAttribute& ref, ZOTechAttribute* match) {
    text.Fill(match ? "Comparable," : "REG NO DATA,");
    if (trace && match) {
      ZOTechSetOfChar both;
      ZOTOPAMeasure_AppendTextual(*match, both);
      ZOTOPAMeasure_AppendTextual(ref, both);
      ZOTOPAMeasure_Print(" StepsDashBoard  " + ZOTOPAMeasure_Quoted(both.View()));
    }
    AppendKeyCells(text, ref, keys);
    text.Fill(',');  // the "Delta" column
    for (const StepMeasure& s : StepMeasures()) {
      // A formula only when both values are there: no placeholder here.
      std::string_view refHeld, curHeld;
      if (s.meta.GetFormat() == ZOTFormatUnicode && ref.FindText(s.meta, refHeld) && match &&
          match->FindText(s.meta, curHeld)) {
        refValue.assign(refHeld);
        curValue.assign(curHeld);
        if (s.formulaValued) {
          ZOTOPAMeasure_RemoveEquals(refValue);
          ZOTOPAMeasure_RemoveEquals(curValue);
        }
        ZOTOPAMeasure_AppendVariation(text, curValue, refValue);
      } else {
        text.Fill(',');
      }
    }
    AppendCurrentCells(text, match);
    text.Fill('\n');
  };

  const auto newRow = [&](ZOTechAttribute& cur) {
    text.Fill("NEW Referential,");
    AppendKeyCells(text, cur, keys);
    text.Fill(',');  // the "Delta" column: the values as held
    for (const StepMeasure& s : StepMeasures()) {
      std::string_view held;
      if (s.meta.GetFormat() == ZOTFormatUnicode && cur.FindText(s.meta, held)) text.Fill(held);
      text.Fill(',');
    }
    AppendCurrentCells(text, &cur);
    text.Fill('\n');
  };

  if (!ZOTOPAMeasure_MatchRows(current, *reference, keys, trace, referenceRow, newRow)) return;

  if (!ZOTOPAMeasure_WriteDifferentialFile(site, text, kZOTDifferentialStepsDashBoardSuffix))
    return;
  ZOTOPAMeasure_PrintDifferentialBanner("<==", "StepsDashBoard");
}
