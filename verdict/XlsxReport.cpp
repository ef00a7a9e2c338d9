/*
 * Loads whichever CSV tables exist for the current run, lays them out behind a verdict sheet in a
 * temporary workbook, and copies the finished file to the caller's stream. The workbook is built
 * in constant-memory mode, where a row is flushed once a later one is started, so each sheet has
 * to be filled from top to bottom. WriteXlsxReport drives the sequence: read the tables, create
 * the file, write the verdict sheet, write the tables, close, read back. Two scope guards undo the
 * file and the workbook on early exits, and the stream receives bytes only after every step has
 * succeeded.
 */
#include "XlsxReport.h"

#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <vector>

#include "ConsoleReport.h"
#include "Format.h"
#include "InputFile.h"
#include "SummaryCsv.h"

namespace verdict {
namespace {

constexpr size_t kMaxRows = 1048576;  // rows of a sheet
// CellText compares this with a byte count. A UTF-8 character takes at least one byte, so the
// character limit of a cell holds too, though non-ASCII text may be cut earlier than strictly
// necessary.
constexpr size_t kMaxCellText = 32767;

// The run's tables: file suffix, sheet name, rows above the data (header).
struct Table {
  const char* suffix;
  // Has to be unique within the workbook and at most 31 characters, the limit for sheet names; the
  // longest here has 27.
  const char* sheet;
  int headerRows;  // 0: no header; the differential dashboard has a title line, then its header
};
// The order here is the order of the sheets after the verdict sheet.
constexpr Table kTables[] = {
    {".CaseStudies.csv", "CaseStudies", 1},
    {".Steps.csv", "Steps", 1},
    {".StepsDashBoard.csv", "StepsDashBoard", 1},
    {".DashBoard.csv", "DashBoard", 0},
    {".Differential_CaseStudies.csv", "Differential_CaseStudies", 1},
    {".Differential_StepsDashBoard.csv", "Differential_StepsDashBoard", 1},
    {".Differential_DashBoard.csv", "Differential_DashBoard", 2},
};

// Accepts a cell only if the whole of it parses: "1e3" is a number, while "12ms" stops early and
// stays text. The finite check is needed because from_chars also reads "inf" and "nan", which a
// numeric cell cannot hold. After a false return *v may have been changed and must not be used.
bool AsNumber(std::string_view s, double* v) {
  if (s.empty() || s.front() == '+' || std::isspace(static_cast<unsigned char>(s.front())))
    return false;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), *v);
  return ec == std::errc() && ptr == s.data() + s.size() && std::isfinite(*v);
}

// A differential formula, "=((current)-(reference))/(base)" or
// "=(current-reference)/(reference)"; ratios and shares are "=a/b".
bool IsVariation(std::string_view cell) { return cell.starts_with("=("); }

// The workbook owns these formats, so the pointers are good only until it is closed or freed.
struct Formats {
  lxw_format* header;
  lxw_format* percent;
  lxw_format* ratio;
  lxw_format* number;
  lxw_format* bold;
  lxw_format* breach;
};

// Text the way a cell may hold it: no control characters, valid UTF-8 (bad
// bytes as U+FFFD), cut to a cell's limit.
std::string CellText(std::string_view text) {
  std::string s = ValidUtf8(StripControl(text));
  if (s.size() > kMaxCellText) {
    // s[cut] is the first byte to be dropped. If it is a continuation byte, the cut would split a
    // character, so it moves back to that character's lead byte: a two-byte character at 32766 and
    // 32767 gives a cut at 32766.
    size_t cut = kMaxCellText;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xc0) == 0x80) --cut;
    s.resize(cut);
  }
  return s;
}

