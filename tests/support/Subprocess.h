// Runs a program of the build (the engine, the frame tool) as a child process
// for a test: environment without a display (DISPLAY, XSCREENSAVER_WINDOW,
// and a Wayland session's WAYLAND_DISPLAY, WAYLAND_SOCKET, XDG_RUNTIME_DIR)
// unless given, stdout and stderr into a file, optional working directory;
// wait with a time limit, signals.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

class Subprocess {
 public:
  Subprocess(const std::vector<std::string>& argv, const std::string& outputFile,
             const std::vector<std::string>& extraEnv = {}, const std::string& cwd = {})
      : _outputFile(outputFile) {
    std::vector<std::string> env = extraEnv;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (!IsDisplayVariable(entry)) env.push_back(entry);
    }
    std::vector<char*> args = Pointers(argv);
    std::vector<char*> envp = Pointers(env);
    // Forked rather than spawned so the child can ask to die with the test:
    // a test that ends without unwinding must not leave a program running.
    const pid_t parent = getpid();
    _pid = fork();
    if (_pid == 0) {
      RunChild(args, envp, outputFile, cwd, parent);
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
                                    const std::string& outputFile, const std::string& cwd,
                                    pid_t parent) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    const int out = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(127);
    close(out);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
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
      if (waitpid(_pid, &status, WNOHANG) == _pid) {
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

  [[nodiscard]] std::string output() const {
    std::ifstream in(_outputFile);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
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
};
