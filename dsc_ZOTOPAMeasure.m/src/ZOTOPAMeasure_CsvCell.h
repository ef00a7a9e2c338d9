// How a text held in a record is written as a cell of ".Steps.csv" and as a
// step key of ".StepsDashBoard.csv" and ".Differential_StepsDashBoard.csv".
#pragma once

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