// One table of the run as a sheet. Returns the rows left out (past the
// sheet's end).
size_t WriteTable(lxw_workbook* book, const Formats& f, const Table& t,
                  const std::vector<std::vector<std::string>>& rows) {
  lxw_worksheet* ws = workbook_add_worksheet(book, t.sheet);
  size_t columns = 0;
  for (const auto& r : rows) columns = std::max(columns, r.size());
  // 16384 is the number of columns a sheet has; cells beyond it are dropped by the loop below.
  columns = std::min<size_t>(columns, 16384);
  // A column is a variation or a share when its data cells say so.
  std::vector<int> variations(columns, 0), shares(columns, 0);
  // The last header row holds the column names: index 1 for a table with two header rows. Without
  // a header, SIZE_MAX fails the bounds test below, so no column counts as a share.
  const size_t headerRow = t.headerRows > 0 ? static_cast<size_t>(t.headerRows - 1) : SIZE_MAX;
  for (size_t c = 0; c < columns; ++c) {
    const bool shareHeader = headerRow < rows.size() && c < rows[headerRow].size() &&
                             rows[headerRow][c].starts_with("%");
    // Shares must be known before the first data row is written, since flushed rows cannot be
    // given another format later. Variations are recognised cell by cell and only counted for the
    // steps after the loop.
    shares[c] = shareHeader;
  }
  const size_t written = std::min(rows.size(), kMaxRows);
  for (size_t r = 0; r < written; ++r) {
    const bool header = static_cast<int>(r) < t.headerRows;
    for (size_t c = 0; c < rows[r].size() && c < columns; ++c) {
      const std::string& cell = rows[r][c];
      const auto row = static_cast<lxw_row_t>(r);
      const auto col = static_cast<lxw_col_t>(c);
      double v = 0;
      // A skipped cell stays blank, and its neighbours keep their columns because the position
      // comes from c.
      if (cell.empty()) continue;
      if (header) {
        // Header cells are written as text even when they look like a number or a formula.
        worksheet_write_string(ws, row, col, CellText(cell).c_str(), f.header);
      } else if (cell.size() > 1 && cell.front() == '=') {
        const bool variation = IsVariation(cell);
        if (variation) ++variations[c];
        worksheet_write_formula(ws, row, col, CellText(cell).c_str(),
                                variation || shares[c] ? f.percent : f.ratio);
      } else if (AsNumber(cell, &v)) {
        worksheet_write_number(ws, row, col, v, f.number);
      } else {
        worksheet_write_string(ws, row, col, CellText(cell).c_str(), nullptr);
      }
    }
  }
  for (size_t c = 0; c < columns; ++c) {
    worksheet_set_column(ws, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c),
                         variations[c] || shares[c] ? 10 : 14, nullptr);
  }
  // Needs at least one data row below the header. The library's rows count from zero and ranges
  // include their last row, so 10 written rows with a two-row header give a filter over rows 1 to
  // 9.
  if (t.headerRows > 0 && written > static_cast<size_t>(t.headerRows)) {
    worksheet_freeze_panes(ws, static_cast<lxw_row_t>(t.headerRows), 0);
    worksheet_autofilter(ws, static_cast<lxw_row_t>(t.headerRows - 1), 0,
                         static_cast<lxw_row_t>(written - 1),
                         static_cast<lxw_col_t>(columns ? columns - 1 : 0));
    // A colour scale on each variation column: green for less, red for more.
    for (size_t c = 0; c < columns; ++c) {
      if (!variations[c]) continue;
      lxw_conditional_format scale = {};
      scale.type = LXW_CONDITIONAL_3_COLOR_SCALE;
      scale.min_color = 0x63BE7B;
      // The midpoint is pinned to the number 0, not to a percentile, so that an unchanged value is
      // white however the rest of the column is spread.
      scale.mid_rule_type = LXW_CONDITIONAL_RULE_TYPE_NUMBER;
      scale.mid_value = 0;
      scale.mid_color = 0xFFFFFF;
      scale.max_color = 0xF8696B;
      worksheet_conditional_format_range(
          ws, static_cast<lxw_row_t>(t.headerRows), static_cast<lxw_col_t>(c),
          static_cast<lxw_row_t>(written - 1), static_cast<lxw_col_t>(c), &scale);
    }
  }
  return rows.size() - written;
}

