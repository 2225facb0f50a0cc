// The real program started into hostile conditions: a bundle whose files are
// not what they should be or lie outside it, outputs that cannot be written
// or have awkward names, resource limits. Each run ends on its own with its
// exit code and one line (never a signal, never a hang), and leaves only
// whole frames behind it.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/engine/FaultChecks.h"
#include "tests/platform/framework/PictureFiles.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/Subprocess.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// One run: the program's arguments and how it starts, made by a case.
struct Scene {
  fs::path dir;
  fs::path bundle;    // a copy of the built bundle, for the case to break
  fs::path frames{};  // where the frames go (a directory, or FILE.png)
  std::vector<std::string> args{};
  ChildSetup setup{};
  std::vector<std::string> wrapper{};  // runs the program, when not empty
  bool framesHidden = false;  // in a mount of the wrapper's, which lists what is left there

  fs::path code() const { return bundle / "Contents/Linux/Brisalto.so"; }
  fs::path picture() const { return bundle / "Contents/Resources/Brisalto.tiff"; }
  int width() const {
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
      if (args[i] == "--size") return std::stoi(args[i + 1]);
    }
    return 0;
  }
  void set(const std::string& option, const std::string& value) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
      if (args[i] == option) args[i + 1] = value;
    }
  }
};

void MakeFifo(const fs::path& path) {
  fs::remove(path);
  ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
}

// A listening Unix socket at path; the descriptor stays open for the test.
void MakeSocket(const fs::path& path) {
  fs::remove(path);
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.string().copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
}

// Moves file out of the bundle and leaves a link to it in its place.
void LinkOutside(const fs::path& file, const fs::path& elsewhere) {
  fs::create_directories(elsewhere);
  const fs::path moved = elsewhere / file.filename();
  fs::rename(file, moved);
  fs::create_symlink(moved, file);
}

// The program in a mount namespace of its own whose frame folder is a
// file system of bytes bytes, which it fills; what is left there besides
// frames is listed after it ends.
void OnSmallFileSystem(Scene& s, int bytes) {
  fs::create_directories(s.frames);
  s.framesHidden = true;
  s.wrapper = {
      "/usr/bin/unshare",
      "--user",
      "--map-root-user",
      "--mount",
      "/bin/sh",
      "-c",
      "mount -t tmpfs -o size=" + std::to_string(bytes) +
          " none \"$0\" && "
          "\"$@\"; code=$?; ls -A \"$0\" | grep -v '^frame-[0-9]*[.]png$' | sed 's/^/left: /' >&2; "
          "exit $code",
      s.frames.string()};
}

// As user 0 of a user namespace of its own, the driver would keep its
// shader cache in that user's home, which is root's: one in the scratch
// folder instead.
std::string InNamespaceCache(const fs::path& dir) {
  return "XDG_CACHE_HOME=" + (dir / "cache").string();
}

struct StartFault {
  const char* name;
  std::function<void(Scene&)> prepare;
  int code;
  const char* says;  // the one line holds this
};

