// The elucidation sections of a log ("@ElucidationTags",
// "@ElucidationFeedbacks"): besides their line records they give the
// captured primary-key values (copied into every CSI row), the framework
// value (names the cached copy of the log) and the report's case-study
// record.
#pragma once

#include <cstdint>
#include <string_view>

#include "ZOTListValZOTUnicodeString.h"
#include "ZOTListValZOTechMeta.h"
#include "ZOTUnicodeString.h"
#include "ZOTechMeta.h"

class report_ZOTOPAMeasure;

// "Framework" (text); the creation time's descriptor is
// ZOTOPAMeasure_WasCreatedMeta (ZOTOPAMeasure_SummaryFormat.h).
const ZOTechMeta& ZOTOPAMeasure_FrameworkMeta();

// What the elucidation sections of one parse have given so far. Grows only.
class ZOTOPAMeasure_Elucidation {
 public:
  // `created`: the log's creation time from the file identity step (0 when
  // unknown), stored in the case-study record when it is made.
  explicit ZOTOPAMeasure_Elucidation(int64_t created = 0) : created_(created) {}
  void SetCreationTime(int64_t created) { created_ = created; }

  // A value field as written (quotes kept) under the descriptor of its key.
  // The first value of each primary-key column is captured, and the first
  // "Framework" value becomes the framework value.
  void Capture(const ZOTechMeta& key, std::string_view field);

  // A pair whose value (quotes removed) is not empty. When the report's
  // summary schema has the key as a role, the value goes into the report's
  // case-study record (made at the first such pair, named with the report's
  // file name; if it cannot be made the pair is lost and the next one tries
  // again). Every occurrence is set without replacing, so the first wins.
  void CaseStudy(report_ZOTOPAMeasure& report, const ZOTechMeta& key, std::string_view value);

  // The captured key values, in the order their keys were first seen.
  const ZOTListValZOTechMeta& CapturedKeys() const { return keys_; }
  const ZOTListValZOTUnicodeString& CapturedValues() const { return values_; }

  bool HasFramework() const { return hasFramework_; }
  // True when a pair was lost because the case-study record could not be
  // made: the log's test case is not whole, and its parse fails.
  bool LostCaseStudyPair() const { return lostCaseStudyPair_; }
  const ZOTUnicodeString& Framework() const { return framework_; }

 private:
  int64_t created_;
  ZOTListValZOTechMeta keys_;
  ZOTListValZOTUnicodeString values_;
  bool hasFramework_ = false;
  bool lostCaseStudyPair_ = false;
  ZOTUnicodeString framework_;
};
