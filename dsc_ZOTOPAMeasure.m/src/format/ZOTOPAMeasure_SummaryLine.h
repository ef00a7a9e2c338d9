// The one reader of a summary file's lines: a line split into the views of
// its cells, in the mode the reader needs. Depends on the standard library
// only; the cells are views into the line, or into the splitter's own
// buffer for a cell whose quotes were undoubled, valid until the next Split.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

enum class ZOTOPAMeasure_LineMode {
  // As the module writes: every cell is followed by a comma, and text after
  // the last comma is no cell. Cells are given as written (a comma inside
  // double quotes ends a cell too: the module writes no cell holding one);
  // ZOTOPAMeasure_ReadCell takes a quoted cell back.
  kCommaEnded,
  // Tolerant of other writers: a cell that opens with a double quote is
  // read the RFC 4180 way ("" for one quote) when its closing quote is
  // followed by a comma or the line's end; one that does not close so (such
  // as "1 of a log value split at its comma) is taken as written up to the
  // next comma. The last cell needs no comma after it.
  kQuoted,
  // How files written before quoting was introduced hold texts with quotes
  // of their own: split at every comma, then one pair of surrounding double
  // quotes taken off each cell.
  kRaw,
};

class ZOTOPAMeasure_LineCells {
 public:
  // Splits `line` (without its line end); returns the number of cells.
  size_t Split(std::string_view line, ZOTOPAMeasure_LineMode mode) {
    cells_.clear();
    if (mode == ZOTOPAMeasure_LineMode::kCommaEnded) {
      SplitAtCommas(line, false);
      return cells_.size();
    }
    if (mode == ZOTOPAMeasure_LineMode::kRaw) {
      SplitAtCommas(line, true);
      return cells_.size();
    }
    if (std::memchr(line.data(), '"', line.size()) == nullptr) {
      // The usual line: no quote, cells end at commas, the last one may not.
      SplitAtCommas(line, false);
      if (!line.empty() && line.back() != ',') cells_.push_back(line.substr(Consumed(line)));
      return cells_.size();
    }
    SplitQuoted(line);
    return cells_.size();
  }
  size_t size() const { return cells_.size(); }
  std::string_view operator[](size_t i) const { return cells_[i]; }
  // The cell at `i`, empty past the last one.
  std::string_view At(size_t i) const { return i < cells_.size() ? cells_[i] : std::string_view(); }

 private:
  // Every comma-ended cell; with `trim`, the text after the last comma too
  // (when not empty) and one pair of surrounding quotes off each.
  void SplitAtCommas(std::string_view line, bool trim) {
    size_t start = 0;
    for (;;) {
      const void* hit = std::memchr(line.data() + start, ',', line.size() - start);
      if (hit == nullptr) break;
      const size_t comma = static_cast<size_t>(static_cast<const char*>(hit) - line.data());
      cells_.push_back(trim ? TrimPair(line.substr(start, comma - start))
                            : line.substr(start, comma - start));
      start = comma + 1;
    }
    if (trim && start < line.size()) cells_.push_back(TrimPair(line.substr(start)));
  }
  // Where the comma-ended cells end: after the last comma.
  static size_t Consumed(std::string_view line) {
    const size_t comma = line.rfind(',');
    return comma == std::string_view::npos ? 0 : comma + 1;
  }
  static std::string_view TrimPair(std::string_view cell) {
    if (cell.size() >= 2 && cell.front() == '"' && cell.back() == '"')
      return cell.substr(1, cell.size() - 2);
    return cell;
  }
  void SplitQuoted(std::string_view line) {
    // The undoubled texts are never longer than the line: reserved once, the
    // buffer does not move under the views already taken.
    scratch_.clear();
    scratch_.reserve(line.size());
    size_t pos = 0;
    const size_t n = line.size();
    while (pos < n) {
      const size_t start = pos;
      bool closed = false;
      if (line[pos] == '"') {
        const size_t from = scratch_.size();
        bool doubled = false;
        size_t i = pos + 1;
        while (i < n) {
          if (line[i] == '"') {
            if (i + 1 < n && line[i + 1] == '"') {
              scratch_ += '"';
              doubled = true;
              i += 2;
              continue;
            }
            closed = i + 1 == n || line[i + 1] == ',';
            break;
          }
          scratch_ += line[i++];
        }
        if (closed) {
          cells_.push_back(doubled ? std::string_view(scratch_).substr(from)
                                   : line.substr(pos + 1, i - pos - 1));
          if (!doubled) scratch_.resize(from);
          pos = i + 1;
        } else {
          scratch_.resize(from);
        }
      }
      if (!closed) {
        const size_t comma = line.find(',', start);
        const size_t end = comma == std::string_view::npos ? n : comma;
        cells_.push_back(line.substr(start, end - start));
        pos = end;
      }
      if (pos < n) ++pos;  // the comma after the cell
    }
  }

  std::vector<std::string_view> cells_;
  std::string scratch_;
};
