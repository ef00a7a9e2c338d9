// A static site of the kept nights: plain files that read from file:// and
// from any web server, with no outside resource.
//
//   index.html       every night, newest first: its verdict against the
//                    nights before it, as the verdict judged it that night
//                    (its findings), linked to its report; a search box
//                    over test-case and step names
//   nights/N.html    night N's report (the verdict's HTML page)
//   cases.html       every test case; case/N.html one test case: each
//   steps.html       measure's trend over the nights (its band, its change
//   step/N.html      points, each night linked to its report); the same per
//                    step over the run
//   search.js        the search box's names, and its script (the only one)
//   style.css
//
// Key texts are escaped as in the reports; no file name is made from a key
// or a night's name. DIR is built beside itself and put in place whole; an
// existing DIR is replaced only when it is such a site (it holds
// ".vizoduvo-site").
#pragma once

#include <string>
#include <vector>

#include "Accept.h"
#include "History.h"
#include "Tolerance.h"
#include "Verdict.h"

namespace verdict {

struct SiteOptions {
  size_t top = 10;      // changes listed per level in each night's report
  double noiseK = 3.0;  // width of the nights' bands (trends and judging)
  double falseAlarms = kDefaultFalseAlarms;
  bool changePoints = true;  // mark the change points on the trends
  // Judge each series since its last change point among the nights before
  // the night judged, as the verdict does with --history (not with
  // --reference).
  bool judgeChangePoints = true;
  std::string toleranceFile;  // the rules' file, named in the nights' reports; "": the default rule
  // Accepted changes: each night judged with those accepted by then (their
  // first night at or before it), as the verdict with --accept judged it;
  // the trends leave out their change points as --changes does.
  const AcceptedChanges* accepted = nullptr;
  // When set, receives the accepted-changes text of the newest night's
  // findings (as --write-accept writes it); left empty when the newest night
  // is the first, judged against nothing.
  std::string* newestAccepted = nullptr;
};

// `nights`: the nights' directories, oldest first. False with `error` set
// when a night cannot be read or the site cannot be written; DIR is then as
// it was.
bool WriteSite(const std::string& dir, const std::vector<std::string>& nights,
               const std::string& baseName, const ToleranceRules& rules, const SiteOptions& options,
               std::string* error);

// Text for a JavaScript string inside a script file: JSON string escapes,
// and "<", ">", "&", U+2028 and U+2029 as \u escapes.
std::string ScriptString(std::string_view text);

}  // namespace verdict
