// The ".DashBoard.csv" table and the "DashBoard" record.
#include "summary/ZOTOPAMeasure_DashBoard.h"

#include <new>
#include <string>
#include <string_view>

#include "ZOTTime.h"
#include "ZOTechAttribute.h"
#include "ZOTechMeta.h"
#include "format/ZOTOPAMeasure_SummaryFormat.h"
#include "util/ZOTOPAMeasure_Console.h"
#include "util/ZOTOPAMeasure_Slot.h"

namespace {

// The constant descriptors of the dashboard, made once.
struct DashBoardColumns {
  // Text descriptors, only to find the sums among the case-study columns.
  ZOTechMeta elapsed{"Elapsed_ms", ZOTFormatUnicode, 1};
  ZOTechMeta cpu{"CPU_ms", ZOTFormatUnicode, 1};
  ZOTechMeta lucidElapsed{"Lucid_Elapsed", ZOTFormatUnicode, 1};
  ZOTechMeta lucidCpu{"Lucid_CPU", ZOTFormatUnicode, 1};
  // What the record holds.
  ZOTechMeta elucidationElps = ZOTOPAMeasure_DashBoardMeta(kZOTElucidationELPS);
  ZOTechMeta elucidationCpu = ZOTOPAMeasure_DashBoardMeta(kZOTElucidationCPU);
  ZOTechMeta duration = ZOTOPAMeasure_DashBoardMeta(kZOTDurationLabel);
  ZOTechMeta caseStudies = ZOTOPAMeasure_DashBoardMeta(kZOTCaseStudiesLabel);
  ZOTechMeta measures = ZOTOPAMeasure_DashBoardMeta(kZOTMeasuresLabel);
  ZOTechMeta typeOfMeasures = ZOTOPAMeasure_DashBoardMeta(kZOTTypeOfMeasuresLabel);
  ZOTechMeta whenReport = ZOTOPAMeasure_DashBoardMeta(kZOTWhenReportLabel);
};

const DashBoardColumns& Columns() {
  static const DashBoardColumns columns;
  return columns;
}

const char kAgePattern[] = "%D days %H hours %M mn %S s = %s seconds.";

// Sum of the case-study column `column`; `found` tells whether it is one.
long long ColumnSum(const ZOTOPAMeasure_SummaryFigures& figures, const ZOTechMeta& column,
                    bool& found) {
  const int position = figures.caseStudyColumns.Locate(column, 1);
  found = position >= 1 && static_cast<size_t>(position) <= figures.columnSums.size();
  return found ? figures.columnSums[static_cast<size_t>(position - 1)] : 0;
}

// A line of an integer figure: its label between double quotes, the value.
void AppendIntegerLine(ZOTechSetOfChar& out, std::string_view label, long long value) {
  out.Fill('"');
  out.Fill(label);
  out.Fill("\",");
  ZOTOPAMeasure_AppendLong(out, value);
  out.Fill(",\n");
}

// An elucidation ratio line: the label, then the formula =lucid/full with
// both sums as unsigned decimals. The quotient is stored when full is not 0.
void AppendRatioLine(ZOTechSetOfChar& out, ZOTechAttribute& record, const ZOTechMeta& label,
                     long long lucid, long long full) {
  const auto lucidU = static_cast<unsigned long long>(lucid);
  const auto fullU = static_cast<unsigned long long>(full);
  out.Fill(label.Name());
  out.Fill(",=");
  ZOTOPAMeasure_AppendUnsigned(out, lucidU);
  out.Fill('/');
  ZOTOPAMeasure_AppendUnsigned(out, fullU);
  out.Fill(",\n");
  if (full != 0) {
    record.SetDouble(label, static_cast<double>(lucidU) / static_cast<double>(fullU), 1);
  }
}

}  // namespace

