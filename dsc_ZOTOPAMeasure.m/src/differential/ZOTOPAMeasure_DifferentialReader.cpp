// Readers of a reference run's summary files: the line source, the table
// reader and the dashboard's key/value reader.
#include "differential/ZOTOPAMeasure_DifferentialReader.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "ZOTFile.h"
#include "ZOTUnicodeString.h"
#include "ZOTechMeta.h"
#include "format/ZOTOPAMeasure_Numbers.h"
#include "format/ZOTOPAMeasure_SummaryFormat.h"
#include "format/ZOTOPAMeasure_SummaryLine.h"
#include "util/ZOTOPAMeasure_Console.h"
#include "util/ZOTOPAMeasure_Result.h"

namespace {

// The line up to its first line feed (excluded).
std::string_view CutAtLineFeed(std::string_view text) {
  size_t lf = text.find('\n');
  return lf == std::string_view::npos ? text : text.substr(0, lf);
}

// A dashboard value made ready for a number read: one pair of surrounding
// quotes trimmed, every other double quote and every "=" removed.
std::string CleanNumberCell(std::string_view cell) {
  std::string out;
  for (char ch : ZOTOPAMeasure_TrimQuotePair(cell))
    if (ch != '"' && ch != '=') out.push_back(ch);
  return out;
}

}  // namespace

bool ZOTOPAMeasure_ReferenceLines::Next(std::string_view& line) {
  // A piece that filled the buffer has a byte other than NUL at the last
  // place; unless that byte is the line feed, the line goes on.
  constexpr int kLast = kBufferSize - 2;
  constexpr size_t kPiece = kBufferSize - 1;
  joined_.clear();
  bool joining = false;
  bool dropping = false;  // past an embedded NUL or the size cap
  for (;;) {
    buffer_[kLast] = '\0';
    if (ZOTFGets(buffer_, kBufferSize, file_) != 0 || ZOTFEof(file_) == 0) {
      if (!joining) return false;
      line = CutAtLineFeed(joined_);
      return true;
    }
    const size_t n = strnlen(buffer_, kPiece);
    const bool continues = buffer_[kLast] != '\0' && buffer_[kLast] != '\n';
    if (!joining && !continues) {
      line = CutAtLineFeed(std::string_view(buffer_, n));  // the usual case: no copy
      return true;
    }
    joining = true;
    if (!dropping) {
      const size_t room = kMaxJoinedLine - joined_.size();
      joined_.append(buffer_, std::min(n, room));
      // A NUL byte ends the line's text; the cap ends what is kept.
      if (n < kPiece || n > room) dropping = true;
    }
    if (!continues) {
      line = CutAtLineFeed(joined_);
      return true;
    }
  }
}

long ZOTOPAMeasure_ReadReferenceTable(int fileNumber, ZOTechSet& set,
                                      ZOTListValZOTechMeta* columnsOut) {
  ZOTOPAMeasure_ReferenceLines lines(fileNumber);
  ZOTListValZOTechMeta columns;
  ZOTUnicodeString name;
  std::string unquoted;
  ZOTOPAMeasure_LineCells cells;
  std::string_view line;
  for (long long n = 0; lines.Next(line); ++n) {
    // The row's own reference, dropped at the row's end (or when a
    // shortage ends the read); the set keeps one of its own.
    ZOTRef<ZOTechAttribute> record;
    int c = 0;
    cells.Split(line, ZOTOPAMeasure_LineMode::kCommaEnded);
    for (size_t at = 0; at < cells.size(); ++at) {
      std::string_view cell = cells[at];
      ++c;
      if (n == 0) {
        columns.Append(ZOTechMeta(cell, ZOTFormatUnicode, 1));
        continue;
      }
      if (c > columns.Size()) break;  // cells past the header's columns
      if (!record) {
        name.BuildFromNum(n, "Line_%d");
        record = ZOTRef<ZOTechAttribute>::Adopt(new (std::nothrow) ZOTechAttribute(name));
        if (!record) {
          ZOTOPAMeasure_Print(
              "<**  report_ZOTOPAMeasure::GlobalDumpDifferential() new ZOTechAttribute \"" +
              name.Str() + "\"");
          return ZOT_FAIL;
        }
        set.AddValue(record.get());
      }
      // A text that the summary quoted for its own double quotes has them
      // doubled inside: each pair stands for one.
      cell = ZOTOPAMeasure_ReadCell(cell, unquoted);
      if (!cell.empty()) record->SetUnicode(columns[c], cell, 1);
    }
  }
  if (columnsOut)
    for (const ZOTechMeta& m : columns.Items()) columnsOut->Append(m);
  return 0;
}

void ZOTOPAMeasure_ReadReferenceDashBoard(int fileNumber, ZOTechAttribute& record) {
  ZOTOPAMeasure_ReferenceLines lines(fileNumber);
  std::string_view line;
  std::string name;
  ZOTOPAMeasure_LineCells cells;
  while (lines.Next(line)) {
    if (cells.Split(line, ZOTOPAMeasure_LineMode::kCommaEnded) < 2) continue;
    const std::string_view label = cells[0], value = cells[1];

    name.assign(ZOTOPAMeasure_TrimQuotePair(label));
    std::replace(name.begin(), name.end(), '"', '_');
    std::replace(name.begin(), name.end(), ',', '_');
    const ZOTOPAMeasure_DashBoardValue kind = ZOTOPAMeasure_DashBoardValueOf(name);

    if (kind == ZOTOPAMeasure_DashBoardValue::kText) {
      record.SetUnicode(ZOTOPAMeasure_DashBoardMeta(name), value, 1);
    } else if (kind == ZOTOPAMeasure_DashBoardValue::kRatio) {
      // "%lld/%lld": each number stays 0 when it cannot be read.
      const std::string clean = CleanNumberCell(value);
      size_t used = 0;
      const long long a = ZOTOPAMeasure_ScanLongLong(clean, used);
      long long b = 0;
      if (used > 0 && used < clean.size() && clean[used] == '/') {
        b = ZOTOPAMeasure_ScanLongLong(std::string_view(clean).substr(used + 1));
      }
      if (b != 0) {
        const double ratio = static_cast<double>(a) / static_cast<double>(b);
        if (ratio != 0) record.SetDouble(ZOTOPAMeasure_DashBoardMeta(name), ratio, 1);
      }
    } else {
      // A ratio such as a mean (=840/12) gives its numerator.
      const std::string clean = CleanNumberCell(value);
      const long long v = ZOTOPAMeasure_ScanLongLong(clean);
      if (v != 0) record.SetLong(ZOTOPAMeasure_DashBoardMeta(name), v, 1);
    }
  }
}
