// The names of the files a run writes, as the module holds them: the base
// name, then one suffix per summary or differential table
// (format/ZOTOPAMeasure_SummaryFiles.h), in the output directory.
#pragma once

#include <string_view>

#include "ZOTUnicodeString.h"
#include "format/ZOTOPAMeasure_SummaryFiles.h"

// The base name of every output file (format/ZOTOPAMeasure_SummaryFiles.h),
// read once per process.
const ZOTUnicodeString& ZOTOPAMeasure_BaseName();

class VizoDuvo;

// The output file `suffix` of `site` lost because memory ran out while it
// was built or written (std::bad_alloc, or a record, set or index that could
// not be made): one line names it as a file that could not be written, with
// the reason, and the site counts the failure. Allocates nothing.
void ZOTOPAMeasure_OutputLostToMemory(VizoDuvo& site, std::string_view suffix);