const StartFault kStartFaults[] = {
    // The bundle.
    {"CodeIsAFifo", [](Scene& s) { MakeFifo(s.code()); }, 1, "Brisalto.so': not a regular file"},
    {"CodeIsASocket", [](Scene& s) { MakeSocket(s.code()); }, 1,
     "Brisalto.so': not a regular file"},
    {"CodeIsADirectory",
     [](Scene& s) {
       fs::remove(s.code());
       fs::create_directory(s.code());
     },
     1, "Brisalto.so': not a regular file"},
    {"DescriptionIsAFifo", [](Scene& s) { MakeFifo(s.bundle / "Contents/Info"); }, 1,
     "Info': not a regular file"},
    {"DescriptionOfAHundredMegabytes",
     [](Scene& s) { fs::resize_file(s.bundle / "Contents/Info", 100 << 20); }, 1,
     "Info': bundle description larger than"},
    {"CodeLinksOutsideTheBundle", [](Scene& s) { LinkOutside(s.code(), s.dir / "elsewhere"); }, 1,
     "Brisalto.so': it lies outside the bundle"},
    {"CodeFolderLinksOutsideTheBundle",
     [](Scene& s) { LinkOutside(s.bundle / "Contents/Linux", s.dir / "elsewhere"); }, 1,
     "Brisalto.so': it lies outside the bundle"},
    {"CodeLinksWithinTheBundle",
     [](Scene& s) {
       fs::rename(s.code(), s.bundle / "Contents/Linux/Brisalto-1.so");
       fs::create_symlink("Brisalto-1.so", s.code());
     },
     0, "wrote 3 frames"},
    // The module finds its picture in the folder named *.saver around it.
    {"BundleFolderNotNamedSaver",
     [](Scene& s) {
       const fs::path renamed = s.dir / "Test.bundle";
       fs::rename(s.bundle, renamed);
       s.bundle = renamed;
       s.set("--bundle", renamed);
     },
     1, "Test.bundle': not a bundle: its folder's name does not end in .saver"},
    {"BundleLinkNamedSaverToAFolderNotSo",
     [](Scene& s) {
       const fs::path renamed = s.dir / "Test";
       fs::rename(s.bundle, renamed);
       fs::create_directory_symlink(renamed, s.bundle);
     },
     1, "Test.saver': not a bundle: its folder's name does not end in .saver"},
    {"BundleLinkedUnderAnotherSaverName",
     [](Scene& s) {
       const fs::path link = s.dir / "Other.saver";
       fs::create_directory_symlink(s.bundle, link);
       s.set("--bundle", link);
     },
     0, "wrote 3 frames"},
    {"PictureLinksOutsideTheBundle",
     [](Scene& s) { LinkOutside(s.picture(), s.dir / "elsewhere"); }, 0, "wrote 3 frames"},
    // The output.
    {"OutputFileIsADirectory",
     [](Scene& s) {
       s.frames = s.dir / "frames.png";
       fs::create_directory(s.frames);
       s.set("--output", s.frames);
       s.set("--frames", "100000");  // found before rendering, or the run would not end
       std::erase(s.args, "--fast");
     },
     1, "frames.png': is a directory"},
    {"OutputFileNameOfMaximalLength",
     [](Scene& s) {
       s.frames = s.dir / (std::string(251, 'n') + ".png");
       s.set("--output", s.frames);
     },
     0, "wrote frame 3 (64x48) to"},
    {"NewlineInTheOutputPath",
     [](Scene& s) {
       s.frames = s.dir / "two\nlines";
       s.set("--output", s.frames);
     },
     0, "two\\x0alines/'"},
    {"OlderFramesBeyondTheLast",
     [](Scene& s) {
       fs::create_directories(s.frames);
       for (const char* name : {"frame-0002.png", "frame-0004.png", "frame-0012.png"}) {
         ASSERT_TRUE(WritePicture(s.frames / name, {.format = "png", .width = 64, .height = 48}));
       }
     },
     0, "older frames from frame-0004.png to frame-0012.png remain"},
    // Limits.
    {"FileSizeLimit",
     [](Scene& s) {
       s.set("--size", "640x480");
       s.setup.limits.push_back({RLIMIT_FSIZE, 100000});
     },
     1, "frame-0001.png': File too large"},
    {"DiskFull",
     [](Scene& s) {
       s.set("--size", "640x480");
       s.set("--frames", "30");
       OnSmallFileSystem(s, 1 << 20);
     },
     1, "': No space left on device"},
    // Where unnamed files cannot be linked into place (here: no /proc), each
    // frame starts under a short stand-in name, renamed over its own.
    {"NoUnnamedFiles",
     [](Scene& s) {
#ifdef BRISALTO_SANITIZED
       GTEST_SKIP() << "the sanitizers' runtime cannot do without /proc";
#endif
       // Without /proc the loader cannot tell the program's own place ($ORIGIN),
       // where its search list finds the platform library.
       s.setup.env.push_back("LD_LIBRARY_PATH=" + fs::path(BRISALTO_BUNDLE).parent_path().string());
       s.wrapper = {"/usr/bin/unshare",
                    "--user",
                    "--map-root-user",
                    "--mount",
                    "/bin/sh",
                    "-c",
                    "mount -t tmpfs none /proc && exec \"$@\"",
                    "sh"};
     },
     0, "wrote 3 frames"},
    {"DescriptorLimit",
     [](Scene& s) {
       s.setup.limits.push_back({RLIMIT_NOFILE, 8});
     },
     1, "too few file descriptors"},
};

void PrintTo(const StartFault& fault, std::ostream* os) { *os << fault.name; }

class StartFaultTest : public testing::TestWithParam<StartFault> {
 protected:
  ScratchDir _scratch;
};

