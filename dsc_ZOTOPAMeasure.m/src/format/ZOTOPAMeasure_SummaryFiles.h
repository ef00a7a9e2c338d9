// What names the summary and differential files of a run, for every program
// that writes or reads them (the module, the host, the verdict): the base
// name and its rule, the seven suffixes, and the key columns of each table.
// Depends on the standard library only.
#pragma once

#include <string>
#include <string_view>

// The base name of every output file: the environment variable
// kZOTBaseNameVariable when set, else kZOTDefaultBaseName.
inline constexpr char kZOTBaseNameVariable[] = "XUP_LOG_NAME";
inline constexpr std::string_view kZOTDefaultBaseName = "ZOTOPAMeasure";

// True when `value` can be a base name: not empty or "." or ".." once its
// surrounding white space is removed, and holding no "/" (which would name
// another directory).
bool ZOTOPAMeasure_IsBaseName(std::string_view value);
// The message for a base name refused: XUP_LOG_NAME "a/b" cannot be a base
// name (empty, "." , ".." or holding "/"). `quoted` is the value as the
// caller quotes it in its messages.
std::string ZOTOPAMeasure_BaseNameRefused(std::string_view quoted);
// The base name given the variable's value (null when it is not set),
// unchecked.
std::string ZOTOPAMeasure_BaseNameOf(const char* value);

// The suffixes of the summary tables, which a reference run is read from.
inline constexpr std::string_view kZOTCaseStudiesSuffix = ".CaseStudies.csv";
inline constexpr std::string_view kZOTStepsSuffix = ".Steps.csv";
inline constexpr std::string_view kZOTStepsDashBoardSuffix = ".StepsDashBoard.csv";
inline constexpr std::string_view kZOTDashBoardSuffix = ".DashBoard.csv";

// The suffixes of the differential tables.
inline constexpr std::string_view kZOTDifferentialCaseStudiesSuffix =
    ".Differential_CaseStudies.csv";
inline constexpr std::string_view kZOTDifferentialStepsDashBoardSuffix =
    ".Differential_StepsDashBoard.csv";
inline constexpr std::string_view kZOTDifferentialDashBoardSuffix = ".Differential_DashBoard.csv";

// All seven, the summary tables first.
inline constexpr std::string_view kZOTOutputSuffixes[] = {
    kZOTCaseStudiesSuffix,
    kZOTStepsSuffix,
    kZOTStepsDashBoardSuffix,
    kZOTDashBoardSuffix,
    kZOTDifferentialCaseStudiesSuffix,
    kZOTDifferentialStepsDashBoardSuffix,
    kZOTDifferentialDashBoardSuffix,
};

// The columns that name a test case in ".CaseStudies.csv" and ".Steps.csv"
// (a test case's row is matched by them), and those that name a step in
// ".StepsDashBoard.csv" and ".Steps.csv".
inline constexpr std::string_view kZOTCaseKeyColumns[] = {"Framework", "TestCases", "DataURL",
                                                          "With"};
inline constexpr std::string_view kZOTStepKeyColumns[] = {"Category", "Type", "Name"};

// The four summary tables as a reader meets them: the file's suffix, whether
// its rows are keyed by test case, by step (".Steps.csv" by both, test case
// first), and whether a header line names its columns (".DashBoard.csv" is
// lines of a label and its value).
struct ZOTOPAMeasure_SummaryTable {
  std::string_view suffix;
  bool caseKey;
  bool stepKey;
  bool header;
};
inline constexpr ZOTOPAMeasure_SummaryTable kZOTCaseStudiesTable = {kZOTCaseStudiesSuffix, true,
                                                                    false, true};
inline constexpr ZOTOPAMeasure_SummaryTable kZOTStepsDashBoardTable = {kZOTStepsDashBoardSuffix,
                                                                       false, true, true};
inline constexpr ZOTOPAMeasure_SummaryTable kZOTStepsTable = {kZOTStepsSuffix, true, true, true};
inline constexpr ZOTOPAMeasure_SummaryTable kZOTDashBoardTable = {kZOTDashBoardSuffix, false, false,
                                                                  false};
