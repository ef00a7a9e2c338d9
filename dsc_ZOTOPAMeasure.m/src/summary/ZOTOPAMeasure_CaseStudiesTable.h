// The ".CaseStudies.csv" table: one line per case-study record, the
// case-study keys then the case-study values, each text cleaned of double
// quotes and commas. While it is built, the value columns are summed and the
// creation times added up for the dashboard.
#pragma once

#include <string>

#include "ZOTAtomicFile.h"
#include "ZOTechSet.h"
#include "ZOTechSetOfChar.h"
#include "summary/ZOTOPAMeasure_Summary.h"

// Fills figures.caseStudyColumns (the 10 case-study keys then the 20
// case-study values), sets every column sum to 0 and takes the case-study
// count from `caseStudies`.
void ZOTOPAMeasure_PrepareCaseStudyFigures(const ZOTechSet& caseStudies,
                                           ZOTOPAMeasure_SummaryFigures& figures);

// Appends the header line and one line per record of `caseStudies` to `out`.
// Adds each value column's cleaned text, read as "%lld", into its column sum
// and each record's "ZOTOPAMeasureWasCreated" into the creation-time sum.
// Elements that are null or not records give no line.
void ZOTOPAMeasure_BuildCaseStudiesTable(const ZOTechSet& caseStudies,
                                         ZOTOPAMeasure_SummaryFigures& figures,
                                         ZOTechSetOfChar& out);
// The same, appended to `out` as it is built, a few lines at a time: the
// table's text is never held whole (it grows with the run's logs).
void ZOTOPAMeasure_BuildCaseStudiesTable(const ZOTechSet& caseStudies,
                                         ZOTOPAMeasure_SummaryFigures& figures, ZOTAtomicFile& out);

// Cleans a cell text so that it holds no double quote and no comma: one pair
// of surrounding double quotes is removed, then every remaining double quote
// and every comma becomes "_".
void ZOTOPAMeasure_CleanCaseStudyText(std::string& text);