TEST_P(StartFaultTest, EndsWithItsCodeAndOneLine) {
  const StartFault& fault = GetParam();
  Scene s{.dir = _scratch.path(), .bundle = _scratch.path() / "Test.saver"};
  fs::copy(BRISALTO_BUNDLE, s.bundle, fs::copy_options::recursive);
  s.frames = s.dir / "frames";
  s.args = {BRISALTO_EXE, "--headless", "--fast", "--frames", "3",     "--size",
            "64x48",      "--bundle",   s.bundle, "--output", s.frames};
  s.setup.env = {InNamespaceCache(s.dir)};
  fault.prepare(s);
  if (IsSkipped()) return;
  std::vector<std::string> command = s.wrapper;
  command.insert(command.end(), s.args.begin(), s.args.end());
  Subprocess child(command, _scratch.file("log.txt"), s.setup);
  ASSERT_TRUE(child.started());
  const int code = child.wait(60s);
  ASSERT_NE(code, -1) << "still running after a minute: " << child.output();
  std::string output = child.output();
  if (s.framesHidden) {
    EXPECT_EQ(output.find("left: "), std::string::npos) << "left behind: " << output;
    output = output.substr(0, output.find("left: "));
  }
  EXPECT_EQ(code, fault.code) << "128 + n is signal n: " << output;
  EXPECT_EQ(Lines(output), 1) << output;
  EXPECT_TRUE(output.starts_with("brisalto: ")) << output;
  EXPECT_NE(output.find(fault.says), std::string::npos) << output;
  if (fs::is_directory(s.frames) && s.frames.extension() != ".png" && !s.framesHidden) {
    ExpectOnlyWholeFrames(s.frames, s.width());
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, StartFaultTest, testing::ValuesIn(kStartFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// Frames of a gigabyte (16384 x 16384) are written as they are read back:
// the run holds the driver's drawing buffer, not a copy of it besides.
TEST(Memory, FramesOfAGigabyteStayWithinTheStatedBound) {
  const ScratchDir scratch;
  Subprocess child({BRISALTO_EXE, "--headless", "--fast", "--frames", "2", "--size", "16384x16384",
                    "--bundle", BRISALTO_BUNDLE, "--output", scratch.file("frames")},
                   scratch.file("log.txt"));
  ASSERT_TRUE(child.started());
  ASSERT_EQ(child.wait(120s), 0) << child.output();
  const long peak = child.maxResidentKiB();
  std::printf("peak resident memory for two 16384x16384 frames: %ld MiB\n", peak >> 10);
  // The drawing buffer (1 GiB), the frames in flight (512 MiB at most) and the program.
  EXPECT_LT(peak, (1024 + 512 + 256) << 10) << child.output();
}

// A resource limit at every level from too little to enough: whatever runs
// short (a thread of the driver's or a writer, the driver's memory, a frame
// buffer) the run ends on its own, written or with one line and exit 1.
// Under a limit the picture may not load: its own message goes first then,
// and the cloth goes on.
struct LimitSweep {
  const char* name;
  int resource;
  std::vector<rlim_t> levels;
  const char* size;
};

constexpr rlim_t kMiB = 1 << 20;

const LimitSweep kSweeps[] = {
    {"Threads", RLIMIT_NPROC, {1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 16, 24, 32, 48}, "64x48"},
    {"ThreadsForALargeFrame", RLIMIT_NPROC, {1, 3, 5, 8, 12, 16, 24, 32, 48}, "4096x4096"},
#ifndef BRISALTO_SANITIZED  // the sanitizers reserve terabytes of address space up front
    {"AddressSpace",
     RLIMIT_AS,
     {100 * kMiB, 300 * kMiB, 400 * kMiB, 500 * kMiB, 600 * kMiB, 800 * kMiB, 1000 * kMiB,
      1500 * kMiB, 2000 * kMiB},
     "1280x720"},
    {"AddressSpaceForALargeFrame",
     RLIMIT_AS,
     // Closer around 900 MiB, where the frame buffers could leave too little
     // for the driver's first draw (the band moves with the CPUs' count).
     {300 * kMiB, 500 * kMiB, 700 * kMiB, 800 * kMiB, 850 * kMiB, 900 * kMiB, 920 * kMiB,
      950 * kMiB, 1000 * kMiB, 1100 * kMiB, 1500 * kMiB, 2000 * kMiB, 3000 * kMiB},
     "4096x4096"},
#endif
};

void PrintTo(const LimitSweep& sweep, std::ostream* os) { *os << sweep.name; }

class LimitSweepTest : public testing::TestWithParam<LimitSweep> {
 protected:
  ScratchDir _scratch;
};

TEST_P(LimitSweepTest, EveryLevelEndsWrittenOrWithOneLine) {
  const LimitSweep& sweep = GetParam();
  for (const rlim_t level : sweep.levels) {
    SCOPED_TRACE("limit " + std::to_string(level));
    const fs::path frames = _scratch.path() / ("frames-" + std::to_string(level));
    ChildSetup setup{.env = {InNamespaceCache(_scratch.path())},
                     .limits = {{sweep.resource, level}},
                     .ownUserNamespace = sweep.resource == RLIMIT_NPROC};
#ifdef BRISALTO_SANITIZED
    // The leak checker needs a thread of its own at exit, which the limit may deny.
    const char* asan = std::getenv("ASAN_OPTIONS");
    setup.env.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                        ":detect_leaks=0");
#endif
    Subprocess child({BRISALTO_EXE, "--headless", "--frames", "3", "--size", sweep.size, "--bundle",
                      BRISALTO_BUNDLE, "--output", frames.string()},
                     _scratch.file("log.txt"), setup);
    ASSERT_TRUE(child.started());
    const int code = child.wait(60s);
    std::string output = child.output();
    while (output.starts_with("can't ")) output.erase(0, output.find('\n') + 1);
    EXPECT_TRUE(code == 0 || code == 1) << "128 + n is signal n: " << code << ": " << output;
    EXPECT_EQ(Lines(output), 1) << output;
    EXPECT_TRUE(output.starts_with("brisalto: ")) << output;
    EXPECT_EQ(code == 0, output.find("wrote 3 frames") != std::string::npos) << output;
    EXPECT_EQ(output.find("std::"), std::string::npos)
        << "what ran out, not an exception: " << output;
    ExpectOnlyWholeFrames(frames, std::stoi(sweep.size));
    std::printf("%s at %llu: %s", sweep.name, static_cast<unsigned long long>(level),
                output.c_str());
  }
}

INSTANTIATE_TEST_SUITE_P(Limits, LimitSweepTest, testing::ValuesIn(kSweeps),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
