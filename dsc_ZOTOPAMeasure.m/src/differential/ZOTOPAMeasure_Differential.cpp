// Differential output: the frame the three tables share.
#include "differential/ZOTOPAMeasure_Differential.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "ZOTConsole.h"
#include "ZOTFile.h"
#include "ZOTFileNumber.h"
#include "ZOTPLXMath.h"
#include "ZOTechAttributePrimaryKey.h"
#include "differential/ZOTOPAMeasure_DifferentialReader.h"
#include "format/ZOTOPAMeasure_OutputNames.h"
#include "util/ZOTOPAMeasure_Console.h"
#include "util/ZOTOPAMeasure_Slot.h"

// Supplies the steps that the differential tables share, from reading a reference file to writing
// the compared result. A table first loads its reference set from the site's reference directory
// into a slot that outlives the call. It then has the current and reference records matched by
// primary key, and its two callbacks build the output text row by row. The finished text is
// written last, in one piece. Failures to open, read or write are printed and counted on the site,
// while a shortage of memory leaves as std::bad_alloc for the caller to handle.
void ZOTOPAMeasure_PrintDifferentialBanner(std::string_view arrow, std::string_view kind) {
  // Allocates nothing: the banner after a table does not fail it.
  static constexpr char kRule[] =
      "+----------------------------------------------------------+";  // 58 dashes
  // A string_view need not end with a NUL, so both texts are printed through "%.*s" with their
  // length, which printf takes as an int.
  ZOTConsolePrintf("\n%s\n|     %.*s  Generating  Differential_%.*s      \n%s\n\n", kRule,
                   static_cast<int>(arrow.size()), arrow.data(), static_cast<int>(kind.size()),
                   kind.data(), kRule);
}

ZOTUnicodeString ZOTOPAMeasure_DifferentialPath(const ZOTUnicodeString& directory,
                                                std::string_view suffix) {
  // Works on a copy, so the site's directory is unchanged. Nothing is put between the base name
  // and the suffix: the suffix must bring its own leading dot.
  ZOTUnicodeString path = directory;
  path += ZOTPLXIsUnderXUP::DirectorySeparator;
  path += ZOTOPAMeasure_BaseName();
  path += suffix;
  return path;
}

void ZOTOPAMeasure_PrintPathFailure(std::string_view message, const ZOTUnicodeString& path) {
  ZOTOPAMeasure_Print(std::string(message) + ZOTOPAMeasure_Quoted(path.View()));
}

void ZOTOPAMeasure_PrintOpenFailure(std::string_view message, const ZOTUnicodeString& path,
                                    int error) {
  // ENOENT gets no reason text, since a reference file that is not there is told by the path
  // alone.
  ZOTOPAMeasure_Print(std::string(message) + ZOTOPAMeasure_Quoted(path.View()) +
                      (error == ENOENT ? std::string() : ZOTOPAMeasure_Reason(error)));
}

ZOTechSet* ZOTOPAMeasure_RenewReferenceSet(ZOTechSet*& slot) {
  // The old set goes before the new one is made, so two reference sets are never held through this
  // slot at once. A caller's pointer to the earlier set must not be used after this.
  ZOTOPAMeasure_ResetSlot(slot);
  slot = new (std::nothrow) ZOTechSet(std::string_view("TheReferential"));
  return slot;
}

ZOTechAttribute* ZOTOPAMeasure_RenewReferenceRecord(ZOTechAttribute*& slot) {
  ZOTOPAMeasure_ResetSlot(slot);
  slot = new (std::nothrow) ZOTechAttribute(std::string_view("TheReferential"));
  return slot;
}

