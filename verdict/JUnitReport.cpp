/*
 * Turns a verdict into JUnit XML. The testcases are first sorted into one list per level, taken
 * from the findings or, without any, from the digest's rows with a breach; the rows left over are
 * counted per level. The totals come next, since the root element carries them as attributes ahead
 * of its content, and then the suites are streamed out level by level. The list and row tables are
 * indexed by the numeric value of the level, so those values must stay below kLevelCount.
 */
#include "JUnitReport.h"

#include <sstream>
#include <vector>

#include "Digest.h"
#include "Format.h"

namespace verdict {
namespace {

// "Elapsed_ms: reference 1520, current 1900, change +25.0%, band 11..19"
std::string MeasureMessage(const Verdict& v, const LevelResult& l, const MeasureResult& m) {
  // `m.measure` is the index of the name in the level's list. A figure without a change or a band
  // drops that part, so the label never stands without a value.
  std::string s = l.measures[m.measure] + ": " + ReferenceLabel(v) + " " + FormatSide(m, false) +
                  ", current " + FormatSide(m, true);
  if (const std::string change = FormatChange(m); !change.empty()) s += ", change " + change;
  if (const std::string band = FormatBand(m); !band.empty()) s += ", band " + band;
  return s;
}

// Whatever is not kNew reads as gone, so this is meant for a row that breached by its status, not
// for a comparable one.
std::string RowMessage(const RowResult& row) {
  return row.status == RowStatus::kNew ? "new row (new=fail)" : "gone row (missing=fail)";
}

// One testcase with a failure per breach: a finding, or the row of its
// breaches when the findings are not built.
struct Case {
  std::string name;
  bool finding = false;  // its breaches may lie in several rows: each names its row
  std::vector<const Breach*> breaches;
};

}  // namespace

void WriteJUnitReport(const Verdict& v, std::ostream& out) {
  WriteJUnitReport(v, MakeDigest(v, 0), out);
}

// `d` must be made from this same `v`: its row and breach numbers are used as indexes into `v`
// without a check.
void WriteJUnitReport(const Verdict& v, const Digest& d, std::ostream& out) {
  // The testcases of each level: its findings, or its rows with a breach.
  std::vector<std::vector<Case>> cases(kLevelCount);
  // One way or the other, never both: a breach listed under its finding and again under its row
  // would be counted as two failures.
  if (!v.findings.empty()) {
    for (const Finding& f : v.findings) {
      Case c{FindingText(f), true, {}};
      for (size_t i : f.breaches) c.breaches.push_back(&v.breaches[i]);
      cases[static_cast<int>(f.level)].push_back(std::move(c));
    }
  } else {
    for (const RowBreaches& rb : d.rows) {
      Case c{KeyText(v.At(rb.level).rows[rb.row]), false, {}};
      for (size_t i : rb.breaches) c.breaches.push_back(&v.breaches[i]);
      cases[static_cast<int>(rb.level)].push_back(std::move(c));
    }
  }
  // The rows of each level without a breach, summed up in one testcase.
  std::vector<std::vector<bool>> broken(kLevelCount);
  std::vector<size_t> passingRows(kLevelCount);
  for (const LevelResult& l : v.levels) {
    broken[static_cast<int>(l.level)].assign(l.rows.size(), false);
    // Unsigned subtraction: rowsBroken must not exceed the rows of the level, or the count wraps
    // to a huge number. 12 rows with 2 broken leave 10.
    passingRows[static_cast<int>(l.level)] = l.rows.size() - d.At(l.level).rowsBroken;
  }
  for (const RowBreaches& rb : d.rows) broken[static_cast<int>(rb.level)][rb.row] = true;
  size_t tests = 0, failures = 0;
  for (const LevelResult& l : v.levels) {
    const std::vector<Case>& c = cases[static_cast<int>(l.level)];
    // Testcases are counted here, not breaches. A level with 3 findings and 10 rows without a
    // breach adds 4 tests and 3 failures, however many breaches the findings hold. The condition
    // must match the one that writes the passing testcase below, or the totals disagree with the
    // content.
    tests += c.size() + (passingRows[static_cast<int>(l.level)] ? 1 : 0);
    failures += c.size();
  }

  // Nothing compared is an error of the whole verdict, not a pass: one
  // testcase of its own says so.
  const std::string nothing = v.NothingCompared();
  const int errors = nothing.empty() ? 0 : 1;
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out << "<testsuites name=\"vizoduvo-verdict\" tests=\"" << tests + errors << "\" failures=\""
      << failures << "\" errors=\"" << errors << "\">\n";
  if (errors) {
    out << "  <testsuite name=\"comparison\" tests=\"1\" failures=\"0\" errors=\"1\" "
           "skipped=\"0\">\n"
        << "    <testcase classname=\"verdict\" name=\"nothing compared\">\n"
        << "      <error type=\"nothing-compared\" message=\"" << XmlText(nothing) << "\">"
        << XmlText(VerdictLine(v)) << "</error>\n"
        << "    </testcase>\n"
        << "  </testsuite>\n";
  }
  for (const LevelResult& l : v.levels) {
    const std::vector<Case>& c = cases[static_cast<int>(l.level)];
    const size_t passing = passingRows[static_cast<int>(l.level)];
    // A level that would have no testcase gets no suite.
    if (c.empty() && !passing) continue;
    const std::string classname = std::string("verdict.") + SpecOf(l.level).name;
    out << "  <testsuite name=\"" << XmlText(LevelTitle(l.level)) << "\" tests=\""
        << c.size() + (passing ? 1 : 0) << "\" failures=\"" << c.size()
        << "\" errors=\"0\" skipped=\"0\">\n";
    out << "    <properties>\n"
        << "      <property name=\"current\" value=\"" << XmlText(v.currentDir) << "\"/>\n"
        << "      <property name=\"reference\" value=\"" << XmlText(v.referenceDir) << "\"/>\n";
    if (v.Banded()) out << "      <property name=\"nights\" value=\"" << v.Nights() << "\"/>\n";
    out << "      <property name=\"rules\" value=\""
        << XmlText(v.toleranceFile.empty() ? "default rule" : v.toleranceFile) << "\"/>\n"
        << "      <property name=\"verdict\" value=\"" << XmlText(VerdictLine(v)) << "\"/>\n"
        << "    </properties>\n";
    for (const Case& k : c) {
      out << "    <testcase classname=\"" << XmlText(classname) << "\" name=\"" << XmlText(k.name)
          << "\">\n";
      std::string all;  // every breach, for readers that show one failure only
      for (const Breach* b : k.breaches) {
        // Looked up by the level of the breach, not that of the suite, so a finding may hold
        // breaches from another level.
        const LevelResult& bl = v.At(b->level);
        const RowResult& row = bl.rows[b->row];
        std::string message, detail;
        // A breach without a measure concerns the row itself, which is new or gone; its rule is
        // then the row's own.
        if (b->measure) {
          const MeasureResult& m = row.measures[*b->measure];
          message = MeasureMessage(v, bl, m);
          // `detail` is escaped as it is built and written as it stands below, while `message`
          // stays plain until it is written. Escaping `detail` again would show the reader
          // entities instead of characters.
          detail = XmlText("rule: " + RuleText(v, m.ruleLine));
          if (m.band)
            detail += "\n" + XmlText("band: " + std::string(BandStateName(m.band->state)));
        } else {
          message = RowMessage(row);
          detail = XmlText("rule: " + RuleText(v, row.ruleLine));
        }
        // A row's testcase already has the key as its name, so the prefix is added for findings
        // alone.
        if (k.finding)
          message = std::string(SpecOf(b->level).name) + " " + KeyText(row) + ": " + message;
        out << "      <failure type=\"" << (b->measure ? "measure" : "row") << "\" message=\""
            << XmlText(message) << "\">" << XmlText(message) << "\n"
            << detail << "</failure>\n";
        all += XmlText(message) + "\n";
      }
      out << "      <system-out>" << all << "</system-out>\n";
      out << "    </testcase>\n";
    }
    if (passing) {
      // The three counts add up to `passing` as long as the digest's row list and its rowsBroken
      // agree, for instance 8 comparable, 1 new and 1 gone for 10 rows.
      int comparable = 0, added = 0, gone = 0;
      const std::vector<bool>& failed = broken[static_cast<int>(l.level)];
      for (size_t r = 0; r < l.rows.size(); ++r) {
        if (failed[r]) continue;
        const RowStatus s = l.rows[r].status;
        (s == RowStatus::kComparable ? comparable : s == RowStatus::kNew ? added : gone)++;
      }
      out << "    <testcase classname=\"" << XmlText(classname) << "\" name=\"" << passing
          << (passing == 1 ? " row" : " rows") << " without a breach\">\n"
          << "      <system-out>" << comparable << " comparable, " << added << " new, " << gone
          << " gone</system-out>\n"
          << "    </testcase>\n";
    }
    out << "  </testsuite>\n";
  }
  out << "</testsuites>\n";
}

std::string JUnitReport(const Verdict& v) {
  std::ostringstream out;
  WriteJUnitReport(v, out);
  return out.str();
}

}  // namespace verdict