// The first sheet: the verdict line, what was compared, and the breaches.
void WriteVerdictSheet(lxw_workbook* book, const Formats& f, const Verdict& v,
                       const std::vector<std::string>& notes) {
  lxw_worksheet* ws = workbook_add_worksheet(book, "Verdict");
  worksheet_write_string(ws, 0, 0, CellText("Verdict: " + VerdictLine(v)).c_str(), f.bold);
  const std::string against = v.Banded() ? "against the median of " + std::to_string(v.Nights()) +
                                               " nights, newest " + v.referenceDir
                                         : "against reference " + v.referenceDir;
  worksheet_write_string(ws, 1, 0, CellText("Current " + v.currentDir + " " + against).c_str(),
                         nullptr);
  lxw_row_t row = 2;
  for (const std::string& n : notes)
    worksheet_write_string(ws, row++, 0, CellText(n).c_str(), nullptr);
  // Leaves one blank row above the breach header. Without notes the header is at row 3; with two
  // notes, in rows 2 and 3, it is at row 5.
  ++row;
  const lxw_row_t head = row;
  // The order has to match the column numbers used for the breaches below.
  const char* columns[] = {"level",   "key",    "measure", ReferenceLabel(v),
                           "current", "change", "band",    "rule line"};
  for (lxw_col_t c = 0; c < 8; ++c) worksheet_write_string(ws, head, c, columns[c], f.header);
  for (const Breach& b : v.breaches) {
    if (++row >= kMaxRows) break;
    const LevelResult& l = v.At(b.level);
    const RowResult& r = l.rows[b.row];
    worksheet_write_string(ws, row, 0, SpecOf(b.level).name, nullptr);
    worksheet_write_string(ws, row, 1, CellText(KeyText(r)).c_str(), nullptr);
    // A breach without a measure concerns the row as a whole, so the value, change and band
    // columns stay blank and the rule line comes from the row itself.
    if (!b.measure) {
      worksheet_write_string(ws, row, 2, r.status == RowStatus::kNew ? "(new row)" : "(gone row)",
                             f.breach);
      worksheet_write_number(ws, row, 7, r.ruleLine, nullptr);
      continue;
    }
    // Two indexes are in play: b.measure selects a result within the row, and that result's own
    // measure selects the name in the level's list.
    const MeasureResult& m = r.measures[*b.measure];
    worksheet_write_string(ws, row, 2, CellText(l.measures[m.measure]).c_str(), f.breach);
    // Writes one side of the comparison. A missing value leaves the cell blank, and text takes
    // precedence over the number when there is any.
    const auto side = [&](lxw_col_t col, bool current) {
      const bool present = current ? m.currentPresent : m.referencePresent;
      const std::string& text = current ? m.currentText : m.referenceText;
      if (!present) return;
      if (!text.empty())
        worksheet_write_string(ws, row, col, CellText(text).c_str(), nullptr);
      else
        worksheet_write_number(ws, row, col, current ? m.current : m.reference, f.number);
    };
    side(3, false);
    side(4, true);
    // The change is stored as a fraction, so 0.125 shows as 12.5%. Without a numeric change, the
    // wording from FormatChange takes its place.
    if (m.outcome.change)
      worksheet_write_number(ws, row, 5, *m.outcome.change, f.percent);
    else
      worksheet_write_string(ws, row, 5, CellText(FormatChange(m)).c_str(), nullptr);
    worksheet_write_string(ws, row, 6, CellText(FormatBand(m)).c_str(), nullptr);
    worksheet_write_number(ws, row, 7, m.ruleLine, nullptr);
  }
  worksheet_set_column(ws, 0, 0, 10, nullptr);
  worksheet_set_column(ws, 1, 1, 60, nullptr);
  worksheet_set_column(ws, 2, 7, 14, nullptr);
  worksheet_freeze_panes(ws, head + 1, 0);
  // With no breaches row still equals head, and the filter covers the header alone.
  worksheet_autofilter(ws, head, 0, std::max(head, row), 7);
}

}  // namespace

