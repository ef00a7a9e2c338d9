// The differential output: the three tables that compare a run with a
// reference run, and the frame they share (banners, paths, the reference
// containers, the atomic write of a differential file and the matching of
// current and reference rows by primary key).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "VizoDuvo.h"
#include "ZOTListValZOTechMeta.h"
#include "ZOTUnicodeString.h"
#include "ZOTechAttribute.h"
#include "ZOTechSet.h"
#include "ZOTechSetOfChar.h"

// Prints the five-line banner of a table: an empty line, a rule,
// "|     <arrow>  Generating  Differential_<kind>      ", the rule, an empty line.
void ZOTOPAMeasure_PrintDifferentialBanner(std::string_view arrow, std::string_view kind);

// `directory`, the directory separator, the base name and `suffix`.
ZOTUnicodeString ZOTOPAMeasure_DifferentialPath(const ZOTUnicodeString& directory,
                                                std::string_view suffix);

// Prints `message` followed by `path` between double quotes.
void ZOTOPAMeasure_PrintPathFailure(std::string_view message, const ZOTUnicodeString& path);
// The line of a reference file that could not be opened: as
// ZOTOPAMeasure_PrintPathFailure, followed by the reason unless the file is
// not there (`error`: the errno of the open).
void ZOTOPAMeasure_PrintOpenFailure(std::string_view message, const ZOTUnicodeString& path,
                                    int error);

// Empties and releases the reference set left in `slot` by an earlier
// comparison, then stores a new empty set "TheReferential" there. Returns it,
// or null when it cannot be made (the slot is then null).
ZOTechSet* ZOTOPAMeasure_RenewReferenceSet(ZOTechSet*& slot);
// The same for the reference dashboard record.
ZOTechAttribute* ZOTOPAMeasure_RenewReferenceRecord(ZOTechAttribute*& slot);

// The checks of a reference file just read, the same for every table: a
// read error (`readError`, an errno) or no row (`rows` 0) prints `who` and
// the reason with `path` and counts a failure of the site. True when the
// reference can be compared with.
bool ZOTOPAMeasure_CheckReferenceRead(VizoDuvo& site, std::string_view who,
                                      const ZOTUnicodeString& path, int readError, int rows);

// Opens the reference run's table `suffix` in the site's reference
// directory, renews `slot` and reads the file into it. Returns the set, or
// null when the file cannot be opened (`who` followed by "ZOTFOpen FAILED "
// and the path is printed) or fails ZOTOPAMeasure_CheckReferenceRead. Every
// null result counts a failure of the site: the table's differential file is
// not written. Throws std::bad_alloc when the set or a record cannot be made
// (the reader's message printed). The file is closed in every case.
ZOTechSet* ZOTOPAMeasure_LoadReferenceTable(VizoDuvo& site, std::string_view suffix,
                                            std::string_view who, ZOTechSet*& slot);

// Writes `text` as the whole differential file `suffix` in the site's output
// directory, atomically: an existing file is either replaced whole or left as
// it was. On failure prints the write-failure message with the path and
// counts a failure of the site. True when written.
bool ZOTOPAMeasure_WriteDifferentialFile(VizoDuvo& site, const ZOTechSetOfChar& text,
                                         std::string_view suffix);

// Appends the record's textual form (SaveAsTextual with 0 and 3).
void ZOTOPAMeasure_AppendTextual(const ZOTechAttribute& record, ZOTechSetOfChar& out);

// Removes every "=" from `text`.
void ZOTOPAMeasure_RemoveEquals(std::string& text);

// Appends the variation cell "=((cur)-(ref))/(cur),".
void ZOTOPAMeasure_AppendVariation(ZOTechSetOfChar& out, std::string_view cur,
                                   std::string_view ref);

// Called once per reference record, in the reference set's order, with its
// match in the current run or null.
using ZOTOPAMeasure_ReferenceRow =
    std::function<void(ZOTechAttribute& ref, ZOTechAttribute* match)>;
// Called once per current record that has no reference record, in order.
using ZOTOPAMeasure_NewRow = std::function<void(ZOTechAttribute& current)>;

// Keys every record of both sets by `keys`, indexes them (two indexes of
// nCur + nRef records) and calls `referenceRow`, then `newRow`. Prints the
// key traces and, with `trace` (the development stage, asked once by the
// table), every record. Returns false, having called nothing, when either
// set holds no element (silently); throws std::bad_alloc when an index
// cannot be made (message printed).
bool ZOTOPAMeasure_MatchRows(ZOTechSet& current, ZOTechSet& reference,
                             const ZOTListValZOTechMeta& keys, bool trace,
                             const ZOTOPAMeasure_ReferenceRow& referenceRow,
                             const ZOTOPAMeasure_NewRow& newRow);

// The three tables. Each reads the reference run's table from the site's
// reference directory into `referenceSlot` (an earlier one dropped), compares
// it with the current run's `current` and writes its differential file into
// the output directory. A reference that cannot be opened or read, that has
// no row, or a file that cannot be written prints its line and counts a
// failure of the site; the file is then not written.
void ZOTOPAMeasure_CaseStudiesDifferential(VizoDuvo& site, ZOTechSet& current,
                                           ZOTechSet*& referenceSlot);
void ZOTOPAMeasure_StepsDashBoardDifferential(VizoDuvo& site, ZOTechSet& current,
                                              ZOTechSet*& referenceSlot);
void ZOTOPAMeasure_DashBoardDifferential(VizoDuvo& site, const ZOTechAttribute& current,
                                         ZOTechAttribute*& referenceSlot);
