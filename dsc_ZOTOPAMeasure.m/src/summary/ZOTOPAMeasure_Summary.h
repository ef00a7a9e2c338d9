// What the four summary tables share: the working figures that pass from one
// table to the next during one GlobalDumpCaseStudies, and the number
// conventions of the summary files (integers read as sscanf "%lld" reads
// them, written as plain decimals).
#pragma once

#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "ZOTListValZOTechMeta.h"
#include "ZOTechSetOfChar.h"

// Figures gathered by the case-studies table and the steps tables, read by the
// dashboard. They live for one call of GlobalDumpCaseStudies.
struct ZOTOPAMeasure_SummaryFigures {
  // The case-study keys then the case-study values (1-based, 10 + 20).
  ZOTListValZOTechMeta caseStudyColumns;
  // One signed 64-bit sum per case-study column: columnSums[j - 1] for column
  // j. Only value columns change.
  std::vector<long long> columnSums;
  // Sum of the case studies' "ZOTOPAMeasureWasCreated" seconds.
  long long creationTimeSum = 0;
  // Elements of the case-studies set, records or not.
  unsigned caseStudyCount = 0;
  // Number of step rows, and the dashboard values with one total each
  // (stepTotals[k - 1] for value k). 0 rows and all totals 0 without steps.
  long long stepRowCount = 0;
  ZOTListValZOTechMeta stepValues;
  std::vector<long long> stepTotals;
};

// Adds `v` into `sum` with two's-complement wrap-around: sums of hostile
// figures never overflow into undefined behaviour.
inline void ZOTOPAMeasure_AddTo(long long& sum, long long v) {
  sum = static_cast<long long>(static_cast<unsigned long long>(sum) +
                               static_cast<unsigned long long>(v));
}

// Appends `v` in decimal ("%lld").
inline void ZOTOPAMeasure_AppendLong(ZOTechSetOfChar& out, long long v) {
  char b[24];
  auto r = std::to_chars(b, b + sizeof b, v);
  out.Fill(std::string_view(b, static_cast<size_t>(r.ptr - b)));
}

// Appends `v` in decimal ("%llu").
inline void ZOTOPAMeasure_AppendUnsigned(ZOTechSetOfChar& out, unsigned long long v) {
  char b[24];
  auto r = std::to_chars(b, b + sizeof b, v);
  out.Fill(std::string_view(b, static_cast<size_t>(r.ptr - b)));
}

// `v` in decimal ("%lld") as a string.
inline std::string ZOTOPAMeasure_LongText(long long v) {
  char b[24];
  auto r = std::to_chars(b, b + sizeof b, v);
  return std::string(b, static_cast<size_t>(r.ptr - b));
}