void WriteXlsxReport(const Verdict& v, std::ostream& out) {
  // The run's tables, read before anything is built.
  std::vector<std::pair<const Table*, std::vector<std::vector<std::string>>>> tables;
  for (const Table& t : kTables) {
    const std::string path =
        (std::filesystem::path(v.currentDir) / (v.baseName + t.suffix)).string();
    std::error_code ec;
    // An absent table is skipped, as a run need not have them all; the error code keeps a failed
    // lookup from throwing. A table that exists but cannot be read fails the whole report instead.
    if (!std::filesystem::is_regular_file(path, ec)) continue;
    CsvTable csv;
    std::string error;
    if (!ReadSummaryFile(path, false, &csv, &error)) {
      out.setstate(std::ios::failbit);
      return;
    }
    // Pointing at the entry is fine, as kTables has static storage.
    tables.emplace_back(&t, std::move(csv.rows));
  }

  const char* tmp = std::getenv("TMPDIR");
  std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/vizoduvo-verdict.XXXXXX.xlsx";
  // The 5 is the length of ".xlsx", which has to stay behind the replaced X's. The call rewrites
  // name in place, so the later steps use the real path.
  const int fd = ::mkstemps(name.data(), 5);
  if (fd < 0) {
    out.setstate(std::ios::failbit);
    return;
  }
  ::close(fd);
  // The workbook's file goes however this is left: out of memory included.
  struct Unlink {
    const std::string& path;
    ~Unlink() { ::unlink(path.c_str()); }
  } unlink{name};
  lxw_workbook_options options = {};
  // Keeps memory use low for long tables by moving finished rows to scratch files, which tmpdir
  // places in the same directory as the workbook.
  options.constant_memory = LXW_TRUE;
  std::string tmpdir = std::filesystem::path(name).parent_path().string();
  options.tmpdir = tmpdir.data();
  lxw_workbook* book = workbook_new_opt(name.c_str(), &options);
  if (!book) {
    out.setstate(std::ios::failbit);
    return;
  }
  // workbook_close frees the workbook; left before it (out of memory), the
  // workbook is freed here.
  struct FreeUnclosed {
    // A reference to the pointer, so that clearing book after the close disarms this guard.
    lxw_workbook*& book;
    ~FreeUnclosed() {
      if (book) lxw_workbook_free(book);
    }
  } freeUnclosed{book};
  Formats f;
  f.header = workbook_add_format(book);
  format_set_bold(f.header);
  format_set_bg_color(f.header, 0xDDE5EE);
  format_set_bottom(f.header, LXW_BORDER_THIN);
  f.percent = workbook_add_format(book);
  format_set_num_format(f.percent, "0.0%");
  f.ratio = workbook_add_format(book);
  format_set_num_format(f.ratio, "0.0000");
  f.number = workbook_add_format(book);
  format_set_num_format(f.number, "#,##0.######");
  f.bold = workbook_add_format(book);
  format_set_bold(f.bold);
  f.breach = workbook_add_format(book);
  format_set_font_color(f.breach, 0xA31515);

  // Rows past a sheet's end are counted first, so that the first sheet can
  // name them.
  std::vector<std::string> notes;
  // The totals count header lines too, as the sheet's limit does.
  for (const auto& [t, rows] : tables)
    if (rows.size() > kMaxRows)
      notes.push_back("Sheet " + std::string(t->sheet) + " holds the first " +
                      std::to_string(kMaxRows) + " of " + std::to_string(rows.size()) +
                      " lines of its file.");
  WriteVerdictSheet(book, f, v, notes);
  for (const auto& [t, rows] : tables) WriteTable(book, f, *t, rows);
  const lxw_error closed = workbook_close(book);
  // Cleared before the result is checked, because the workbook is gone even when closing failed
  // and the guard would free it a second time.
  book = nullptr;
  if (closed != LXW_NO_ERROR) {
    out.setstate(std::ios::failbit);
    return;
  }
  // Read whole, so that running out of memory is an exception, not a copy
  // that the stream cuts short.
  std::string bytes, error;
  if (!ReadInputFile(name, "", &bytes, &error)) {
    out.setstate(std::ios::failbit);
    return;
  }
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace verdict
