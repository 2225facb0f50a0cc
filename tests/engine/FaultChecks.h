// What the fault tests of the real program check after a run: its one line,
// the frame files it left (each whole, no temporary file beside them), and
// waiting for something the running program does.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

inline int Lines(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// What the process's descriptors point at (the link targets in /proc).
inline std::vector<std::filesystem::path> OpenFiles(int pid) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& fd : std::filesystem::directory_iterator(fds, ec)) {
    files.push_back(std::filesystem::read_symlink(fd.path(), ec));
  }
  return files;
}

inline bool HasOpen(int pid, const std::filesystem::path& file) {
  const auto files = OpenFiles(pid);
  return std::find(files.begin(), files.end(), file) != files.end();
}

inline int WidthOf(const std::filesystem::path& file) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
  const int width = pixbuf != nullptr ? gdk_pixbuf_get_width(pixbuf) : 0;
  if (pixbuf != nullptr) g_object_unref(pixbuf);
  return width;
}

// Every entry is a frame file that decodes whole: nothing half-written, no
// temporary file.
inline void ExpectOnlyWholeFrames(const std::filesystem::path& dir, int width) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename();
    EXPECT_TRUE(name.starts_with("frame-") && name.ends_with(".png")) << name;
    EXPECT_EQ(WidthOf(entry.path()), width) << name;
  }
}
