// Runs a program of the build (the engine, the frame tool) as a child process
// for a test: environment without a display (DISPLAY, XSCREENSAVER_WINDOW,
// and a Wayland session's WAYLAND_DISPLAY, WAYLAND_SOCKET, XDG_RUNTIME_DIR)
// unless given, stdout and stderr into a file, optional working directory,
// resource limits; wait with a time limit, signals.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// How the child starts besides its arguments.
struct ChildSetup {
  std::vector<std::string> env{};  // added to the test's own, less DISPLAY
  std::string cwd{};
  // setrlimit(resource, {value, value}) just before the program starts.
  std::vector<std::pair<int, rlim_t>> limits{};
  // A user namespace of its own, in which the child is an ordinary user: so
  // that RLIMIT_NPROC counts its own threads only, and binds when the test
  // runs as root too (root maps itself to nobody there, and keeps its own
  // files within reach as a second user of the namespace).
  bool ownUserNamespace = false;
  // Starts with descriptors 0, 1 and 2 closed; output() is then empty.
  bool standardStreamsClosed = false;
  // When above 0, runs on only the first that many CPUs of the test's own
  // affinity mask (all of them when it has fewer).
  int cpus = 0;
  // When set, a cgroup folder the child joins (its cgroup.procs) first.
  std::string cgroup{};
  // Signals the child starts with blocked, as a parent's mask hands them down.
  std::vector<int> blockedSignals{};
};

class Subprocess {
 public:
  Subprocess(const std::vector<std::string>& argv, const std::string& outputFile,
             const std::vector<std::string>& extraEnv = {}, const std::string& cwd = {})
      : Subprocess(argv, outputFile, ChildSetup{.env = extraEnv, .cwd = cwd}) {}

  Subprocess(const std::vector<std::string>& argv, const std::string& outputFile,
             const ChildSetup& setup)
      : _outputFile(outputFile) {
    std::vector<std::string> env = setup.env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (!IsDisplayVariable(entry)) env.push_back(entry);
    }
    std::vector<char*> args = Pointers(argv);
    std::vector<char*> envp = Pointers(env);
    // Forked rather than spawned so the child can ask to die with the test:
    // a test that ends without unwinding must not leave a program running.
    const pid_t parent = getpid();
    int ready[2] = {-1, -1};
    int go[2] = {-1, -1};
    if (setup.ownUserNamespace && (pipe2(ready, O_CLOEXEC) != 0 || pipe2(go, O_CLOEXEC) != 0)) {
      return;
    }
    _pid = fork();
    if (_pid == 0) {
      if (setup.ownUserNamespace) EnterOwnUserNamespace(ready[1], go[0]);
      RunChild(args, envp, outputFile, setup, parent);
    }
    if (setup.ownUserNamespace) {
      char byte = 0;
      if (_pid > 0 && read(ready[0], &byte, 1) == 1) MapUsers(_pid);
      [[maybe_unused]] const auto sent = write(go[1], &byte, 1);
      for (const int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
    }
  }
  Subprocess(const Subprocess&) = delete;
  Subprocess& operator=(const Subprocess&) = delete;
  ~Subprocess() {
    if (_pid > 0 && !_done) {
      kill(_pid, SIGKILL);
      waitpid(_pid, nullptr, 0);
    }
  }