bool ZOTOPAMeasure_CheckReferenceRead(VizoDuvo& site, std::string_view who,
                                      const ZOTUnicodeString& path, int readError, int rows) {
  // The read error is tested before the row count: a file that failed halfway may have left rows
  // in the set, and comparing with that part would report the remaining rows as new.
  if (readError != 0) {
    ZOTOPAMeasure_Print(std::string(who) + "read error in " + ZOTOPAMeasure_Quoted(path.View()) +
                        ": " + std::strerror(readError));
  } else if (rows == 0) {
    // Empty, a header alone, or not a table of ours: nothing to compare with.
    ZOTOPAMeasure_PrintPathFailure(std::string(who) + "no rows in ", path);
  } else {
    return true;
  }
  site.CountFailure();
  return false;
}

ZOTechSet* ZOTOPAMeasure_LoadReferenceTable(VizoDuvo& site, std::string_view suffix,
                                            std::string_view who, ZOTechSet*& slot) {
  // The file is opened before the slot is renewed, so a failed open leaves the set of an earlier
  // comparison in place.
  const ZOTUnicodeString path = ZOTOPAMeasure_DifferentialPath(site._ReferenceDirectory, suffix);
  ZOTFileNumber file;
  if (file.Open(path, "r") != 0) {
    ZOTOPAMeasure_PrintOpenFailure(std::string(who) + "ZOTFOpen FAILED ", path, errno);
    site.CountFailure();  // the differential file is not written
    return nullptr;
  }
  // No memory for the set or a record (the reader's line said so): the
  // table's differential file is named where std::bad_alloc is caught.
  ZOTechSet* set = ZOTOPAMeasure_RenewReferenceSet(slot);
  if (!set) throw std::bad_alloc();
  // Non-zero means only that a record could not be made. A read error ends the line loop just as
  // the end of the file does and still gives 0, so it has to be asked for separately below.
  if (ZOTOPAMeasure_ReadReferenceTable(file.Get(), *set) != 0) throw std::bad_alloc();
  // Taken while the file is still open, because the number is given up by Close.
  const int readError = ZOTFError(file.Get());
  ZOTFFlush(file.Get());
  file.Close();
  // A set that was read stays in the operator even when the table stops.
  return ZOTOPAMeasure_CheckReferenceRead(site, who, path, readError, set->SizeOfValue()) ? set
                                                                                          : nullptr;
}

bool ZOTOPAMeasure_WriteDifferentialFile(VizoDuvo& site, const ZOTechSetOfChar& text,
                                         std::string_view suffix) {
  const ZOTUnicodeString path = ZOTOPAMeasure_DifferentialPath(site._OutputDirectory, suffix);
  if (text.WriteFileAtomically(path) != 0) {
    // Saved at once, since building and printing the message can change errno.
    const int error = errno;
    ZOTOPAMeasure_Print("<**  report_ZOTOPAMeasure::GlobalDumpCaseStudies() ZOTFOpen FAILED " +
                        ZOTOPAMeasure_Quoted(path.View()) + ": " + std::strerror(error));
    site.CountFailure();  // the run lost an output file: not a success
    return false;
  }
  return true;
}

void ZOTOPAMeasure_AppendTextual(const ZOTechAttribute& record, ZOTechSetOfChar& out) {
  record.SaveAsTextual(out, 0, 3);
}

void ZOTOPAMeasure_RemoveEquals(std::string& text) {
  // std::remove moves the kept characters forward and erase cuts the leftover tail: "=3/40"
  // becomes "3/40".
  text.erase(std::remove(text.begin(), text.end(), '='), text.end());
}

void ZOTOPAMeasure_AppendVariation(ZOTechSetOfChar& out, std::string_view cur,
                                   std::string_view ref) {
  // The parentheses keep each term whole when it is itself a quotient. With cur 3/40 and ref 2/50
  // the cell is "=((3/40)-(2/50))/(3/40),"; without them the last division would be by 3 and then
  // by 40.
  out.Fill("=((");
  out.Fill(cur);
  out.Fill(")-(");
  out.Fill(ref);
  out.Fill("))/(");
  out.Fill(cur);
  out.Fill("),");
}