bool ZOTOPAMeasure_BuildDashBoard(ZOTechAttribute*& dashBoard,
                                  const ZOTOPAMeasure_SummaryFigures& figures,
                                  ZOTechSetOfChar& out) {
  const DashBoardColumns& c = Columns();
  const ZOTTime now;
  bool hasElapsed = false, hasLucidElapsed = false, hasCpu = false, hasLucidCpu = false;
  const long long elapsedSum = ColumnSum(figures, c.elapsed, hasElapsed);
  const long long lucidElapsedSum = ColumnSum(figures, c.lucidElapsed, hasLucidElapsed);
  const long long cpuSum = ColumnSum(figures, c.cpu, hasCpu);
  const long long lucidCpuSum = ColumnSum(figures, c.lucidCpu, hasLucidCpu);

  ZOTechAttribute* record = new (std::nothrow) ZOTechAttribute(std::string_view("DashBoard"));
  if (!record) {
    ZOTOPAMeasure_Print(
        "<**  report_ZOTOPAMeasure::GlobalDumpCaseStudies() new  TheDashBoard FAILED ");
    return false;
  }
  ZOTOPAMeasure_ResetSlot(dashBoard);
  dashBoard = record;

  // 1, 1a, 1b: elucidation of elapsed time and the run's duration.
  if (hasElapsed && hasLucidElapsed) {
    AppendRatioLine(out, *record, c.elucidationElps, lucidElapsedSum, elapsedSum);
    if (elapsedSum != 0) {
      AppendIntegerLine(out, c.duration.Name(), elapsedSum);
      record->SetLong(c.duration, elapsedSum, 1);
    } else {
      out.Fill(",\n");
    }
  }

  // 2: number of case studies.
  AppendIntegerLine(out, c.caseStudies.Name(), figures.caseStudyCount);
  record->SetLong(c.caseStudies, figures.caseStudyCount, 1);

  // 3: the first "ElucidationMeasures" column with a non-zero sum.
  const ZOTUnicodeString elucidationMeasures("ElucidationMeasures");
  const int nColumns = figures.caseStudyColumns.Size();
  for (int j = 1; j <= nColumns && static_cast<size_t>(j) <= figures.columnSums.size(); ++j) {
    const long long sum = figures.columnSums[static_cast<size_t>(j - 1)];
    ZOTUnicodeString name;
    figures.caseStudyColumns[j].GetName(name);
    if (name.Compare(elucidationMeasures) == 2 && sum != 0) {
      AppendIntegerLine(out, c.measures.Name(), sum);
      record->SetLong(c.measures, sum, 1);
      break;
    }
  }

  // 4: number of step kinds.
  AppendIntegerLine(out, c.typeOfMeasures.Name(), figures.stepRowCount);
  record->SetLong(c.typeOfMeasures, figures.stepRowCount, 1);

  // 5, 6: when the logs were made on average, and how long ago. Without a
  // case study there is no mean: the report time is now (age 0).
  ZOTTime reportTime;
  reportTime.Settime_t(now.Gettime_t());
  if (figures.caseStudyCount != 0) {
    reportTime.Settime_t(figures.creationTimeSum / static_cast<long long>(figures.caseStudyCount));
  }
  const ZOTUnicodeString date = reportTime.ConvertToString(kZOTSummaryDatePattern, 0);
  const ZOTTimeSpan age = now - reportTime;
  out.Fill(c.whenReport.Name());
  out.Fill(',');
  out.Fill(date);
  out.Fill(",\n");
  record->SetUnicode(c.whenReport, date, 1);
  out.Fill("Since report,");
  out.Fill(age.ConvertToString(kAgePattern));
  out.Fill(",\n");

  // 7: elucidation of CPU time.
  if (hasCpu && hasLucidCpu) {
    AppendRatioLine(out, *record, c.elucidationCpu, lucidCpuSum, cpuSum);
  }

  // 8: every case-study column with a non-zero sum; "Modules" and
  // "GetPLXLevel" as a mean per case study.
  const ZOTUnicodeString modules("Modules");
  const ZOTUnicodeString plxLevel("GetPLXLevel");
  for (int j = 1; j <= nColumns && static_cast<size_t>(j) <= figures.columnSums.size(); ++j) {
    const long long sum = figures.columnSums[static_cast<size_t>(j - 1)];
    if (sum == 0) continue;
    ZOTUnicodeString name;
    figures.caseStudyColumns[j].GetName(name);
    if (name.Compare(elucidationMeasures) == 2) continue;
    if (name.Compare(modules) == 2 || name.Compare(plxLevel) == 2) {
      std::string label = "Mean_";
      label += name.View();
      out.Fill('"');
      out.Fill(std::string_view(label));
      out.Fill("\",=");
      ZOTOPAMeasure_AppendLong(out, sum);
      out.Fill('/');
      ZOTOPAMeasure_AppendLong(out, static_cast<long long>(figures.caseStudyCount));
      out.Fill(",\n");
      record->SetLong(ZOTechMeta(label, ZOTFormatLong, 1), sum, 1);
    } else {
      AppendIntegerLine(out, name.View(), sum);
      record->SetLong(ZOTechMeta(name, ZOTFormatLong, 1), sum, 1);
    }
  }

  // 9: the step totals that are not 0.
  const int nValues = figures.stepValues.Size();
  for (int k = 1; k <= nValues && static_cast<size_t>(k) <= figures.stepTotals.size(); ++k) {
    const long long total = figures.stepTotals[static_cast<size_t>(k - 1)];
    if (total == 0) continue;
    std::string label = "Steps_";
    label += figures.stepValues[k].Name();
    AppendIntegerLine(out, label, total);
    record->SetLong(ZOTechMeta(label, ZOTFormatLong, 1), total, 1);
  }
  return true;
}
