/*
 * Turns numbers, measure results, row keys, rules and the whole verdict into the strings that
 * reports print. The functions keep no state and build each result from their arguments, so they
 * can be called in any order. Text bound for XML, HTML or Markdown first loses its control
 * characters and is then escaped for its format, with a UTF-8 repair in between for XML. Where a
 * caller passes a NumberFormat, that function decides how the figures are rounded.
 */
#include "Format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace verdict {

std::string FormatNumber(double v) {
  char buf[64];
  if (std::fabs(v) < 1e15 && v == std::floor(v)) {
    std::snprintf(buf, sizeof buf, "%.0f", v);
  } else {
    std::snprintf(buf, sizeof buf, "%.6g", v);
  }
  return buf;
}

// Without a precision, to_chars writes the shortest text that reads back as the same double. It
// adds no terminating zero, hence the string built from the two pointers.
std::string PlainNumber(double v) {
  char buf[64];
  const auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, ptr) : FormatNumber(v);
}

// The change is a fraction: 0.197 prints as "+19.7%". Without one, an infinite badness marks the
// measure as "new", and anything else stays blank.
std::string FormatChange(const MeasureResult& m) {
  if (m.outcome.state == MeasureState::kText) return "";
  if (!m.outcome.change) return std::isinf(m.outcome.badness) ? "new" : "";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%+.1f%%", *m.outcome.change * 100.0);
  return buf;
}

std::string FormatSide(const MeasureResult& m, bool current, NumberFormat number) {
  const bool present = current ? m.currentPresent : m.referencePresent;
  const std::string& text = current ? m.currentText : m.referenceText;
  // Text wins over presence, so a side that has text shows it even when it is flagged absent.
  if (!text.empty()) return text;
  if (!present) return "-";
  return number(current ? m.current : m.reference);
}

std::string FormatBand(const MeasureResult& m, NumberFormat number) {
  if (!m.band) return "";
  switch (m.band->state) {
    case BandState::kFewNights:
      // The state covers two shortages. With enough nights the lack must be of series, so the
      // night count is not shown as the reason.
      if (m.band->stats.nights >= kMinBandNights) return "no band: too few series";
      return "no band: " + std::to_string(m.band->stats.nights) +
             (m.band->stats.nights == 1 ? " night" : " nights");
    case BandState::kOff:
      return "band=off";
    case BandState::kInside:
    case BandState::kOutside:
      break;
  }
  const NoiseBand& b = m.band->band;
  // Shows the wider of the two ranges at each end: low 95, high 110, min 97 and max 120 give
  // "95..120".
  return number(std::min(b.low, b.min)) + ".." + number(std::max(b.high, b.max));
}

std::string NoiseText(const Verdict& v) {
  std::string text;
  if (v.noiseSource == NoiseSource::kSeries) {
    text =
        "noise of each series over its nights (log scale, biweight midvariance), moderated "
        "toward its level and measure";
  } else {
    // Both openings run on into the sentence appended below, so a change to either must still read
    // with it.
    text = v.Nights() >= 2
               ? "warming up: " + std::to_string(v.Nights()) + " nights kept, " +
                     std::to_string(kMinBandNights) + " learn each series' noise; until then "
               : std::string("one reference night: ");
    text +=
        "noise from the spread of each measure's move across this night's rows, a weaker "
        "verdict than against a history of nights";
  }
  char q[32];
  std::snprintf(q, sizeof q, "%g%%", v.falseAlarms * 100);
  return text + "; false alarms held to " + q + " a night over " + std::to_string(v.judged) +
         " figures (Holm); a figure breaks when its move is significant and beyond its limit";
}

const char* ReferenceLabel(const Verdict& v) { return v.Banded() ? "median" : "reference"; }

