// Fixtures of the tests that run whole sets of logs in process: the example
// logs, some made larger, written under a temporary directory, and output
// files read without the times of day they hold.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "ZOTOPAMeasureTest_support.h"

namespace zotopa_test {

// The example log `relative` of examples/run-current: under $ZOT_SOURCE_DIR
// when set, else from this file's tree. Empty when it cannot be read.
std::string ExampleLog(const std::string& relative);

// `text` with `rows` more CSI rows after its first one: copies of the rows
// of its first CSI section from the last one back, so that the log meets
// its steps in another order.
std::string WithMoreRows(const std::string& text, int rows);

// Writes each (name, text) as logs/<name> under `dir`, folders made, and
// returns their paths in the same order. Fails the test on a write error.
std::vector<std::string> WriteLogs(const TempDir& dir,
                                   const std::vector<std::pair<std::string, std::string>>& files);

// The text of `path` with its "Since report," line, whose age changes from
// run to run, as "<time>"; every line ends with a line feed.
std::string TimelessFile(const std::string& path);

}  // namespace zotopa_test
