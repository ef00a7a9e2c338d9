#include "format/ZOTOPAMeasure_Columns.h"

#include <algorithm>
#include <vector>

namespace {

template <class Table>
bool Find(const Table& table, std::string_view name, ZOTOPAMeasure_MeasureKind* kind) {
  for (const ZOTOPAMeasure_Column& c : table) {
    if (c.name == name) {
      *kind = c.kind;
      return true;
    }
  }
  return false;
}

}  // namespace

namespace {

struct Named {
  std::string_view name;
  ZOTOPAMeasure_MeasureKind kind;
  bool operator<(const Named& o) const { return name < o.name; }
};

// Every column of the tables above by name, sorted once: a reader asks for
// the kind of each figure it judges. The first table that names a column
// gives its kind, as a search through them in this order would.
const std::vector<Named>& ColumnsByName() {
  static const std::vector<Named> sorted = [] {
    std::vector<Named> all;
    auto add = [&](const auto& table) {
      for (const ZOTOPAMeasure_Column& c : table) all.push_back({c.name, c.kind});
    };
    add(kZOTCSIColumns);
    add(kZOTCaseStudyKeyColumns);
    add(kZOTCaseStudyValueColumns);
    add(kZOTValueKeyColumns);
    add(kZOTStepsDashBoardValueColumns);
    for (const ZOTOPAMeasure_Percentage& p : kZOTStepsDashBoardPercentages)
      all.push_back({p.column.name, p.column.kind});
    std::stable_sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end(),
                          [](const Named& a, const Named& b) { return a.name == b.name; }),
              all.end());
    return all;
  }();
  return sorted;
}

}  // namespace

ZOTOPAMeasure_MeasureKind ZOTOPAMeasure_KindOfColumn(std::string_view name) {
  for (const ZOTOPAMeasure_DashBoardRow& row : kZOTDashBoardRows)
    if (row.label == name) return row.kind;
  // Dashboard labels carry the column they sum: "Steps_ELPS(ms)", "Mean_Modules".
  for (std::string_view prefix : {kZOTStepsPrefix, kZOTMeanPrefix})
    if (name.starts_with(prefix)) name.remove_prefix(prefix.size());
  const std::vector<Named>& columns = ColumnsByName();
  const auto it = std::lower_bound(columns.begin(), columns.end(), Named{name, {}});
  if (it != columns.end() && it->name == name) return it->kind;
  return ZOTOPAMeasure_MeasureKind::kCount;
}

bool ZOTOPAMeasure_IsKeyColumn(std::string_view name) {
  ZOTOPAMeasure_MeasureKind kind;
  return (Find(kZOTCaseStudyKeyColumns, name, &kind) || Find(kZOTCSIColumns, name, &kind)) &&
         kind == ZOTOPAMeasure_MeasureKind::kKey;
}
