// The ".CaseStudies.csv" table and the figures it gathers.
#include "summary/ZOTOPAMeasure_CaseStudiesTable.h"

#include <string_view>

#include "ZOTechAttribute.h"
#include "ZOTechMeta.h"
#include "format/ZOTOPAMeasure_Numbers.h"
#include "format/ZOTOPAMeasure_SummaryFormat.h"
#include "format/report_ZOTOPAMeasure.h"

namespace {

// Number of key columns in front of the value columns.
constexpr int kCaseStudyKeyColumns = 10;

}  // namespace

void ZOTOPAMeasure_PrepareCaseStudyFigures(const ZOTechSet& caseStudies,
                                           ZOTOPAMeasure_SummaryFigures& figures) {
  figures.caseStudyColumns.RemoveAll();
  report_ZOTOPAMeasure::GetCaseStudyKeys(figures.caseStudyColumns, nullptr);
  report_ZOTOPAMeasure::GetCaseStudyValues(figures.caseStudyColumns, nullptr);
  figures.columnSums.assign(static_cast<size_t>(figures.caseStudyColumns.Size()), 0);
  figures.creationTimeSum = 0;
  figures.caseStudyCount = static_cast<unsigned>(caseStudies.SizeOfValue());
}

void ZOTOPAMeasure_CleanCaseStudyText(std::string& text) {
  text.assign(ZOTOPAMeasure_TrimQuotePair(text));  // assign copes with its own bytes
  for (char& c : text) {
    if (c == '"' || c == ',') c = '_';
  }
}

namespace {

// Bytes of lines gathered before they are appended to a file.
constexpr size_t kCaseStudiesChunk = size_t{64} << 10;

// Builds the table into `out`, calling `lineEnd` after every line.
template <class LineEnd>
void BuildTable(const ZOTechSet& caseStudies, ZOTOPAMeasure_SummaryFigures& figures,
                ZOTechSetOfChar& out, LineEnd&& lineEnd) {
  const ZOTListValZOTechMeta& columns = figures.caseStudyColumns;
  const int nColumns = columns.Size();
  if (figures.columnSums.size() < static_cast<size_t>(nColumns)) {
    figures.columnSums.resize(static_cast<size_t>(nColumns), 0);
  }

  for (int j = 1; j <= nColumns; ++j) {
    out.Fill(columns[j].Name());
    out.Fill(',');
  }
  out.Fill('\n');
  lineEnd();

  std::string cleaned;
  const int count = static_cast<int>(figures.caseStudyCount);
  for (int i = 0; i < count; ++i) {
    ZOTechGet* element = caseStudies[i];
    ZOTechAttribute* record = element ? element->IsAttribute() : nullptr;
    if (!record) continue;

    long long created = 0;
    record->GetLong(ZOTOPAMeasure_WasCreatedMeta(), created, 1);
    ZOTOPAMeasure_AddTo(figures.creationTimeSum, created);

    for (int j = 1; j <= nColumns; ++j) {
      const ZOTechMeta& column = columns[j];
      if (column.GetFormat() != ZOTFormatUnicode) {
        out.Fill(',');
        continue;
      }
      std::string_view text;
      if (!record->FindText(column, text)) text = {};
      // Most texts need no cleaning: append them straight from the record.
      std::string_view cell = text;
      if (text.find_first_of("\",") != std::string_view::npos) {
        cleaned.assign(text);
        ZOTOPAMeasure_CleanCaseStudyText(cleaned);
        cell = cleaned;
      }
      out.Fill(cell);
      out.Fill(',');
      if (j > kCaseStudyKeyColumns) {
        ZOTOPAMeasure_AddTo(figures.columnSums[static_cast<size_t>(j - 1)],
                            ZOTOPAMeasure_ScanLongLong(cell));
      }
    }
    out.Fill('\n');
    lineEnd();
  }
}

}  // namespace

void ZOTOPAMeasure_BuildCaseStudiesTable(const ZOTechSet& caseStudies,
                                         ZOTOPAMeasure_SummaryFigures& figures,
                                         ZOTechSetOfChar& out) {
  BuildTable(caseStudies, figures, out, [] {});
}

void ZOTOPAMeasure_BuildCaseStudiesTable(const ZOTechSet& caseStudies,
                                         ZOTOPAMeasure_SummaryFigures& figures,
                                         ZOTAtomicFile& out) {
  ZOTechSetOfChar lines;
  lines.Reserve(kCaseStudiesChunk + 4096);
  BuildTable(caseStudies, figures, lines, [&] {
    if (lines.Size() < kCaseStudiesChunk) return;
    out.Append(lines.View());
    lines.Clear();
  });
  out.Append(lines.View());
}
