// Every compared row and measure as plain CSV values (RFC 4180 quoting, no
// formulas), one line per row and measure:
//   level,Framework,TestCases,DataURL,With,Category,Type,Name,measure,
//   reference,current,change,status,state,breach,rule_line
// `change` is a fraction (0.25 for +25%), empty when there is none (0 -> x,
// text cells, new and gone rows); `breach` is "measure", "row" (a new or gone
// row that a rule fails) or empty. Against two or more earlier nights,
// `reference` is the nights' median and each line ends in
//   nights,median,mad,min,max,band_low,band_high,band
// for the numeric figures of comparable rows (empty otherwise): the nights
// with a figure, their statistics, the band (empty with too few nights), and
// where the current figure lies: inside, outside, off, too few nights.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "Verdict.h"

namespace verdict {

void WriteCsvReport(const Verdict& verdict, std::ostream& out);
std::string CsvReport(const Verdict& verdict);
// One cell, quoted when it holds a comma, a double quote or a line end.
std::string CsvCell(std::string_view text);

}  // namespace verdict
