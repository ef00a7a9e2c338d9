// How a text held in a record is written as a cell of ".Steps.csv" and as a
// step key of ".StepsDashBoard.csv" and ".Differential_StepsDashBoard.csv",
// and how a reader takes such a cell back. Depends on the standard library
// only: every reader of the summary files shares it.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

// True when `text` is written as held: it holds no double quote, or it is
// exactly one quoted text (at least two characters, a double quote at each
// end and none inside), which every CSV reader takes as that text.
inline bool ZOTOPAMeasure_CellIsWrittenAsHeld(std::string_view text) {
  const size_t first = text.find('"');
  if (first == std::string_view::npos) return true;
  return text.size() >= 2 && first == 0 && text.back() == '"' &&
         text.find('"', 1) == text.size() - 1;
}

// Appends `text` as one CSV cell (without its comma) to `out`, a
// ZOTechSetOfChar or any writer with the same Fill. Any other text holding
// a double quote is enclosed in double quotes with each of its own doubled,
// so that a stray quote cannot merge the rest of the file into one cell.
template <class Out>
inline void ZOTOPAMeasure_AppendCell(Out& out, std::string_view text) {
  if (ZOTOPAMeasure_CellIsWrittenAsHeld(text)) {
    out.Fill(text);
    return;
  }
  out.Fill('"');
  size_t start = 0;
  for (size_t quote = text.find('"'); quote != std::string_view::npos;
       quote = text.find('"', start)) {
    out.Fill(text.substr(start, quote + 1 - start));
    out.Fill('"');
    start = quote + 1;
  }
  out.Fill(text.substr(start));
  out.Fill('"');
}

// The most bytes ZOTOPAMeasure_PutCell writes for `text`.
inline size_t ZOTOPAMeasure_CellRoom(std::string_view text) { return 2 * text.size() + 2; }

// Writes `text` as one CSV cell (without its comma) at `p`, which has room
// for ZOTOPAMeasure_CellRoom(text) bytes, by the rule of
// ZOTOPAMeasure_AppendCell, and returns the end of what was written: the
// form for a line built in place, whose cells are mostly a few characters.
inline char* ZOTOPAMeasure_PutCell(char* p, std::string_view text) {
  bool quote = false;
  if (text.size() <= 16) {
    // Copied and checked in one scan: cheaper than a search and a copy.
    for (const char c : text) {
      quote |= c == '"';
      *p++ = c;
    }
    if (!quote) return p;
    p -= text.size();
  } else if (std::memchr(text.data(), '"', text.size()) == nullptr) {
    std::memcpy(p, text.data(), text.size());
    return p + text.size();
  }
  if (ZOTOPAMeasure_CellIsWrittenAsHeld(text)) {
    std::memcpy(p, text.data(), text.size());
    return p + text.size();
  }
  *p++ = '"';
  for (const char c : text) {
    *p++ = c;
    if (c == '"') *p++ = '"';
  }
  *p++ = '"';
  return p;
}

// `text` without one pair of surrounding double quotes, when it has one.
inline std::string_view ZOTOPAMeasure_TrimQuotePair(std::string_view text) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
    return text.substr(1, text.size() - 2);
  return text;
}

// The text of a cell as written by ZOTOPAMeasure_AppendCell: a cell enclosed
// in one pair of double quotes loses them, and inside them each doubled
// double quote stands for one; any other cell is its own text. A view of
// `cell`, or of `scratch` when quotes were undoubled.
inline std::string_view ZOTOPAMeasure_ReadCell(std::string_view cell, std::string& scratch) {
  if (cell.size() < 2 || cell.front() != '"' || cell.back() != '"') return cell;
  cell = ZOTOPAMeasure_TrimQuotePair(cell);
  if (cell.find("\"\"") == std::string_view::npos) return cell;
  scratch.clear();
  for (size_t i = 0; i < cell.size(); ++i) {
    scratch.push_back(cell[i]);
    if (cell[i] == '"' && i + 1 < cell.size() && cell[i + 1] == '"') ++i;
  }
  return scratch;
}