// A key no longer than the test-case key is joined whole. A longer one holds the test-case fields
// first and the step fields after them, and is printed the other way round: "Op | T | S1 @ Fw |
// TC_A | d | w".
std::string KeyText(const RowResult& row) {
  auto join = [&](size_t from, size_t to) {
    std::string out;
    for (size_t i = from; i < to && i < row.key.size(); ++i) {
      if (!out.empty()) out += " | ";
      out += row.key[i];
    }
    return out;
  };
  const size_t caseKeys = CaseKeyColumns().size();
  if (row.key.size() <= caseKeys) return join(0, row.key.size());
  // A step within a test case: the step first, which a cut text keeps.
  return join(caseKeys, row.key.size()) + " @ " +
         (row.keyless ? std::string("(no test case)") : join(0, caseKeys));
}

std::string StripControl(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Tabs and line breaks go too, so the result is always a single line.
    if (c < 0x20 || c == 0x7f) continue;
    // U+0080..U+009F are C2 80..C2 9F in UTF-8.
    if (c == 0xc2 && i + 1 < text.size()) {
      const unsigned char d = static_cast<unsigned char>(text[i + 1]);
      if (d >= 0x80 && d <= 0x9f) {
        // Skips the second byte of the pair; the loop's own increment has only passed the first.
        ++i;
        continue;
      }
    }
    out += static_cast<char>(c);
  }
  return out;
}

// Counts code points by skipping UTF-8 continuation bytes (10xxxxxx). Wide and combining
// characters count as one each.
size_t DisplayWidth(std::string_view text) {
  size_t n = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) ++n;
  return n;
}

std::string Ellipsize(std::string_view text, size_t width) {
  if (DisplayWidth(text) <= width) return std::string(text);
  // The dots take three of the width: 12 characters cut to 10 keep 7. At a width of 3 or less
  // nothing but the dots is left.
  const size_t keep = width > 3 ? width - 3 : 0;
  size_t chars = 0, i = 0;
  for (; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80) {
      // Stops only on a byte that starts a character, so the cut never splits a multi-byte
      // sequence.
      if (chars == keep) break;
      ++chars;
    }
  }
  return std::string(text.substr(0, i)) + "...";
}

std::string LevelTitle(Level level) {
  const LevelSpec& s = SpecOf(level);
  return std::string(s.title) + " (" + s.name + ")";
}

}  // namespace verdict

namespace verdict {

std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // A well-formed sequence of 2 to 4 bytes, no overlong form, no surrogate,
    // nothing above U+10FFFF, and not U+FFFE or U+FFFF (not XML characters).
    size_t len = 0;
    uint32_t cp = 0;
    if (c >= 0xc2 && c <= 0xdf) {
      len = 2;
      cp = c & 0x1f;
    } else if (c >= 0xe0 && c <= 0xef) {
      len = 3;
      cp = c & 0x0f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      len = 4;
      cp = c & 0x07;
    }
    // A length of 0 means the byte cannot start a sequence. The bound is checked before any
    // continuation byte is read, so a sequence cut off at the end is rejected without reading past
    // it.
    bool ok = len > 0 && i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) {
      ok = (s[i + k] & 0xc0) == 0x80;
      // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
      cp = (cp << 6) | (s[i + k] & 0x3f);
    }
    // Two-byte forms need no overlong test, as leads C0 and C1 were already refused. E0 80 AF
    // decodes to 0x2F, below 0x800, and fails here.
    ok = ok && !(len == 3 && cp < 0x800) && !(len == 4 && (cp < 0x10000 || cp > 0x10ffff)) &&
         !(cp >= 0xd800 && cp <= 0xdfff) && cp != 0xfffe && cp != 0xffff;
    if (!ok) {
      out += "\xEF\xBF\xBD";
      // Advances one byte only, so a valid character right after the damage survives: E2 82 41
      // gives two replacement characters and then "A".
      ++i;
      continue;
    }
    out.append(text.substr(i, len));
    i += len;
  }
  return out;
}

