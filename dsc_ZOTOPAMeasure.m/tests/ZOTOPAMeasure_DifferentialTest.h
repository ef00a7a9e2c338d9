// A small world for the differential tests: an output and a reference
// directory, a site naming both, an operator whose current tables the test
// fills, and the report that runs the comparison.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "VizoDuvo.h"
#include "ZOTOPAMeasureTest_support.h"
#include "ZOTechAttribute.h"
#include "ZOTechMeta.h"
#include "ZOTechSet.h"
#include "format/ZOTOPAMeasure_OutputNames.h"
#include "format/report_ZOTOPAMeasure.h"
#include "oper_ZOTOPAMeasure.h"

namespace zotopa_diff_test {

using Values = std::initializer_list<std::pair<const char*, const char*>>;

// A record holding each (name, text) of `values` under a text descriptor.
inline ZOTechAttribute* TextRecord(std::string_view name, Values values) {
  auto* r = new ZOTechAttribute(name);
  for (const auto& [column, text] : values)
    r->SetUnicode(ZOTechMeta(column, ZOTFormatUnicode, 1), std::string_view(text), 1);
  return r;
}

// Appends a text record to `set` (which keeps the only reference).
inline void AddTextRecord(ZOTechSet* set, std::string_view name, Values values) {
  ZOTechAttribute* r = TextRecord(name, values);
  set->AddValue(r);
  r->Release();
}

class DifferentialWorld {
 public:
  DifferentialWorld() : out_("diff-out"), ref_("diff-ref") {
    site._OutputDirectory = ZOTUnicodeString(out_.Path());
    site._ReferenceDirectory = ZOTUnicodeString(ref_.Path());
    site._HasReference = 1;
  }

  // The reference run's file and the differential file of `suffix`.
  std::string RefFile(std::string_view suffix) const {
    return ref_.File(ZOTOPAMeasure_BaseName().Str() + std::string(suffix));
  }
  std::string OutFile(std::string_view suffix) const {
    return out_.File(ZOTOPAMeasure_BaseName().Str() + std::string(suffix));
  }
  void WriteRef(std::string_view suffix, std::string_view content) const {
    ASSERT_TRUE(zotopa_test::WriteFile(RefFile(suffix), content));
  }
  std::string ReadOut(std::string_view suffix) const {
    return zotopa_test::ReadFile(OutFile(suffix));
  }
  bool OutExists(std::string_view suffix) const { return zotopa_test::FileExists(OutFile(suffix)); }
  const std::string& OutDir() const { return out_.Path(); }
  const std::string& RefDir() const { return ref_.Path(); }

  // The current tables, made on first use.
  ZOTechSet* CaseStudies() {
    if (!oper._CaseStudies) oper._CaseStudies = new ZOTechSet(std::string_view("CaseStudies"));
    return oper._CaseStudies;
  }
  ZOTechSet* Steps() {
    if (!oper._StepsDashBoard)
      oper._StepsDashBoard = new ZOTechSet(std::string_view("StepsDashBoard"));
    return oper._StepsDashBoard;
  }
  ZOTechAttribute* DashBoard() {
    if (!oper._DashBoard) oper._DashBoard = new ZOTechAttribute(std::string_view("DashBoard"));
    return oper._DashBoard;
  }

 private:
  zotopa_test::TempDir out_;
  zotopa_test::TempDir ref_;

 public:
  VizoDuvo site;
  oper_ZOTOPAMeasure oper;
  report_ZOTOPAMeasure report{nullptr};
};

// The five banner lines of a table, as one text with line feeds.
inline std::string Banner(std::string_view arrow, std::string_view kind) {
  const std::string rule = "+" + std::string(58, '-') + "+";
  return "\n" + rule + "\n|     " + std::string(arrow) + "  Generating  Differential_" +
         std::string(kind) + "      \n" + rule + "\n\n";
}

}  // namespace zotopa_diff_test
