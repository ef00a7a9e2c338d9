// The report stream: how a report travels between master and slave in its
// stream file. WriteSite and ReadSite (report_ZOTOPAMeasureStr.cpp) follow
// this layout field by field, with the same primitives and header versions:
//
//   Header(1) {
//     1  log path            Text8    GetFileName (host file, else stored name)
//     2  temporary file      Text8    GetTemporaryFile("", 0)
//     3  temporary prefix    Text8    GetTemporaryPrefix
//     4  section count       U32      entries of _Sections (0 when null)
//     5  section names       Unicode  x field 4
//     6  key-word count      U32      entries of _KeyWords
//     7  key words           Unicode  x field 6
//     8  file name           Unicode  the report's file name member
//     9  record flag         I32      1 with a case-study record, else 0
//    10  case-study block    Header(0) { block }, only when field 9 != 0
//    11  section-set count   I32
//    12  section-set blocks  Header(0) { block } x field 11
//    13  CSI-set count       I32
//    14  CSI-set blocks      Header(0) { block } x field 13
//   }
//
// A block is I32 n, then n bytes of a saved ZOTechSet; n = 0 stands for an
// element that is not a set and carries no bytes.
#pragma once

#include <cstddef>
#include <string>

#include "ZOTUnicodeString.h"
#include "format/report_ZOTOPAMeasure.h"

class VizoDuvoReport;

namespace report_ZOTOPAMeasureStr {

constexpr int kOuterVersion = 1;  // Header(1) around the whole report
constexpr int kBlockVersion = 0;  // Header(0) around every block

// Smallest encodings, used to bound a count by the bytes the stream still
// holds before looping over it: a Unicode text is at least its U32 length; a
// block at least its header (magic, version, length) and its I32 n.
constexpr size_t kMinUnicodeBytes = 4;
constexpr size_t kMinBlockBytes = 12 + 4;

// The source unit named by the out-of-memory error of a read.
constexpr const char* kSourceUnit = "dsc_ZOTOPAMeasure.m/src/report_ZOTOPAMeasureStr";

// The stream file of a report, as the host names it
// (GetReportTemporaryFile: GetTemporaryFile("VizoDuvoReport", 0) followed by
// ".ZOTPLXStream"). 0, or non-zero (empty name) when the host could not
// name it.
long StreamFileName(VizoDuvoReport& report, ZOTUnicodeString& name);

// The log path (field 1) of the stream in `streamFile`. 0, or non-zero
// (empty path) when the file cannot be read or does not begin as a stream.
long ReadLogPath(const ZOTUnicodeString& streamFile, std::string& logPath);

// Reads and checks the stream in `streamFile` as ReadSite would for
// `report`, printing and changing nothing, so that a host worker can do it
// while other slaves run. Null when ReadSite would refuse the stream (not in
// the run directory, unreadable, invalid, of another log): ReadSite then
// reads it again and says why.
PreReadPtr PreReadStream(report_ZOTOPAMeasure& report, const ZOTUnicodeString& streamFile);

// In process, after the parse: reads the report's own stream file back
// ahead of its turn with PreReadStream and, when it is valid, keeps it in
// the report's _PreRead and drops the parse's results at once (the read-back
// would replace them), so that the log's records are not held twice while
// waiting. True when read; else nothing changed.
bool ReadBackAhead(report_ZOTOPAMeasure& report);

// The slave's read of the stream the master wrote: ReadTemporaryFile, with
// the stream's option names added to the process's dictionaries
// (format/ZOTOPAMeasure_OptionNames.h) as well. Every other read, the
// master's, leaves the dictionaries as InitOptions made them. 0, or non-zero
// as ReadTemporaryFile.
long ReadSlaveStream(report_ZOTOPAMeasure& report, const ZOTUnicodeString& streamFile);

// Appends the CSI sets of what PreReadStream read to `out`, in stream order,
// so that their rows can be read ahead of the summing (the list holds a
// reference to each; they stay the read's). May throw std::bad_alloc.
void PreReadCSISets(const PreRead& p, ZOTListValZOTechGet_var& out);

// Puts what PreReadStream read into the report, as ReadSite does with a
// stream it accepts (same message). 0, or non-zero for a null `p`.
long AdoptPreRead(report_ZOTOPAMeasure& report, PreReadPtr p);

// In process, when nothing needs the stream file, in place of writing it:
// prints WriteSite's line and leaves in the report what reading the stream
// back would put there (the lists' sets, in order; elements that are not
// sets dropped); sets _HandedOver.
void HandOver(report_ZOTOPAMeasure& report);
// Then, in place of reading it back: prints ReadSite's line for what the
// report holds and clears _HandedOver.
void TakeHandOver(report_ZOTOPAMeasure& report);

}  // namespace report_ZOTOPAMeasureStr
