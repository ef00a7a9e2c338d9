// Texts shared by the reports: numbers, changes, keys, and log text made safe
// for a terminal.
#pragma once

#include <string>
#include <string_view>

#include "Verdict.h"

namespace verdict {

// 1500 -> "1500", 0.0731 -> "0.0731", 1e20 -> "1e+20": integers in full, other
// figures to 6 significant digits.
std::string FormatNumber(double value);
// Shortest text that reads back as the same double ("0.1", "1500").
std::string PlainNumber(double value);
// "+25.0%", "-100.0%", "new" (0 -> x), "" (no change to show).
std::string FormatChange(const MeasureResult& m);
// How a report writes its figures: FormatNumber, or ReadableNumber on a page.
using NumberFormat = std::string (*)(double value);
// The figure of one side as shown: the number written by `number`, the text
// of a text cell, or "-" when absent.
std::string FormatSide(const MeasureResult& m, bool current, NumberFormat number = FormatNumber);

// A measure's band against earlier nights: "11.04..188.96" (what the noise
// model calls noise, or the nights' range where it is wider), "no band: 2
// nights" (fewer than kMinBandNights), "no band: too few series" (nothing to
// pool its spread with), "band=off", or "" (no band: one reference, text, a
// row that is not comparable). Its bounds written by `number`.
std::string FormatBand(const MeasureResult& m, NumberFormat number = FormatNumber);
// How the night's noise was learnt and the false alarms held down, one line:
// "noise of each series over 5 nights, moderated toward its level and
// measure; false alarms held to 1% a night over 2073 figures (Holm)".
std::string NoiseText(const Verdict& verdict);
// "reference" against one run, "median" against several nights.
const char* ReferenceLabel(const Verdict& verdict);

// The row's key as one text: key values joined by " | "; a step within a test
// case is written step first ("Geometry | Fillet | EdgeFillet @ FwGeom.tst |
// TC_Fillet | ..."), and "(no test case)" stands for an empty test-case key.
std::string KeyText(const RowResult& row);

// Removes control characters (C0, DEL and the C1 range in UTF-8) so that log
// text cannot move the cursor or change colours on a terminal.
std::string StripControl(std::string_view text);
// The number of characters (UTF-8 code points) of a text, for alignment.
size_t DisplayWidth(std::string_view text);
// Cuts a text to at most `width` characters, ending in "..." when cut.
std::string Ellipsize(std::string_view text, size_t width);

// "test cases (case)".
std::string LevelTitle(Level level);

}  // namespace verdict

namespace verdict {

// Text for XML character data and attribute values: & < > " ' as entities,
// control characters dropped (XML 1.0 allows none but tab and line ends, and
// the reports keep none), bytes that are not UTF-8 replaced by U+FFFD.
std::string XmlText(std::string_view text);
// Text for HTML content and attribute values: & < > " ' as entities, control
// characters dropped.
std::string HtmlText(std::string_view text);
// Log text made inert in a Markdown table cell: control characters dropped,
// markup characters escaped, "<", ">" and "&" as entities.
std::string MarkdownText(std::string_view text);
// The text with every byte that is not part of a well-formed UTF-8 sequence
// (or is U+FFFE, U+FFFF) replaced by U+FFFD.
std::string ValidUtf8(std::string_view text);

}  // namespace verdict

namespace verdict {

// Figures for people, one form everywhere on a page: thousands separators
// ("1,520", "3,810,816"), no exponent, four significant digits below 1000
// ("0.0731", "12.35"), whole numbers from 1000 on ("16,432").
std::string ReadableNumber(double value);
// A rule by its line: "line 3: ELPS(ms) +5% level=step", or "default rule:
// * +10% floor=0" for line 0.
std::string RuleText(const Verdict& verdict, int line);

}  // namespace verdict

namespace verdict {

// The rules the run was judged with: the tolerance file and its rule count,
// or the default rule.
std::string RulesText(const Verdict& verdict);

// "no breach: exit 0" or "5 breaches (case 3, casestep 2): exit 3".
std::string VerdictLine(const Verdict& verdict);

}  // namespace verdict
