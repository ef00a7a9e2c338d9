// ".Differential_DashBoard.csv": the run's dashboard beside that of the
// reference run, one row per measure, matched by column descriptor, with the
// variation relative to the reference value.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <new>
#include <string>

#include "ZOTFile.h"
#include "ZOTFileNumber.h"
#include "ZOTTime.h"
#include "differential/ZOTOPAMeasure_Differential.h"
#include "differential/ZOTOPAMeasure_DifferentialReader.h"
#include "format/ZOTOPAMeasure_OutputNames.h"
#include "format/ZOTOPAMeasure_SummaryFormat.h"
#include "util/ZOTOPAMeasure_Console.h"

namespace {

// The reference file's last-write time as the summary dates its report, or
// empty when the file status cannot be had.
ZOTUnicodeString ReferenceDate(const ZOTUnicodeString& path) {
  ZOTFileInfo info;
  if (ZOTGetFileInfo(path, info) != 0) return ZOTUnicodeString();
  ZOTTime written;
  written.Settime_t(info.modified);
  return written.ConvertToString(kZOTSummaryDatePattern, 0);
}

// Appends text printed with `format`, however long ("%f" of a large double
// runs to hundreds of digits).
__attribute__((format(printf, 2, 3))) void AppendPrinted(ZOTechSetOfChar& text, const char* format,
                                                         ...) {
  char cell[128];
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(cell, sizeof cell, format, args);
  va_end(args);
  if (n >= 0 && static_cast<size_t>(n) < sizeof cell) {
    text.Fill(std::string_view(cell, static_cast<size_t>(n)));
  } else if (n > 0) {
    std::string big(static_cast<size_t>(n), '\0');
    std::vsnprintf(big.data(), big.size() + 1, format, again);
    text.Fill(std::string_view(big));
  }
  va_end(again);
}

// The reference, current and variation cells of a number: `cell` prints one
// value, `variation` the formula from current, reference, reference.
template <class T>
void AppendNumberCells(ZOTechSetOfChar& text, bool hasRef, T r, bool hasCur, T c, const char* cell,
                       const char* variation) {
  if (hasRef)
    AppendPrinted(text, cell, r);
  else
    text.Fill("No Referential,");
  if (hasCur)
    AppendPrinted(text, cell, c);
  else
    text.Fill("No ComputedData,");
  if (hasRef && hasCur) AppendPrinted(text, variation, c, r, r);
}

// Appends one measure's row: its name, the reference and current values and,
// when both are there, (current - reference) / reference.
void AppendMeasureRow(ZOTechSetOfChar& text, const ZOTechMeta& m, const ZOTechAttribute& ref,
                      const ZOTechAttribute& cur) {
  text.Fill(m.Name());
  text.Fill(',');
  switch (m.GetFormat()) {
    case ZOTFormatDouble: {
      double r = 0, c = 0;
      const bool hasRef = ref.GetDouble(m, r, 0) == 0;
      const bool hasCur = cur.GetDouble(m, c, 0) == 0;
      AppendNumberCells(text, hasRef, r, hasCur, c, "%f,", "=(%f-%f)/(%f),");
      break;
    }
    case ZOTFormatLong: {
      long long r = 0, c = 0;
      const bool hasRef = ref.GetLong(m, r, 0) == 0;
      const bool hasCur = cur.GetLong(m, c, 0) == 0;
      AppendNumberCells(text, hasRef, r, hasCur, c, "%lld,", "=(%lld-%lld)/(%lld),");
      break;
    }
    case ZOTFormatUnicode: {
      std::string_view held;
      if (ref.FindText(m, held)) {
        text.Fill(held);
        text.Fill(',');
      } else {
        text.Fill("No Referential,");
      }
      if (cur.FindText(m, held)) {
        text.Fill(held);
        text.Fill(',');
      } else {
        text.Fill("No ComputedData,");
      }
      break;
    }
    default:  // a descriptor without a format: its name only
      break;
  }
  text.Fill('\n');
}

}  // namespace

void ZOTOPAMeasure_DashBoardDifferential(VizoDuvo& site, const ZOTechAttribute& current,
                                         ZOTechAttribute*& referenceSlot) {
  static constexpr char kWho[] = "<**  report_ZOTOPAMeasure::DashBoard_Differential() ";
  ZOTOPAMeasure_PrintDifferentialBanner("==>", "DashBoard");

  const ZOTUnicodeString referencePath =
      ZOTOPAMeasure_DifferentialPath(site._ReferenceDirectory, kZOTDashBoardSuffix);
  ZOTFileNumber file;
  if (file.Open(referencePath, "r") != 0) {
    ZOTOPAMeasure_PrintOpenFailure(std::string(kWho) + "ZOTFOpen FAILED ", referencePath, errno);
    site.CountFailure();  // the differential file is not written
    return;
  }
  const ZOTUnicodeString date = ReferenceDate(referencePath);
  ZOTechAttribute* reference = ZOTOPAMeasure_RenewReferenceRecord(referenceSlot);
  if (reference) ZOTOPAMeasure_ReadReferenceDashBoard(file.Get(), *reference);
  const int readError = ZOTFError(file.Get());
  ZOTFFlush(file.Get());
  file.Close();
  if (!reference) throw std::bad_alloc();  // its file is named where it is caught
  if (!ZOTOPAMeasure_CheckReferenceRead(site, kWho, referencePath, readError,
                                        reference->SizeOfValue()))
    return;

  ZOTechSetOfChar text;
  text.Fill("@Differential_DashBoard,\"");
  text.Fill(date);
  text.Fill("\",,\n");
  text.Fill(",Referential,Current,Variation,\n");

  // The reference record's measures, then those only the current one holds.
  ZOTListValZOTechMeta columns;
  reference->GetSchema().GetRoles(columns);
  ZOTListValZOTechMeta currentRoles;
  current.GetSchema().GetRoles(currentRoles);
  for (const ZOTechMeta& m : currentRoles.Items())
    if (columns.Locate(m, 1) == 0) columns.Append(m);

  ZOTechSetOfChar both;
  ZOTOPAMeasure_AppendTextual(current, both);
  ZOTOPAMeasure_AppendTextual(*reference, both);
  ZOTOPAMeasure_Print(" DashBoard " + ZOTOPAMeasure_Quoted(both.View()));

  for (const ZOTechMeta& m : columns.Items()) AppendMeasureRow(text, m, *reference, current);

  if (!ZOTOPAMeasure_WriteDifferentialFile(site, text, kZOTDifferentialDashBoardSuffix)) return;
  ZOTOPAMeasure_PrintDifferentialBanner("<==", "DashBoard");
}
