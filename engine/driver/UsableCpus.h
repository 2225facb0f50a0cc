// How many CPUs this process can use: those of its affinity mask, and no more
// than a cgroup's CPU quota gives it time for (cgroup v2 cpu.max, v1
// cpu.cfs_quota_us over cpu.cfs_period_us; the least of every level from its
// own group up to the hierarchy's root, rounded up to whole CPUs).
#pragma once

// The CPUs in this process's affinity mask, at least 1.
int CpusInMask();

// The mask's CPUs, fewer under a quota that allows less time than that; at
// least 1.
int UsableCpus();
