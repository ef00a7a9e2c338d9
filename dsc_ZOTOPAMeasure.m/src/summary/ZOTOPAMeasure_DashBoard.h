// The ".DashBoard.csv" table: the run at a glance, one line per global
// figure (a label cell and a value cell), built from the working figures of
// the case-studies and steps tables. The same figures are kept, typed, in the
// "DashBoard" record the run keeps.
#pragma once

#include "ZOTechSetOfChar.h"
#include "summary/ZOTOPAMeasure_Summary.h"

class ZOTechAttribute;

// Makes the "DashBoard" record, stores it in `dashBoard` (dropping an earlier
// one) and appends the dashboard lines to `out`. "Now" is the system
// library's current time (SOURCE_DATE_EPOCH when set). Returns false, with
// the failure line printed and nothing appended, when the record cannot be
// made.
//
// With a case-study count of 0 the mean creation time has no divisor: the
// report time is then "now", so "When report" dates the summary itself and
// "Since report" is a span of 0 seconds.
bool ZOTOPAMeasure_BuildDashBoard(ZOTechAttribute*& dashBoard,
                                  const ZOTOPAMeasure_SummaryFigures& figures,
                                  ZOTechSetOfChar& out);
