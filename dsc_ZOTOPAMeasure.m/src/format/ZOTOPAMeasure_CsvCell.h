// How a text held in a record is written as a cell of ".Steps.csv" and as a
// step key of ".StepsDashBoard.csv" and ".Differential_StepsDashBoard.csv".
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

#include "ZOTechSetOfChar.h"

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
