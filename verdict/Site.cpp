/*
 * Turns a list of night directories into a finished site by working in a build directory beside
 * the target and swapping the two at the end. WriteSite loads one shared History, judges the
 * nights on worker threads, then marks change points and writes the row pages and the index on the
 * calling thread. Night tasks leave their results in a NightSummary vector indexed by night
 * number, and the index and trends read it after the threads are joined. Night numbers and history
 * row numbers double as file names, so links, trends and lists must all use the same numbering.
 */
#include "Site.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <thread>
#include <tuple>

#include "Accept.h"
#include "Band.h"
#include "Changes.h"
#include "Digest.h"
#include "FirstFailure.h"
#include "Format.h"
#include "HtmlReport.h"
#include "LoadNights.h"
#include "Run.h"
#include "TrendSvg.h"
#include "Verdict.h"
#include "ZOTProcessors.h"

namespace verdict {

std::string ScriptString(std::string_view text) {
  std::string out = "\"";
  // The switch below escapes no control characters, so StripControl has to run before it. The
  // result is kept in a named string because the loop looks up to two bytes ahead in it.
  const std::string clean = ValidUtf8(StripControl(text));
  for (size_t i = 0; i < clean.size(); ++i) {
    const char c = clean[i];
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        // U+2028 and U+2029 end a line in older script grammars.
        if (c == '\xE2' && i + 2 < clean.size() && clean[i + 1] == '\x80' &&
            (clean[i + 2] == '\xA8' || clean[i + 2] == '\xA9')) {
          out += clean[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
          // Skips the two bytes that follow; the loop's own step then passes the first, so the
          // three-byte character is consumed whole.
          i += 2;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

namespace {

namespace fs = std::filesystem;

// Written into the site by WriteSite and looked for by its next run: a non-empty directory without
// it is refused.
constexpr const char* kMarker = ".vizoduvo-site";
constexpr size_t kFindingsPerNight = 5;

// The classes band, change and night are the ones Trend puts on its shapes; a class renamed here
// must be renamed there too.
const char* kStyle =
    R"(body { font-family: system-ui, sans-serif; margin: 1.2em 1.5em; color: #222; }
h1 { font-size: 1.35em; } h2 { font-size: 1.1em; margin-top: 1.4em; }
table { border-collapse: collapse; margin: 0.4em 0 1em; font-size: 0.9em; }
th, td { border: 1px solid #ccc; padding: 0.2em 0.5em; text-align: left; vertical-align: top; }
td.num { text-align: right; font-variant-numeric: tabular-nums; white-space: nowrap; }
.pass { color: #1a6b1a; } .fail { color: #a31515; }
.key { font-family: ui-monospace, monospace; font-size: 0.92em; }
ul.findings { margin: 0; padding-left: 1.2em; }
input#search { font-size: 1em; padding: 0.3em 0.5em; width: 32em; max-width: 90%; }
ul#results { padding-left: 1.2em; }
svg.trend { display: block; }
rect.band { fill: #cfe0f3; } polyline.series { fill: none; stroke: #2c5d8a; stroke-width: 1.5; }
circle.night { fill: #2c5d8a; } circle.night:hover { fill: #c0392b; }
line.change { stroke: #c0392b; stroke-width: 1.5; stroke-dasharray: 3 2; }
)";

// Reads NAMES, which WriteSite puts ahead of it in search.js, as [kind, key text, link]. A name
// matches when it contains the typed text in any letter case, and the list stops at 50 hits. The
// box is hidden in the index's markup and shown from here, so a browser without scripts shows no
// dead box. Names go in through textContent, so they are never parsed as markup.
const char* kSearchScript = R"(
(function () {
  "use strict";
  var box = document.getElementById("search");
  var list = document.getElementById("results");
  if (!box || !list) return;
  box.hidden = false;
  box.addEventListener("input", function () {
    var q = box.value.trim().toLowerCase();
    list.textContent = "";
    if (!q) return;
    var shown = 0;
    for (var i = 0; i < NAMES.length && shown < 50; ++i) {
      var n = NAMES[i];
      if (n[1].toLowerCase().indexOf(q) < 0) continue;
      var li = document.createElement("li");
      var a = document.createElement("a");
      a.href = n[2];
      a.textContent = n[1];
      li.appendChild(document.createTextNode(n[0] + " "));
      li.appendChild(a);
      list.appendChild(li);
      ++shown;
    }
  });
})();
)";

// Escapes the title only: body and script go in as markup, so callers escape any text inside them.
// css is relative to the page's own directory, "style.css" at the top and "../style.css" one level
// down. The script comes after the body, so the elements it looks up already exist when it runs.
std::string Page(const std::string& title, const std::string& css, const std::string& body,
                 const std::string& script = "") {
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
         HtmlText(title) + "</title>\n<link rel=\"stylesheet\" href=\"" + css +
         "\">\n</head>\n<body>\n" + body + script + "</body>\n</html>\n";
}

// The directory's last name, with or without a trailing slash: "runs/n1/" normalizes to a path
// without a filename, so the name is taken from its parent, "runs/n1", giving "n1".
std::string NightName(const std::string& dir) {
  const fs::path p = fs::path(dir).lexically_normal();
  return (p.has_filename() ? p.filename() : p.parent_path().filename()).string();
}

// A night's verdict against the nights before it, as the index shows it.
struct NightSummary {
  std::string name;
  // Stays false for the first night, which the index then shows without a verdict.
  bool judged = false;
  bool breach = false;
  std::string line;
  std::vector<std::string> findings;  // the worst rows, one line each
  // The full count, while findings holds at most kFindingsPerNight lines; the index shows the
  // difference as "and N more".
  size_t findingCount = 0;
};

// The night's findings, one line of text each; without them (none built),
// the breaches grouped by row, ranked by their worst measure's move over its
// limit.
void SummarizeNight(const Verdict& v, const Digest& d, NightSummary* s) {
  if (!v.findings.empty()) {
    s->findingCount = v.findings.size();
    for (size_t i = 0; i < v.findings.size() && i < kFindingsPerNight; ++i)
      s->findings.push_back(FindingText(v.findings[i]));
    return;
  }
  s->findingCount = d.rows.size();
  for (size_t i = 0; i < d.rows.size() && i < kFindingsPerNight; ++i) {
    // worstRows holds positions in d.rows, so it is the ranking, and d.rows itself need not be in
    // that order.
    const RowBreaches& line = d.rows[d.worstRows[i]];
    const LevelResult& l = v.At(line.level);
    const RowResult& row = l.rows[line.row];
    std::string text = std::string(SpecOf(line.level).name) + " " + KeyText(row) + ":";
    // A row without breaching measures is listed because the row itself appeared or went away.
    if (line.measures.empty()) text += row.status == RowStatus::kNew ? " new row" : " gone row";
    for (size_t k = 0; k < line.measures.size() && k < 4; ++k) {
      const MeasureResult& m = row.measures[line.measures[k]];
      text += (k ? ", " : " ") + l.measures[m.measure] + " " + FormatChange(m);
    }
    // Four measures are spelled out; a row with six ends in "and 2 more".
    if (line.measures.size() > 4)
      text += " and " + std::to_string(line.measures.size() - 4) + " more";
    s->findings.push_back(text);
  }
}

// The trend of one measure of one row over every night: the band of all
// nights shaded, each night a point linked to its report, change points as
// dashed lines.
std::string Trend(const History& h, Level level, size_t row, size_t measure, double k,
                  const std::vector<int>& changeNights, const std::vector<NightSummary>& nights,
                  std::vector<double>* scratch) {
  const int n = h.nights();
  // Indexed by night, with nights that gave no number left empty. scratch holds the same numbers
  // packed together for Summarize, so a position in it is not a night.
  std::vector<std::optional<double>> figures(n);
  double lo = INFINITY, hi = -INFINITY;
  scratch->clear();
  for (int i = 0; i < n; ++i) {
    const NightFigure f = h.Figure(level, row, measure, i);
    if (f.kind != NightFigure::Kind::kNumber) continue;
    figures[i] = f.value;
    scratch->push_back(f.value);
    lo = std::min(lo, f.value);
    hi = std::max(hi, f.value);
  }
  // No night has a number, so there is nothing to scale or draw; the caller drops the measure's
  // line when it gets an empty string.
  if (scratch->empty()) return "";
  const SeriesStats stats = Summarize(scratch);
  const bool banded = stats.nights >= kMinBandNights;
  const NoiseBand band = BandOf(stats, k);
  // Widens the scale to the band's edges, which may lie beyond every figure; otherwise the shading
  // would run out of the drawing.
  if (banded) {
    lo = std::min(lo, band.low);
    hi = std::max(hi, band.high);
  }
  const double width = 420, height = 64, pad = 5;
  TrendSvg svg(width, height, pad, lo, hi,
               [&](int i) { return pad + (n == 1 ? 0.5 : i / double(n - 1)) * (width - 2 * pad); });
  // Holds only the fixed markup and numbers. Night names can be of any length, so they are
  // appended as strings outside it.
  char buf[256];
  if (banded) {
    // SVG's y grows downward, so the band's high edge is its top and the height is Y(low) minus
    // Y(high). At least 0.5 is drawn, so a band of zero width still shows.
    std::snprintf(buf, sizeof buf,
                  "<rect class=\"band\" x=\"%.0f\" y=\"%.1f\" width=\"%.0f\" height=\"%.1f\"/>",
                  pad, svg.Y(band.high), width - 2 * pad,
                  std::max(0.5, svg.Y(band.low) - svg.Y(band.high)));
    svg.Add(buf);
  }
  for (int c : changeNights) {
    std::snprintf(
        buf, sizeof buf,
        "<line class=\"change\" x1=\"%.1f\" y1=\"0\" x2=\"%.1f\" y2=\"%.0f\"><title>change "
        "point: ",
        svg.X(c), svg.X(c), height);
    svg.Add(buf + HtmlText(nights[c].name) + "</title></line>");
  }
  svg.Series(figures, 1);
  // Points are drawn last, on top of the band and the lines, so that they stay clickable. The link
  // climbs one directory because trends sit on pages under case/ and step/.
  for (int i = 0; i < n; ++i) {
    if (!figures[i]) continue;
    std::snprintf(buf, sizeof buf,
                  "<a href=\"../nights/%d.html\"><circle class=\"night\" cx=\"%.1f\" cy=\"%.1f\" "
                  "r=\"3\"><title>",
                  i, svg.X(i), svg.Y(*figures[i]));
    svg.Add(buf + HtmlText(nights[i].name + ": " + ReadableNumber(*figures[i])) +
            "</title></circle></a>");
  }
  return std::move(svg).Finish();
}

// Returns false so that a caller can set the message and leave in one statement.
bool Fail(const std::string& why, std::string* error) {
  *error = why;
  return false;
}

}  // namespace

bool WriteSite(const std::string& dir, const std::vector<std::string>& nightDirs,
               const std::string& baseName, const ToleranceRules& rules, const SiteOptions& options,
               std::string* error) {
  // Cleared up front because a site with a single night never fills it.
  if (options.newestAccepted) options.newestAccepted->clear();
  std::error_code ec;
  fs::path target = fs::absolute(fs::path(dir), ec).lexically_normal();
  // A trailing slash leaves no filename. Without this step "out/site/" would put the build
  // directory inside the site and give it an empty base name.
  if (!target.has_filename()) target = target.parent_path();
  if (fs::exists(target, ec)) {
    if (!fs::is_directory(target, ec))
      return Fail("site \"" + dir + "\" exists and is not a directory", error);
    if (!fs::exists(target / kMarker, ec) && !fs::is_empty(target, ec))
      return Fail("site \"" + dir + "\" exists and is not a site this program made (no " +
                      std::string(kMarker) + "): it is left alone",
                  error);
  }
  // A sibling of the target, so the final rename stays within one parent directory. For "out/site"
  // and process 4711 it is "out/.site.new-4711"; the process number keeps two runs at once apart.
  const fs::path build = target.parent_path() /
                         ("." + target.filename().string() + ".new-" + std::to_string(getpid()));
  // Clears what an earlier process with the same number may have left behind.
  fs::remove_all(build, ec);
  for (const char* sub : {"nights", "case", "step"}) fs::create_directories(build / sub, ec);
  if (ec) return Fail("cannot create \"" + build.string() + "\": " + ec.message(), error);
  // Removes whatever stands at the build path on every way out: the unfinished build after a
  // failure, the earlier site after an exchange, and nothing when the build was renamed to a free
  // target.
  struct Cleanup {
    fs::path path;
    ~Cleanup() {
      std::error_code e;
      if (!path.empty()) fs::remove_all(path, e);
    }
  } cleanup{build};
  // Plain writes: the whole directory is put in place at the end.
  auto write = [](const fs::path& p, const std::string& text, std::string* why) {
    std::ofstream out(p, std::ios::binary);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closed before the check, since buffered bytes may fail to reach the disk only at this point.
    out.close();
    if (out) return true;
    return Fail("cannot write \"" + p.string() + "\": " + std::strerror(errno), why);
  };

  // Nights are read and judged on a thread per usable processor, at most six:
  // each holds a night's run and then its verdict (about 0.55 GB at 100,000
  // step rows; its reference is read in place), so more would cost memory
  // more than time.
  const int processors = std::max(1, ZOTProcessors::Usable());
  const size_t workers = static_cast<size_t>(std::min(processors, 6));
  FirstFailure<std::string> firstError;
  auto failed = [&](const std::string& why) { firstError.Keep(why); };
  auto parallel = [&](size_t count, const std::function<void(size_t)>& task) {
    // Threads take indices from a shared counter, so each index is run once and a slow task holds
    // up only its own thread. A failure does not stop the others: the remaining tasks still run,
    // and the result is known after the join. The join also keeps the captured references valid
    // for as long as the threads use them.
    std::vector<std::thread> threads;
    std::atomic<size_t> next{0};
    for (size_t w = 0; w < std::min(workers, count); ++w)
      threads.emplace_back([&] {
        for (size_t i; (i = next++) < count;) task(i);
      });
    for (std::thread& t : threads) t.join();
    return firstError.Get().empty();
  };

  // Every night in one history, read once: the trends draw it, and each
  // night's reference is a view of the part of it before that night.
  auto history = std::make_shared<History>();
  {
    std::vector<std::string> inputs;
    std::string why;
    if (!LoadNights(nightDirs, baseName, static_cast<int>(workers), history.get(), &inputs, &why))
      return Fail(why, error);
  }

  // Each night judged as the verdict with --history judged it that night:
  // against the nights kept before it, each series since its last change
  // point; its report page. The latest nights, the most work, go first.
  std::vector<NightSummary> nights(nightDirs.size());
  // The vector has its full size before any thread starts, and each task touches only its own
  // element, so no lock is needed.
  for (size_t n = 0; n < nightDirs.size(); ++n) nights[n].name = NightName(nightDirs[n]);
  const size_t count = nightDirs.size();
  const bool judged = parallel(count, [&](size_t i) {
    // With ten nights, task 0 takes night 9 and task 9 takes night 0.
    const size_t n = count - 1 - i;
    std::string why;
    NightSummary& s = nights[n];
    std::string page;
    if (n == 0) {
      page = Page(s.name, "../style.css",
                  "<h1>" + HtmlText(s.name) +
                      "</h1>\n<p>The first night kept: nothing to compare it with.</p>\n"
                      "<p><a href=\"../index.html\">All nights</a></p>\n");
    } else {
      Run run;
      if (!LoadRun(nightDirs[n], baseName, &run, &why)) return failed(why);
      // The oldest n nights are numbers 0 to n - 1, so night 4 is judged against nights 0 to 3 and
      // never against itself.
      std::shared_ptr<const History> before = History::OldestNights(history, static_cast<int>(n));
      std::optional<ChangeReport> changes;
      if (options.judgeChangePoints && before->nights() >= 2)
        changes = FindChanges(before, rules, ChangeOptions{});
      CompareOptions co;
      co.noiseK = options.noiseK;
      co.falseAlarms = options.falseAlarms;
      // A change accepted from a later night on did not apply yet.
      std::optional<AcceptedChanges> accepted;
      // The optional is declared outside this condition because co keeps a pointer into it, which
      // Compare still needs below.
      if (options.accepted) co.accepted = &accepted.emplace(options.accepted->AsOf(s.name));
      Verdict v = Compare(run, std::move(before), rules, co, changes ? &*changes : nullptr);
      // The verdict holds what its report needs: the run and the change
      // points go now, before the report is built beside it.
      { Run gone = std::move(run); }
      changes.reset();
      // Compare is not given these two names, so they are set here, before the digest and the
      // report are made from the verdict.
      v.baseName = baseName;
      v.toleranceFile = options.toleranceFile;
      s.judged = true;
      s.breach = !v.breaches.empty();
      s.line = VerdictLine(v);
      const Digest digest = MakeDigest(v, options.top);
      SummarizeNight(v, digest, &s);
      page = HtmlReport(v, digest);
      // True for one task at most, so the caller's string is written by a single thread.
      if (options.newestAccepted && n + 1 == count)
        *options.newestAccepted = AcceptedChangesText(v, s.name);
    }
    if (!write(build / "nights" / (std::to_string(n) + ".html"), page, &why)) return failed(why);
  });
  if (!judged) return Fail(firstError.Get(), error);

  // From level, row and measure to the nights where that series changed; stays empty when change
  // points are switched off.
  std::map<std::tuple<int, size_t, size_t>, std::vector<int>> changeNights;
  if (options.changePoints) {
    ChangeOptions co;
    // The night workers have been joined by now, so this search may use every processor, beyond
    // the workers' limit of six.
    co.threads = processors;
    // The changes accepted by the newest night: a line of a later one names
    // no kept night.
    std::optional<AcceptedChanges> accepted;
    if (options.accepted && !nights.empty())
      co.accepted = &accepted.emplace(options.accepted->AsOf(nights.back().name));
    const ChangeReport changes = FindChanges(history, rules, co);
    for (const SeriesPoint& p : changes.points)
      if (p.change.kind == ChangeKind::kChange)
        changeNights[{static_cast<int>(p.level), p.row, p.measure}].push_back(p.night);
  }

  // A page per test case and per step over the run; the lists of them; the
  // search box's names.
  std::string names = "var NAMES = [\n";
  std::string lists[2];
  std::vector<double> scratch;
  // The second text serves as directory name, link prefix and the label shown before a search hit.
  const std::pair<Level, const char*> kinds[] = {{Level::kCase, "case"}, {Level::kStep, "step"}};
  for (int k = 0; k < 2; ++k) {
    const auto [level, kind] = kinds[k];
    const std::vector<HistoryRow>& rows = history->Rows(level);
    const std::vector<std::string>& measures = history->Measures(level);
    lists[k] = "<h1>" + std::string(k == 0 ? "Test cases" : "Steps over the run") + " (" +
               ReadableNumber(rows.size()) +
               ")</h1>\n<p><a href=\"index.html\">All nights</a></p>\n<ul>\n";
    for (size_t r = 0; r < rows.size(); ++r) {
      // KeyText takes a RowResult, so one is filled with just the key fields, which gives the row
      // the same wording as in SummarizeNight.
      RowResult keyed;
      keyed.key = rows[r].key;
      keyed.keyless = rows[r].keyless;
      const std::string key = KeyText(keyed);
      // Relative to the site's top directory, where the lists and the search box live. It is made
      // of a fixed word and a number, so it needs no escaping.
      const std::string href = std::string(kind) + "/" + std::to_string(r) + ".html";
      lists[k] += "<li><a class=\"key\" href=\"" + href + "\">" + HtmlText(key) + "</a></li>\n";
      names += "[\"" + std::string(kind) + "\"," + ScriptString(key) + ",\"" + href + "\"],\n";
      std::string body = "<h1 class=\"key\">" + HtmlText(key) + "</h1>\n<p>" +
                         std::string(k == 0 ? "Test case" : "Step over the run") + " in " +
                         std::to_string(rows[r].nights) + " of " +
                         std::to_string(history->nights()) +
                         " nights. <a href=\"../index.html\">All nights</a></p>\n"
                         "<table><tr><th>Measure</th><th>Over the nights (a point: its night's "
                         "report)</th><th>Newest</th><th>Change points</th></tr>\n";
      for (size_t m = 0; m < measures.size(); ++m) {
        const auto found = changeNights.find({static_cast<int>(level), r, m});
        // Gives the reference below something lasting to bind to when the series has no change
        // points; looking up with find also avoids adding empty entries to the map.
        static const std::vector<int> kNone;
        const std::vector<int>& cps = found == changeNights.end() ? kNone : found->second;
        const std::string svg = Trend(*history, level, r, m, options.noiseK, cps, nights, &scratch);
        if (svg.empty()) continue;
        const NightFigure newest = history->NewestFigure(level, r, m);
        std::string cpText;
        for (int c : cps)
          cpText += (cpText.empty() ? "" : ", ") + ("<a href=\"../nights/" + std::to_string(c) +
                                                    ".html\">" + HtmlText(nights[c].name) + "</a>");
        body += "<tr><td>" + HtmlText(measures[m]) + "</td><td>" + svg + "</td><td class=\"num\">" +
                (newest.kind == NightFigure::Kind::kNumber ? ReadableNumber(newest.value) : "") +
                "</td><td>" + cpText + "</td></tr>\n";
      }
      body += "</table>\n";
      if (!write(build / kind / (std::to_string(r) + ".html"), Page(key, "../style.css", body),
                 error))
        return false;
    }
    lists[k] += "</ul>\n";
  }
  names += "];\n";

  // The index: the nights newest first, the search box.
  std::string index =
      "<h1>Performance over " + std::to_string(nights.size()) +
      " nights</h1>\n"
      "<p><input id=\"search\" type=\"search\" hidden placeholder=\"Search test cases and steps\" "
      "aria-label=\"Search test cases and steps\"></p>\n<ul id=\"results\"></ul>\n"
      "<p><a href=\"cases.html\">All test cases (" +
      ReadableNumber(history->Rows(Level::kCase).size()) +
      ")</a> &middot; <a href=\"steps.html\">All steps (" +
      ReadableNumber(history->Rows(Level::kStep).size()) +
      ")</a></p>\n"
      "<p>Each night is judged against the nights kept before it.</p>\n"
      "<table id=\"nights\"><tr><th>Night</th><th>Verdict</th><th>Findings</th></tr>\n";
  // Tests before it decrements, because n is unsigned and could never fall below zero: three
  // nights are visited as 2, 1, 0.
  for (size_t n = nights.size(); n-- > 0;) {
    const NightSummary& s = nights[n];
    index += "<tr><td><a href=\"nights/" + std::to_string(n) + ".html\">" + HtmlText(s.name) +
             "</a></td>";
    if (!s.judged) {
      index += "<td>first night</td><td></td></tr>\n";
      continue;
    }
    index += "<td class=\"" + std::string(s.breach ? "fail" : "pass") + "\">" + HtmlText(s.line) +
             "</td><td>";
    if (!s.findings.empty()) {
      index += "<ul class=\"findings\">";
      for (const std::string& f : s.findings) index += "<li>" + HtmlText(f) + "</li>";
      // With 12 findings and 5 listed, this adds "and 7 more".
      if (s.findingCount > s.findings.size())
        index += "<li>and " + ReadableNumber(s.findingCount - s.findings.size()) + " more</li>";
      index += "</ul>";
    }
    index += "</td></tr>\n";
  }
  index += "</table>\n";
  // In search.js the names must precede the script that reads them. The marker goes in with the
  // other files, so a site is recognizable as soon as it is in place.
  const std::pair<const char*, std::string> files[] = {
      {"index.html", Page("Performance over the nights", "style.css", index,
                          "<script src=\"search.js\"></script>\n")},
      {"cases.html", Page("Test cases", "style.css", lists[0])},
      {"steps.html", Page("Steps over the run", "style.css", lists[1])},
      {"search.js", names + kSearchScript},
      {"style.css", kStyle},
      {kMarker, "A site of vizoduvo-verdict --site: replaced whole by the next.\n"}};
  for (const auto& [name, text] : files)
    if (!write(build / name, text, error)) return false;

  // Put in place whole.
  if (fs::exists(target, ec)) {
    // The exchange swaps both directories in one step, so the target path names a whole site at
    // every moment, and the earlier one lands at the build path. With no target yet,
    // RENAME_NOREPLACE makes the rename fail if something has appeared there since the check,
    // instead of replacing it.
    if (::renameat2(AT_FDCWD, build.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0)
      return Fail("cannot put the site in place of \"" + dir + "\": " + std::strerror(errno),
                  error);
  } else if (::renameat2(AT_FDCWD, build.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) !=
             0) {
    return Fail("cannot put the site in place of \"" + dir + "\": " + std::strerror(errno), error);
  }
  return true;  // the cleanup removes what is now the earlier site
}

}  // namespace verdict
