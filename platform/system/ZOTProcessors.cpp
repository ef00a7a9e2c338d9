// The processors a process can keep busy: its affinity mask, then the CPU
// quota of its control group, found through /proc/self/cgroup (the group's
// path in each hierarchy) and /proc/self/mountinfo (where each hierarchy is
// mounted, and which of its directories the mount shows as its root).
#include "ZOTProcessors.h"

#include <fcntl.h>
#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "ZOTEnv.h"
#include "ZOTSysCalls.h"

namespace {

// The bytes of a small system file (at most 1 MiB); false when it cannot be
// read.
bool ReadText(const std::string& path, std::string& out) {
  out.clear();
  const int fd = zotsys::openRetrying(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char chunk[8192];
  bool ok = true;
  while (out.size() < (size_t{1} << 20)) {
    const ssize_t r = zotsys::read(fd, chunk, sizeof chunk);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) ok = false;
    if (r <= 0) break;
    out.append(chunk, static_cast<size_t>(r));
  }
  zotsys::close(fd);
  return ok;
}

// Splits `text` at `sep` into at most `most` fields (the last one takes the rest).
std::vector<std::string_view> Split(std::string_view text, char sep, size_t most = SIZE_MAX) {
  std::vector<std::string_view> fields;
  while (fields.size() + 1 < most) {
    const size_t at = text.find(sep);
    if (at == std::string_view::npos) break;
    fields.push_back(text.substr(0, at));
    text.remove_prefix(at + 1);
  }
  fields.push_back(text);
  return fields;
}

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.remove_suffix(1);
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  return s;
}

// A whole decimal number, or false.
bool Decimal(std::string_view s, int64_t& n) {
  s = Trimmed(s);
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  return ec == std::errc() && end == s.data() + s.size() && !s.empty();
}

// Processors granted by `quota` microseconds every `period`, rounded up; 0
// when there is no bound.
int Granted(int64_t quota, int64_t period) {
  if (quota <= 0 || period <= 0) return 0;
  const int64_t n = quota / period + (quota % period != 0 ? 1 : 0);
  return static_cast<int>(std::min<int64_t>(n, INT32_MAX));
}

// mountinfo writes a blank, a tab, a line feed and a backslash as \ooo.
std::string Unescaped(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3') {
      out.push_back(
          static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// One hierarchy that can bound the processor time: where it is mounted,
// which of its groups the mount shows at its top, and the process's group.
struct Hierarchy {
  bool v2 = false;
  std::string mount;
  std::string root;
  std::string group;
};

bool HasOption(std::string_view options, std::string_view want) {
  for (std::string_view o : Split(options, ',')) {
    if (o == want) return true;
  }
  return false;
}

// The process's groups that may hold a CPU quota: the v2 hierarchy's and the
// v1 hierarchy with the "cpu" controller, as far as they are mounted here.
std::vector<Hierarchy> Hierarchies() {
  std::vector<Hierarchy> found;
  std::string cgroups, mounts;
  if (!ReadText("/proc/self/cgroup", cgroups) || !ReadText("/proc/self/mountinfo", mounts)) {
    return found;
  }
  std::string v2Group, v1Group;
  bool hasV2 = false, hasV1 = false;
  for (std::string_view line : Split(cgroups, '\n')) {
    const std::vector<std::string_view> f = Split(line, ':', 3);
    if (f.size() != 3) continue;
    if (f[0] == "0" && f[1].empty()) {
      v2Group = std::string(f[2]);
      hasV2 = true;
    } else if (HasOption(f[1], "cpu")) {
      v1Group = std::string(f[2]);
      hasV1 = true;
    }
  }
  for (std::string_view line : Split(mounts, '\n')) {
    // ID PARENT MAJOR:MINOR ROOT MOUNT OPTIONS [TAGS...] - TYPE SOURCE SUPER-OPTIONS
    const size_t dash = line.find(" - ");
    if (dash == std::string_view::npos) continue;
    const std::vector<std::string_view> f = Split(line.substr(0, dash), ' ');
    const std::vector<std::string_view> tail = Split(line.substr(dash + 3), ' ');
    if (f.size() < 5 || tail.size() < 3) continue;
    Hierarchy h;
    if (tail[0] == "cgroup2" && hasV2) {
      h.v2 = true;
      h.group = v2Group;
      hasV2 = false;  // the first mount of a hierarchy will do
    } else if (tail[0] == "cgroup" && hasV1 && HasOption(tail[2], "cpu")) {
      h.group = v1Group;
      hasV1 = false;
    } else {
      continue;
    }
    h.root = Unescaped(f[3]);
    h.mount = Unescaped(f[4]);
    found.push_back(std::move(h));
  }
  return found;
}

// The tightest quota from the process's group up to the top of the mount, 0
// when none bounds it.
int QuotaOf(const Hierarchy& h) {
  // The group as seen under the mount: its path below the mount's root; a
  // group outside that root (a mount of another namespace) is the mount's top.
  std::string below;
  if (h.root == "/") {
    below = h.group;
  } else if (h.group.compare(0, h.root.size(), h.root) == 0 &&
             (h.group.size() == h.root.size() || h.group[h.root.size()] == '/')) {
    below = h.group.substr(h.root.size());
  }
  while (!below.empty() && below.back() == '/') below.pop_back();
  int tightest = 0;
  std::string text, period;
  for (;;) {
    const std::string dir = h.mount + below;
    int granted = 0;
    if (h.v2) {
      if (ReadText(dir + "/cpu.max", text)) granted = ZOTProcessors::FromCpuMax(text);
    } else if (ReadText(dir + "/cpu.cfs_quota_us", text) &&
               ReadText(dir + "/cpu.cfs_period_us", period)) {
      granted = ZOTProcessors::FromCfs(text, period);
    }
    if (granted > 0 && (tightest == 0 || granted < tightest)) tightest = granted;
    if (below.empty()) break;
    below.erase(below.rfind('/'));
  }
  return tightest;
}

// The processors of the affinity mask, or 0 when it cannot be read.
int AffinityCount() {
  for (int cpus = 1024; cpus <= (1 << 20); cpus *= 2) {
    cpu_set_t* mask = CPU_ALLOC(cpus);
    if (mask == nullptr) return 0;
    const size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, mask);
    const int rc = zotsys::sched_getaffinity(0, size, mask);
    const int err = errno;
    const int count = rc == 0 ? CPU_COUNT_S(size, mask) : 0;
    CPU_FREE(mask);
    if (rc == 0) return count;
    if (err != EINVAL) return 0;  // EINVAL: a mask wider than this one
  }
  return 0;
}

}  // namespace

namespace ZOTProcessors {

int FromCpuMax(std::string_view cpuMax) {
  const std::vector<std::string_view> f = Split(Trimmed(cpuMax), ' ');
  int64_t quota = 0, period = 0;
  if (f.size() != 2 || f[0] == "max" || !Decimal(f[0], quota) || !Decimal(f[1], period)) return 0;
  return Granted(quota, period);
}

int FromCfs(std::string_view quota, std::string_view period) {
  int64_t q = 0, p = 0;
  if (!Decimal(quota, q) || !Decimal(period, p)) return 0;
  return Granted(q, p);
}

int Usable() {
  int usable = AffinityCount();
  if (usable < 1) usable = ZOTThreads::GetProcessorsNumber();
  for (const Hierarchy& h : Hierarchies()) {
    const int quota = QuotaOf(h);
    if (quota > 0) usable = std::min(usable, quota);
  }
  return std::max(usable, 1);
}

}  // namespace ZOTProcessors
