/*
 * Writes a verdict as one JSON object: the inputs, the rules, the false-alarm settings, the
 * findings, the breaches and then each level with its rows. Small helpers build a tree for one
 * piece, Dump turns it into text, and WriteJsonReport sets the brackets and commas between the
 * pieces by hand. A member added there needs its own separator, or the document no longer parses.
 * Objects are ordered_json, so their members appear in the order in which the code assigns them.
 */
#include "JsonReport.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <sstream>

#include "History.h"

namespace verdict {

namespace {

using nlohmann::ordered_json;

// Pairs column names with the row's values by position and stops at the shorter list: two columns
// and a key of one value give an object with one member.
ordered_json KeyObject(Level level, const RowResult& row) {
  ordered_json key = ordered_json::object();
  const std::vector<std::string>& columns = SpecOf(level).keyColumns;
  for (size_t i = 0; i < columns.size() && i < row.key.size(); ++i) key[columns[i]] = row.key[i];
  return key;
}

// The type of the result varies: null when the side is absent, a string when the figure has a
// text, and a number otherwise. A reader of the report has to accept all three.
ordered_json Side(const MeasureResult& m, bool current) {
  const bool present = current ? m.currentPresent : m.referencePresent;
  const std::string& text = current ? m.currentText : m.referenceText;
  if (!present) return nullptr;
  if (!text.empty()) return text;
  return current ? m.current : m.reference;
}

// A measure's figures and outcome, the fields both measure objects open with.
ordered_json FiguresObject(const MeasureResult& m) {
  ordered_json j = ordered_json::object();
  j["reference"] = Side(m, false);
  j["current"] = Side(m, true);
  j["change"] = m.outcome.change ? ordered_json(*m.outcome.change) : ordered_json(nullptr);
  // Tells apart two kinds of null change: true when the badness is infinite, false when there is
  // simply no change to give.
  j["from_zero"] = !m.outcome.change && std::isinf(m.outcome.badness);
  j["state"] = StateName(m.outcome.state);
  return j;
}

// Where a figure lies against the nights: their statistics, and the band
// unless too few nights have a figure.
ordered_json BandObject(const NightBand& b) {
  ordered_json j = ordered_json::object();
  j["state"] = BandStateName(b.state);
  j["nights"] = b.stats.nights;
  j["median"] = b.stats.median;
  j["mad"] = b.stats.mad;
  j["min"] = b.stats.min;
  j["max"] = b.stats.max;
  // With too few nights the statistics are still written, but the limits become null, so that
  // unset limits are not read as a band.
  const bool drawn = b.state != BandState::kFewNights;
  j["low"] = drawn ? ordered_json(b.band.low) : ordered_json(nullptr);
  j["high"] = drawn ? ordered_json(b.band.high) : ordered_json(nullptr);
  // With change points: the reference's first night (an index into the
  // inputs' nights) when a change point cut it, and the change a breach
  // continues (its first night, the nights count tonight's as the last).
  if (b.from > 0) j["from"] = b.from;
  if (b.continues)
    j["continues"] = {{"night", b.continues->night}, {"nights", b.continues->nights}};
  return j;
}

// How unlikely the figure's move is under its noise.
ordered_json NoiseObject(const Significance& s) {
  ordered_json j = ordered_json::object();
  j["source"] = s.source == NoiseSource::kSeries ? "series" : "rows";
  j["scale"] = s.scale;
  // JSON has no infinity or NaN, so a `df` or `t` that is not finite is given as null.
  j["df"] = std::isfinite(s.df) ? ordered_json(s.df) : ordered_json(nullptr);
  j["t"] = std::isfinite(s.t) ? ordered_json(s.t) : ordered_json(nullptr);
  j["p"] = PValue(s);
  j["significant"] = s.significant;
  return j;
}

ordered_json MeasureObject(const MeasureResult& m) {
  ordered_json j = FiguresObject(m);
  j["tolerance"] = m.tolerance;
  j["floor"] = m.floor;
  j["direction"] = m.higherIsBetter ? "up" : "down";
  j["rule_line"] = m.ruleLine;
  if (m.band) j["band"] = BandObject(*m.band);
  if (m.significance) j["noise"] = NoiseObject(*m.significance);
  // The two counts go together: 2 new and 0 gone writes both, while 0 and 0 writes neither.
  if (m.newCases != 0 || m.goneCases != 0) {
    j["new_cases"] = m.newCases;
    j["gone_cases"] = m.goneCases;
  }
  return j;
}

ordered_json FindingObject(const Finding& f) {
  ordered_json j = ordered_json::object();
  j["kind"] = FindingKindName(f.kind);
  j["level"] = SpecOf(f.level).name;
  ordered_json key = ordered_json::object();
  for (const auto& [column, value] : f.key) key[column] = value;
  j["key"] = key;
  ordered_json measures = ordered_json::array();
  for (const FindingMeasure& m : f.measures) {
    ordered_json jm = ordered_json::object();
    jm["measure"] = m.measure;
    // A rise from zero has no ratio to give, so the change is null here.
    jm["change"] = m.fromZero ? ordered_json(nullptr) : ordered_json(m.change);
    jm["breaches"] = m.breaches;
    measures.push_back(jm);
  }
  j["measures"] = measures;
  j["rows"] = f.rows;
  j["rows_present"] = f.rowsPresent;
  // Rounded to two decimals: 12.3456 becomes 1234.56, then 1235, then 12.35.
  j["score"] = std::round(f.score * 100) / 100;
  j["text"] = FindingText(f);
  // These are positions in the verdict's breach list. The report's "breaches" array is written in
  // that same order, so position i finds element i there; sorting or filtering that array would
  // break the link.
  j["breaches"] = f.breaches;
  if (f.continues)
    j["continues"] = {{"night", f.continues->first}, {"nights", f.continues->second}};
  return j;
}

// A setting the rule leaves open is written as null, which keeps it apart from one set to a value.
// Two members differ: "ignore" reads false when unset, and "band" is left out.
ordered_json RuleObject(const ToleranceRule& r) {
  ordered_json j = ordered_json::object();
  j["line"] = r.line;
  j["text"] = r.text;
  j["measure"] = r.measure;
  j["level"] = r.level ? ordered_json(SpecOf(*r.level).name) : ordered_json(nullptr);
  ordered_json keys = ordered_json::object();
  for (const auto& [column, pattern] : r.keys) keys[column] = pattern;
  j["keys"] = keys;
  j["tolerance"] = r.tolerance ? ordered_json(*r.tolerance) : ordered_json(nullptr);
  j["floor"] = r.floor ? ordered_json(*r.floor) : ordered_json(nullptr);
  j["missing"] =
      r.missingFail ? ordered_json(*r.missingFail ? "fail" : "ok") : ordered_json(nullptr);
  // The outer test asks whether the rule says anything, the inner one what it says: unset gives
  // null, true "fail", false "ok". Without the inner dereference, a rule set to false would come
  // out as "fail".
  j["new"] = r.newFail ? ordered_json(*r.newFail ? "fail" : "ok") : ordered_json(nullptr);
  j["direction"] =
      r.higherIsBetter ? ordered_json(*r.higherIsBetter ? "up" : "down") : ordered_json(nullptr);
  j["ignore"] = r.ignore.value_or(false);
  if (r.band) j["band"] = *r.band ? "on" : "off";
  return j;
}

ordered_json Files(const std::string& dir, const std::array<std::string, kLevelCount>& files) {
  ordered_json j = ordered_json::object();
  j["dir"] = dir;
  ordered_json f = ordered_json::object();
  for (const LevelSpec& s : Levels()) f[s.name] = files[static_cast<int>(s.level)];
  j["files"] = f;
  return j;
}

// Compact, on one line, with characters outside ASCII left as they are. The replace handler
// matters: paths and keys may hold bytes that are not valid UTF-8, and by default dump() throws on
// those, which would cut the report off half written. Here they become replacement characters.
std::string Dump(const ordered_json& j) {
  return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// A row's measure: the figures and the outcome; the resolved settings are in
// the breach list.
ordered_json RowMeasureObject(const MeasureResult& m) {
  ordered_json j = FiguresObject(m);
  j["rule_line"] = m.ruleLine;
  if (m.band) j["band"] = BandObject(*m.band);
  if (m.significance) j["noise"] = NoiseObject(*m.significance);
  if (m.newCases != 0 || m.goneCases != 0) {
    j["new_cases"] = m.newCases;
    j["gone_cases"] = m.goneCases;
  }
  return j;
}

}  // namespace

void WriteJsonReport(const Verdict& v, std::ostream& out) {
  // Written piece by piece, one row at a time, so that a large run never
  // has its whole verdict as one tree in memory.
  out << "{\"format\":\"vizoduvo-verdict\",\"version\":1,\"exit_status\":" << v.ExitStatus()
      << ",\n";
  ordered_json inputs = ordered_json::object();
  inputs["current"] = Files(v.currentDir, v.currentFiles);
  inputs["reference"] = Files(v.referenceDir, v.referenceFiles);
  // `v.history` is dereferenced in this branch, so a banded verdict must have its history set.
  if (v.Banded()) {
    ordered_json nights = ordered_json::array();
    for (int n = 0; n < v.Nights(); ++n)
      nights.push_back(Files(v.history->Dir(n), v.history->Files(n)));
    inputs["nights"] = nights;
    inputs["noise_k"] = v.noiseK;
  }
  inputs["tolerance_file"] =
      v.toleranceFile.empty() ? ordered_json(nullptr) : ordered_json(v.toleranceFile);
  out << "\"inputs\":" << Dump(inputs) << ",\n";
  ordered_json rules = ordered_json::array();
  for (const ToleranceRule& r : v.rules) rules.push_back(RuleObject(r));
  out << "\"rules\":" << Dump(rules) << ",\n";

  ordered_json alarms = ordered_json::object();
  alarms["level"] = v.falseAlarms;
  alarms["procedure"] = "holm";
  alarms["noise"] = v.noiseSource == NoiseSource::kSeries ? "series" : "rows";
  alarms["judged"] = v.judged;
  alarms["cutoff"] = v.cutoff;
  out << "\"false_alarms\":" << Dump(alarms) << ",\n";
  out << "\"finding_count\":" << v.findings.size() << ",\n\"findings\":[";
  // The separator goes before an element: a line break for the first, a comma and a line break
  // from then on. No comma is left at the end, and an empty list comes out as []. The other lists
  // below work the same way.
  const char* findingSep = "\n";
  for (const Finding& f : v.findings) {
    out << findingSep << Dump(FindingObject(f));
    findingSep = ",\n";
  }
  out << "],\n";
  out << "\"breach_count\":" << v.breaches.size() << ",\n\"breaches\":[";
  const char* sep = "\n";
  for (const Breach& b : v.breaches) {
    const LevelResult& l = v.At(b.level);
    const RowResult& row = l.rows[b.row];
    ordered_json j = ordered_json::object();
    j["level"] = SpecOf(b.level).name;
    j["key"] = KeyObject(b.level, row);
    j["status"] = RowStatusName(row.status);
    if (b.measure) {
      // Two indexes: `b.measure` is a position in the row's own measures, while `m.measure` is a
      // position in the level's names. They need not be equal, so the name is always looked up
      // through `m`.
      const MeasureResult& m = row.measures[*b.measure];
      j["measure"] = l.measures[m.measure];
      // The tree needs a name: items() refers to it, and a temporary in the loop header would be
      // gone before the first pass. Its members are copied flat beside "level", "key", "status"
      // and "measure", so a new field in MeasureObject must not reuse one of those names, or it
      // would overwrite it.
      const ordered_json fields = MeasureObject(m);
      for (const auto& item : fields.items()) j[item.key()] = item.value();
    } else {
      j["measure"] = nullptr;
      j["rule_line"] = row.ruleLine;
    }
    out << sep << Dump(j);
    sep = ",\n";
  }
  out << "],\n\"levels\":{";
  const char* levelSep = "\n";
  for (const LevelResult& l : v.levels) {
    const LevelSpec& spec = SpecOf(l.level);
    ordered_json counts = ordered_json::object();
    counts["comparable"] = l.comparable;
    counts["new"] = l.added;
    counts["gone"] = l.gone;
    counts["breaches"] = l.breaches;
    counts["keyless_current"] = l.keylessCurrent;
    counts["keyless_reference"] = l.keylessReference;
    ordered_json means = ordered_json::array();
    for (const GeometricMean& g : l.geometricMeans) {
      ordered_json gm = ordered_json::object();
      gm["measure"] = g.measure;
      gm["kind"] = g.kind == MeasureKind::kTime ? "time" : "memory";
      gm["ratio"] = g.ratio;
      gm["rows"] = g.rows;
      means.push_back(gm);
    }
    // The level's name becomes a member name, so it too goes through Dump, which adds the quotes
    // and escapes it.
    out << levelSep << Dump(ordered_json(spec.name))
        << ":{\"key_columns\":" << Dump(ordered_json(spec.keyColumns))
        << ",\n\"measures\":" << Dump(ordered_json(l.measures)) << ",\n\"counts\":" << Dump(counts)
        << ",\n\"geometric_means\":" << Dump(means) << ",\n\"rows\":[";
    levelSep = ",\n";
    const char* rowSep = "\n";
    for (const RowResult& row : l.rows) {
      ordered_json r = ordered_json::object();
      r["key"] = KeyObject(l.level, row);
      r["status"] = RowStatusName(row.status);
      r["keyless"] = row.keyless;
      r["breach"] = row.breach;
      if (v.Banded()) r["nights"] = row.nights;
      // A level's measure names are unique: each is appended without the
      // search by name that would make a wide table quadratic.
      ordered_json measures = ordered_json::object();
      // An ordered_json object is a vector of pairs underneath, and the cast reaches that vector.
      // Its emplace_back does not look for an equal name, so a repeated measure would appear twice
      // in the object. With 200 measures, looking up each name would take about 20,000 comparisons
      // per row.
      auto& items = static_cast<ordered_json::object_t::Container&>(
          measures.get_ref<ordered_json::object_t&>());
      items.reserve(row.measures.size());
      for (const MeasureResult& m : row.measures)
        items.emplace_back(l.measures[m.measure], RowMeasureObject(m));
      r["measures"] = measures;
      // The row's text goes out at once and its tree is dropped at the end of the pass, which
      // keeps memory to one row.
      out << rowSep << Dump(r);
      rowSep = ",\n";
    }
    out << "]}";
  }
  out << "}}\n";
}

// Holds the whole text in memory, unlike WriteJsonReport, so for a large run the stream form is
// the cheaper one.
std::string JsonReport(const Verdict& v) {
  std::ostringstream out;
  WriteJsonReport(v, out);
  return out.str();
}

}  // namespace verdict
