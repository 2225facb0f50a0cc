#include "engine/driver/UsableCpus.h"

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace {

// Whether the comma-separated list holds item.
bool Lists(const std::string& list, const std::string& item) {
  return ("," + list + ",").find("," + item + ",") != std::string::npos;
}

struct Mount {
  std::string root;   // the folder of the hierarchy mounted there
  std::string point;  // where
};

// Where the cgroup v2 hierarchy, or v1's with the cpu controller, is mounted.
std::optional<Mount> CgroupMount(bool v2) {
  std::ifstream mounts("/proc/self/mountinfo");
  for (std::string line; std::getline(mounts, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point, field, type, source, options;
    fields >> id >> parent >> device >> root >> point;
    while (fields >> field && field != "-") {
    }
    fields >> type >> source >> options;
    if (v2 ? type == "cgroup2" : type == "cgroup" && Lists(options, "cpu"))
      return Mount{root, point};
  }
  return std::nullopt;
}

// The CPUs' worth of one group's quota, rounded up; 0 without one.
long long GroupsCpus(const std::string& group, bool v2) {
  long long quota = -1;
  long long period = 0;
  if (v2) {
    std::string most;  // "max" for none
    std::ifstream(group + "/cpu.max") >> most >> period;
    quota = most.empty() || most == "max" ? -1 : std::atoll(most.c_str());
  } else {
    std::ifstream(group + "/cpu.cfs_quota_us") >> quota;
    std::ifstream(group + "/cpu.cfs_period_us") >> period;
  }
  return quota > 0 && period > 0 ? (quota + period - 1) / period : 0;
}

// The least quota over this process's groups and the groups above them, in
// whole CPUs; 0 without one.
long long QuotaCpus() {
  long long least = 0;
  std::ifstream groups("/proc/self/cgroup");
  for (std::string line; std::getline(groups, line);) {
    // hierarchy:controllers:path, with no controllers for v2.
    const std::size_t first = line.find(':');
    const std::size_t second = line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const bool v2 = controllers.empty();
    if (!v2 && !Lists(controllers, "cpu")) continue;
    const std::optional<Mount> mount = CgroupMount(v2);
    if (!mount) continue;
    std::string path = line.substr(second + 1);
    if (mount->root != "/" && path.starts_with(mount->root)) path.erase(0, mount->root.size());
    for (std::string group = mount->point + path;; group.erase(group.rfind('/'))) {
      const long long cpus = GroupsCpus(group, v2);
      if (cpus > 0 && (least == 0 || cpus < least)) least = cpus;
      if (group.size() <= mount->point.size()) break;
    }
  }
  return least;
}

}  // namespace

int CpusInMask() {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  return sched_getaffinity(0, sizeof mask, &mask) == 0 ? std::max(CPU_COUNT(&mask), 1) : 1;
}

int UsableCpus() {
  const int mask = CpusInMask();
  const long long quota = QuotaCpus();
  return quota > 0 ? static_cast<int>(std::min<long long>(mask, quota)) : mask;
}
