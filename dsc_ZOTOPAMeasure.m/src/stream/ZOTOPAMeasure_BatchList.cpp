/*
 * Turns a batch's entries into NUL-separated bytes and back, and does the same for the status
 * lines of the logs that ended. A list is decoded whole or not at all, whereas done lines count up
 * to the first bad one, because the master reads them while the slave may still be writing. A done
 * line's index is its entry's position in the list.
 */
#include "stream/ZOTOPAMeasure_BatchList.h"

#include <charconv>

namespace ZOTOPAMeasure_BatchList {

namespace {

constexpr std::string_view kHeader = "ZOTOPAMeasure batch 1\n";

// The text up to the next NUL of `bytes` at `pos`, moving past the NUL;
// false when there is none or the text is empty.
bool NextField(std::string_view bytes, size_t& pos, std::string& out) {
  const size_t end = bytes.find('\0', pos);
  if (end == std::string_view::npos || end == pos) return false;
  out.assign(bytes.substr(pos, end - pos));
  pos = end + 1;
  return true;
}

}  // namespace

std::string Encode(const std::vector<Entry>& entries) {
  std::string out(kHeader);
  for (const Entry& e : entries) {
    out += e.stream;
    out += '\0';
    out += e.log;
    out += '\0';
  }
  return out;
}

bool Decode(std::string_view bytes, std::vector<Entry>& out) {
  out.clear();
  if (bytes.substr(0, kHeader.size()) != kHeader) return false;
  // NextField advances pos, so the header alone gives true with no entries.
  for (size_t pos = kHeader.size(); pos < bytes.size();) {
    Entry e;
    if (!NextField(bytes, pos, e.stream) || !NextField(bytes, pos, e.log)) {
      out.clear();
      return false;
    }
    out.push_back(std::move(e));
  }
  return true;
}

std::string DoneFileName(const std::string& list) { return list + ".done"; }

std::string DoneLine(size_t index, int status) {
  return std::to_string(index) + ' ' + std::to_string(status) + '\n';
}

std::vector<int> DecodeDone(std::string_view bytes) {
  std::vector<int> statuses;
  while (!bytes.empty()) {
    const size_t end = bytes.find('\n');
    if (end == std::string_view::npos) break;
    const std::string_view line = bytes.substr(0, end);
    bytes.remove_prefix(end + 1);
    size_t index = 0;
    int status = 0;
    const char* first = line.data();
    const char* last = line.data() + line.size();
    auto [p, ec] = std::from_chars(first, last, index);
    // With two statuses held, "2 0" is taken, while "1 0" or "3 0" ends the reading.
    if (ec != std::errc() || index != statuses.size() || p == last || *p != ' ') break;
    auto [q, ec2] = std::from_chars(p + 1, last, status);
    // The number must fill the line: "2 0x" is refused.
    if (ec2 != std::errc() || q != last) break;
    statuses.push_back(status);
  }
  return statuses;
}

}  // namespace ZOTOPAMeasure_BatchList
