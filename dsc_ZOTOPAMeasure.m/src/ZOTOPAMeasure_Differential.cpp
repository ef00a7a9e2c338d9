// Differential output.
#include "oper_ZOTOPAMeasure.h"
#include "report_ZOTOPAMeasure.h"

void report_ZOTOPAMeasure::GlobalDumpDifferential(oper_ZOTOPAMeasure*, VizoDuvo*) {}       // PLACEHOLDER
void report_ZOTOPAMeasure::CaseStudies_Differential(oper_ZOTOPAMeasure*, VizoDuvo*) {}     // PLACEHOLDER
void report_ZOTOPAMeasure::StepsDashBoard_Differential(oper_ZOTOPAMeasure*, VizoDuvo*) {}  // PLACEHOLDER
void report_ZOTOPAMeasure::DashBoard_Differential(oper_ZOTOPAMeasure*, VizoDuvo*) {}       // PLACEHOLDER
