// Reads kept nights into a history: each night's four summary files read and
// parsed on a few threads ahead of the thread that adds them, newest first,
// so that the history's order is that of a serial read.
#pragma once

#include <string>
#include <vector>

#include "History.h"

namespace verdict {

// Reads the runs of `dirs` (oldest first) named with `baseName` into
// `history`, newest first, each run let go once added; their files go to
// `inputs` in that order. At most `threads` nights (and never more than 4,
// for their memory) are read at once (1: in turn). False with the error of
// the newest night that fails, nothing more added from then on.
bool LoadNights(const std::vector<std::string>& dirs, const std::string& baseName, int threads,
                History* history, std::vector<std::string>* inputs, std::string* error);

}  // namespace verdict
