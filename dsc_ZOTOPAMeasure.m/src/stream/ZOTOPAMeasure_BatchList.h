// The batch list: the logs that one slave process parses one after the
// other, each with its stream file, as the master names them; and the done
// file in which the slave records each log's end as it comes. Master and
// slave both go through these functions, so that they agree on the bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ZOTOPAMeasure_BatchList {

struct Entry {
  std::string stream;  // the log's stream file, in the run's directory
  std::string log;     // the log's full path, as the stream names it
};

// The list file: the line "ZOTOPAMeasure batch 1", then per entry its stream
// and its log, each ended by a NUL byte (paths may hold any other byte).
std::string Encode(const std::vector<Entry>& entries);
// False, with `out` emptied, when `bytes` is no whole list or names an empty
// path.
bool Decode(std::string_view bytes, std::vector<Entry>& out);

// The done file's name for the list file `list`.
std::string DoneFileName(const std::string& list);
// The done file holds one line per log that ended, "INDEX STATUS\n", written
// in list order as each ends: STATUS is what a slave given that log alone
// would have exited with (0 when its parse succeeded).
std::string DoneLine(size_t index, int status);
// The statuses of the entries recorded in `bytes`, from index 0 on: reading
// stops at a line that is not the next index or not whole, so that a slave
// ended mid-line leaves the logs before it recorded.
std::vector<int> DecodeDone(std::string_view bytes);

}  // namespace ZOTOPAMeasure_BatchList