namespace {

// Keys and indexes the records of `set`; `label` names them in the traces.
// Returns the records, in the set's order, that gave a record.
std::vector<ZOTechAttribute*> IndexRecords(ZOTechSet& set, const ZOTListValZOTechMeta& keys,
                                           ZOTechAttributePrimaryKey& index, std::string_view label,
                                           bool trace) {
  std::vector<ZOTechAttribute*> records;
  records.reserve(static_cast<size_t>(set.SizeOfValue()));
  for (int i = 0; i < set.SizeOfValue(); ++i) {
    ZOTechGet* element = set[i];
    ZOTechAttribute* record = element ? element->IsAttribute() : nullptr;
    // Null elements and elements that are not records are passed over, so the result can be
    // shorter than the set.
    if (!record) continue;
    record->SetPrimaryKey(keys);
    index.Insert(record);
    records.push_back(record);
    if (trace) {
      ZOTechSetOfChar text;
      ZOTOPAMeasure_AppendTextual(*record, text);
      // The label brings the opening bracket, and the number is the element's place in the set,
      // not in the returned list: numbers may skip where an element was passed over.
      ZOTOPAMeasure_Print(std::string(label) + std::to_string(i) +
                          "] = " + ZOTOPAMeasure_Quoted(text.View()));
    }
  }
  return records;
}

}  // namespace

bool ZOTOPAMeasure_MatchRows(ZOTechSet& current, ZOTechSet& reference,
                             const ZOTListValZOTechMeta& keys, bool trace,
                             const ZOTOPAMeasure_ReferenceRow& referenceRow,
                             const ZOTOPAMeasure_NewRow& newRow) {
  const int nCur = current.SizeOfValue();
  const int nRef = reference.SizeOfValue();
  // Tested before anything is printed or built, so the caller gets false with no trace and no
  // callback.
  if (nCur == 0 || nRef == 0) return false;

  // The list counts from 1. Only text keys are traced, but all keys take part in the matching.
  for (int k = 1; k <= keys.Size(); ++k) {
    if (keys[k].GetFormat() != ZOTFormatUnicode) continue;
    std::string line = " PrimaryKey[ ";
    line.append(std::to_string(k)).append(" ] = ").append(keys[k].Name());
    ZOTOPAMeasure_Print(line);
  }
  ZOTOPAMeasure_Print("");

  // Comparing with INT32_MAX - nRef avoids overflowing the sum itself. For 2000000000 and
  // 200000000 records the limit is 1947483647, so the size is held at INT32_MAX.
  const int size = nCur > INT32_MAX - nRef ? INT32_MAX : nCur + nRef;
  std::unique_ptr<ZOTechAttributePrimaryKey> currentIndex(new (std::nothrow)
                                                              ZOTechAttributePrimaryKey(size));
  std::unique_ptr<ZOTechAttributePrimaryKey> referenceIndex(new (std::nothrow)
                                                                ZOTechAttributePrimaryKey(size));
  if (!currentIndex || !referenceIndex) {
    ZOTOPAMeasure_Print(
        "<**  report_ZOTOPAMeasure::GlobalDumpDifferential() ZOTechAttributePrimaryKey FAILED ");
    throw std::bad_alloc();  // the table's file is named where it is caught
  }

  // Both sets are keyed and indexed before the first callback runs, because each side is looked up
  // in the other side's index.
  const std::vector<ZOTechAttribute*> currentRecords =
      IndexRecords(current, keys, *currentIndex, " Computed[", trace);
  const std::vector<ZOTechAttribute*> referenceRecords =
      IndexRecords(reference, keys, *referenceIndex, " Referential[", trace);

  // Reference rows all come before new rows, which fixes the order of the output. Each reference
  // record gets its own call, even when several share a key.
  for (ZOTechAttribute* ref : referenceRecords) referenceRow(*ref, currentIndex->Locate(ref));
  for (ZOTechAttribute* cur : currentRecords) {
    cur->SetPrimaryKey(keys);
    // Records that have a reference were already handed over as a match above, so only those
    // without one are passed on here.
    if (!referenceIndex->Locate(cur)) newRow(*cur);
  }
  return true;  // the indexes go; they never owned the records
}
