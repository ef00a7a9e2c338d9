// ZOTProcessors: how many processors this process can keep busy.
//
// The machine's count says too much in a container or under `taskset`: the
// process may run only on the processors of its affinity mask, and its
// control group may grant it less processor time than that. Both are read
// through the system-call table (sched_getaffinity, and open and read of
// /proc/self/cgroup, /proc/self/mountinfo and the control group's files), so
// that a test can fake them.
#pragma once

#include <string_view>

namespace ZOTProcessors {

// The processors of the calling thread's affinity mask, bounded by the CPU
// quota of the process's control group (cgroup v2 "cpu.max", v1
// "cpu.cfs_quota_us" over "cpu.cfs_period_us"; the tightest from the
// process's group up to the hierarchy's root), a fractional quota rounded
// up; at least 1. Where the mask cannot be read, the processors online.
int Usable();

// The processors that a control group's CPU quota grants, rounded up, or 0
// for no bound: from the text of a v2 "cpu.max" ("QUOTA PERIOD", or "max
// PERIOD")...
int FromCpuMax(std::string_view cpuMax);
// ... and from the texts of a v1 "cpu.cfs_quota_us" (-1: no bound) and
// "cpu.cfs_period_us". Text that is not a quota gives 0.
int FromCfs(std::string_view quota, std::string_view period);

}  // namespace ZOTProcessors