namespace {

// & < > " ' as entities; the text is already cleaned as its caller needs.
std::string EscapeMarkup(std::string_view text) {
  std::string out;
  // A single pass over the input, so the "&" of an entity just written is not escaped again.
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

// ValidUtf8 lets ASCII control characters through, so both passes are needed. The repair comes
// second because dropping bytes can change which neighbours form a sequence.
std::string XmlText(std::string_view text) { return EscapeMarkup(ValidUtf8(StripControl(text))); }

std::string HtmlText(std::string_view text) { return EscapeMarkup(StripControl(text)); }

// Markdown passes raw HTML through, so < > & become entities, while its own punctuation gets a
// backslash: "a_b|<c>" becomes "a\_b\|&lt;c&gt;". An unescaped "|" would end a table cell.
std::string MarkdownText(std::string_view text) {
  std::string out;
  for (char c : StripControl(text)) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '|':
      case '\\':
      case '*':
      case '_':
      case '`':
      case '[':
      case ']':
      case '#':
      case '~':
        out += '\\';
        out += c;
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace verdict

namespace verdict {

// Values from 1000 up are rounded to whole numbers and grouped, 1234567.8 as "1,234,568"; smaller
// fractions keep four significant digits, 12.346 as "12.35" and 0.012346 as "0.01235". Zero counts
// as whole, so the logarithm below never sees it.
std::string ReadableNumber(double v) {
  if (!std::isfinite(v)) return std::isnan(v) ? "nan" : (v > 0 ? "inf" : "-inf");
  const double a = std::fabs(v);
  if (a >= 1000 || a == std::floor(a)) {
    // The largest double has 309 digits before the point, which fits.
    char digits[400];
    std::snprintf(digits, sizeof digits, "%.0f", a);
    std::string grouped;
    const size_t n = std::strlen(digits);
    for (size_t i = 0; i < n; ++i) {
      // A comma goes wherever the digits left are a multiple of three. The sign is added
      // afterwards, so it never counts as a digit.
      if (i > 0 && (n - i) % 3 == 0) grouped += ',';
      grouped += digits[i];
    }
    return (v < 0 && grouped != "0" ? "-" : "") + grouped;
  }
  // Four significant digits, written out in full.
  const int decimals = std::clamp(3 - static_cast<int>(std::floor(std::log10(a))), 0, 17);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  std::string s = buf;
  // Trims zeros only after a decimal point: 999.96 rounds to "1000.0" and ends as "1000", its own
  // zeros kept.
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  return s;
}

std::string RuleText(const Verdict& v, int line) {
  for (const ToleranceRule& r : v.rules)
    if (r.line == line)
      return (line == 0 ? std::string("default rule") : "line " + std::to_string(line)) + ": " +
             r.text;
  return "line " + std::to_string(line);
}

}  // namespace verdict

namespace verdict {

std::string RulesText(const Verdict& v) {
  if (v.toleranceFile.empty()) return "default rule \"* +10% floor=0\"";
  // One is subtracted for the default rule, so v.rules must contain it: the size is unsigned and
  // an empty list would wrap round.
  return "\"" + v.toleranceFile + "\" (" + std::to_string(v.rules.size() - 1) +
         " rules over the default \"* +10% floor=0\")";
}

std::string VerdictLine(const Verdict& v) {
  // Tested before the breaches, since a run that compared nothing also has none and would
  // otherwise read as a pass.
  const std::string nothing = v.NothingCompared();
  if (!nothing.empty()) return "nothing compared (" + nothing + "): exit 2";
  if (v.breaches.empty()) return "no breach: exit 0";
  std::string s =
      std::to_string(v.breaches.size()) + (v.breaches.size() == 1 ? " breach (" : " breaches (");
  bool first = true;
  for (const LevelResult& l : v.levels) {
    // Levels without a breach are left out; `first` keeps the comma off whichever level is printed
    // first.
    if (!l.breaches) continue;
    s += (first ? "" : ", ") + std::string(SpecOf(l.level).name) + " " + std::to_string(l.breaches);
    first = false;
  }
  return s + "): exit 3";
}

}  // namespace verdict
