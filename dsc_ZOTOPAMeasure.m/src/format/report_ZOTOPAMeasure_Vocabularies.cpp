// Column vocabularies: the fixed, ordered descriptor lists shared by the log
// reader, the summary output and the differential output. Every descriptor is
// a text-format column; each member keeps its own function-local statics.
#include <iterator>
#include <new>

#include "ZOTPLXMath.h"
#include "format/report_ZOTOPAMeasure.h"

namespace {

ZOTechMeta Text(const char* name) { return ZOTechMeta(name, ZOTFormatUnicode, 1); }

template <size_t N>
void AppendAll(ZOTListValZOTechMeta& out, const ZOTechMeta (&columns)[N], ZOTRawCollint* flags) {
  for (const ZOTechMeta& column : columns) {
    out.Append(column);
    if (flags != nullptr) flags->Append(1);
  }
}

}  // namespace

void report_ZOTOPAMeasure::GetCSIRoles(ZOTListValZOTechMeta& out) {
  static const ZOTechMeta kRoles[] = {
      Text("Category"),        Text("Type"),           Text("Name"),       Text("#Measures"),
      Text("MeanDepth"),       Text("MinimalHistory"), Text("ELPS(ms)"),   Text("CPU(ms)"),
      Text("MeanDisk(Bytes)"), Text("MaxDisk(Bytes)"), Text("#Errors"),    Text("Ticks"),
      Text("WorkingSetDelta"), Text("ObjCreated"),     Text("ObjDeleted"), Text("DLL(Delta)"),
      Text("HeapBytes"),
  };
  AppendAll(out, kRoles, nullptr);
}

void report_ZOTOPAMeasure::GetCaseStudyKeys(ZOTListValZOTechMeta& out, ZOTRawCollint* flags) {
  static const ZOTechMeta kKeys[] = {
      Text("Framework"), Text("TestCases"), Text("DataURL"), Text("Where"), Text("How"),
      Text("What"),      Text("With"),      Text("When"),    Text("Why"),   Text("Who"),
  };
  AppendAll(out, kKeys, flags);
}

void report_ZOTOPAMeasure::GetCaseStudyValues(ZOTListValZOTechMeta& out, ZOTRawCollint* flags) {
  static const ZOTechMeta kValues[] = {
      Text("Elapsed_ms"),
      Text("CPU_ms"),
      Text("Modules"),
      Text("GetPLXLevel"),
      Text("ElucidationRoots"),
      Text("ElucidationMeasures"),
      Text("ElucidationELPS"),
      Text("ElucidationCPU"),
      Text("ElucidationTicks"),
      Text("Lucid_Elapsed"),
      Text("Lucid_CPU"),
      Text("Lucid_Ticks"),
      Text("WorkingSetGlobalPEAK"),
      Text("DataURLBytes"),
      Text("HeapBytesPEAK"),
      Text("HeapLeakBytesPEAK"),
      Text("Ticks"),
      Text("#Errors"),
      Text("ObjectBytes"),
      Text("ModulesBytes"),
  };
  AppendAll(out, kValues, flags);
}

void report_ZOTOPAMeasure::GetDashBoardKey(ZOTListValZOTechMeta& keys, ZOTListValZOTechMeta& values,
                                           ZOTListValZOTechMeta& percentages,
                                           long long* basePositions) {
  static const ZOTechMeta kKeys[] = {Text("Category"), Text("Type"), Text("Name")};
  static const ZOTechMeta kValues[] = {
      Text("#Measures"),       Text("#Errors"),        Text("ELPS(ms)"),   Text("CPU(ms)"),
      Text("MeanDisk(Bytes)"), Text("MaxDisk(Bytes)"), Text("HeapBytes"),  Text("Ticks"),
      Text("WorkingSetDelta"), Text("DLL(Delta)"),     Text("ObjCreated"), Text("ObjDeleted"),
  };
  // Each percentage and the dashboard value it is a percentage of.
  struct Percentage {
    ZOTechMeta column;
    const ZOTechMeta& base;
  };
  static const Percentage kPercentages[] = {
      {Text("%ELPS"), kValues[2]},
      {Text("%CPU"), kValues[3]},
      {Text("%NbMeasures"), kValues[0]},
  };

  AppendAll(keys, kKeys, nullptr);
  AppendAll(values, kValues, nullptr);
  if (basePositions == nullptr) ZOTPLXnull();
  for (size_t i = 0; i < std::size(kPercentages); ++i) {
    percentages.Append(kPercentages[i].column);
    if (basePositions != nullptr) {
      basePositions[i] = static_cast<long long>(values.Locate(kPercentages[i].base, 1));
    }
  }
}

void report_ZOTOPAMeasure::GetPrimaryKey(ZOTListValZOTechMeta& out) {
  static const ZOTechMeta kKey[] = {Text("Framework"), Text("TestCases"), Text("DataURL"),
                                    Text("With")};
  AppendAll(out, kKey, nullptr);
}

void report_ZOTOPAMeasure::GetValueKeys(ZOTListValZOTechMeta& out) {
  static const ZOTechMeta kValues[] = {
      Text("Elapsed_ms"),           Text("CPU_ms"),         Text("GetPLXLevel"),
      Text("WorkingSetGlobalPEAK"), Text("HeapBytesPEAK"),  Text("HeapLeakBytesPEAK"),
      Text("HeapLeakNbBlocksPEAK"), Text("HeapLeakNbPEAK"), Text("ElucidationRoots"),
      Text("ElucidationMeasures"),  Text("ElucidationCPU"), Text("ElucidationELPS"),
      Text("ElucidationTicks"),     Text("Lucid_CPU"),      Text("Lucid_Elapsed"),
      Text("Lucid_Ticks"),          Text("Ticks"),          Text("Modules"),
      Text("ModulesBytes"),         Text("DataURLBytes"),
  };
  AppendAll(out, kValues, nullptr);
}

ZOTechSchema* report_ZOTOPAMeasure::GetSummaryShema() {
  try {
    ZOTListValZOTechMeta roles;
    ZOTRawCollint flags;
    GetCaseStudyKeys(roles, &flags);
    GetCaseStudyValues(roles, &flags);
    return new (std::nothrow) ZOTechSchema(ZOTUnicodeString("CaseStudies"), roles, flags);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