  // Only async-signal-safe calls between fork and exec.
  [[noreturn]] static void RunChild(const std::vector<char*>& args, const std::vector<char*>& envp,
                                    const std::string& outputFile, const ChildSetup& setup,
                                    pid_t parent) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    const int out = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(127);
    close(out);
    if (!setup.cwd.empty() && chdir(setup.cwd.c_str()) != 0) _exit(127);
    if (setup.cpus > 0 && !KeepFirstCpus(setup.cpus)) _exit(127);
    if (!setup.cgroup.empty() && !JoinGroup(setup.cgroup)) _exit(127);
    for (const auto& [resource, value] : setup.limits) {
      const rlimit limit{value, value};
      if (setrlimit(resource, &limit) != 0) _exit(127);
    }
    if (!setup.blockedSignals.empty()) {
      sigset_t blocked;
      sigemptyset(&blocked);
      for (const int signal : setup.blockedSignals) sigaddset(&blocked, signal);
      if (sigprocmask(SIG_BLOCK, &blocked, nullptr) != 0) _exit(127);
    }
    if (setup.standardStreamsClosed) {
      for (const int fd : {0, 1, 2}) close(fd);
    }
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }

  // The test's own session must not choose the child's display.
  static bool IsDisplayVariable(const std::string& entry) {
    for (const char* name : {"DISPLAY=", "XSCREENSAVER_WINDOW=", "WAYLAND_DISPLAY=",
                             "WAYLAND_SOCKET=", "XDG_RUNTIME_DIR="}) {
      if (entry.starts_with(name)) return true;
    }
    return false;
  }

  [[nodiscard]] bool started() const { return _pid > 0; }
  [[nodiscard]] pid_t pid() const { return _pid; }
  void signal(int number) const { kill(_pid, number); }

  // The exit code (128 + signal when killed), or -1 if it is still running
  // after limit.
  int wait(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!_done) {
      int status = 0;
      rusage usage{};
      if (wait4(_pid, &status, WNOHANG, &usage) == _pid) {
        _maxResidentKiB = usage.ru_maxrss;
        _done = true;
        _code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      } else if (std::chrono::steady_clock::now() > end) {
        return -1;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    return _code;
  }

  // The child's peak resident memory, once it has ended.
  [[nodiscard]] long maxResidentKiB() const { return _maxResidentKiB; }

  [[nodiscard]] std::string output() const {
    std::ifstream in(_outputFile);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  // In the child: its mask cut to the first count CPUs.
  static bool KeepFirstCpus(int count) {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (sched_getaffinity(0, sizeof mask, &mask) != 0) return false;
    for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (!CPU_ISSET(cpu, &mask)) continue;
      if (kept < count) {
        ++kept;
      } else {
        CPU_CLR(cpu, &mask);
      }
    }
    return sched_setaffinity(0, sizeof mask, &mask) == 0;
  }

  // In the child: joins the cgroup in folder (writing 0 moves the writer).
  static bool JoinGroup(const std::string& folder) {
    static constexpr char kProcs[] = "/cgroup.procs";
    char path[512];
    if (folder.size() + sizeof kProcs > sizeof path) return false;
    std::memcpy(path, folder.data(), folder.size());
    std::memcpy(path + folder.size(), kProcs, sizeof kProcs);
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool joined = write(fd, "0", 1) == 1;
    close(fd);
    return joined;
  }

  // In the child: a new user namespace, entered once the parent has mapped
  // its users; then the child becomes the namespace's user 0.
  static void EnterOwnUserNamespace(int ready, int go) {
    char byte = 1;
    if (unshare(CLONE_NEWUSER) != 0 || write(ready, &byte, 1) != 1 || read(go, &byte, 1) != 1) {
      _exit(126);
    }
    if (setresgid(0, 0, 0) != 0 || setresuid(0, 0, 0) != 0) _exit(126);
  }

  // In the parent: user 0 of the namespace is this user, or nobody when this
  // is root; root itself is the namespace's user 1, so its files stay in reach.
  static void MapUsers(pid_t child) {
    const std::string proc = "/proc/" + std::to_string(child);
    const bool root = geteuid() == 0;
    const std::string users =
        root ? "0 65534 1\n1 0 1\n" : "0 " + std::to_string(geteuid()) + " 1\n";
    const std::string groups =
        root ? "0 65534 1\n1 0 1\n" : "0 " + std::to_string(getegid()) + " 1\n";
    std::ofstream(proc + "/uid_map") << users;
    std::ofstream(proc + "/setgroups") << "deny";
    std::ofstream(proc + "/gid_map") << groups;
  }

  static std::vector<char*> Pointers(const std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (const std::string& s : strings) {
      pointers.push_back(const_cast<char*>(s.c_str()));
    }
    pointers.push_back(nullptr);
    return pointers;
  }

  std::string _outputFile;
  pid_t _pid = -1;
  bool _done = false;
  int _code = -1;
  long _maxResidentKiB = 0;
};
