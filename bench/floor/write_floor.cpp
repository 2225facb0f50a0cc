// The floor of a headless --fast frame: what brisalto does to a frame with
// none of the drawing. One frame is put on the engine's own headless
// surface (HeadlessBackend) once; then each frame it is read back the way
// the headless runner reads it into one of writers + 2 buffers, and encoded
// and written by the project's PNG writer on that many writer threads, to
// DIR/frame-NNNN.png through the same unnamed-then-named files.
// bench/bench-fast.sh runs it beside brisalto --fast.
// Usage: write_floor WxH FRAMES WRITERS DIR [PICTURE.png]
// PICTURE (a frame brisalto wrote, of that size) is what is read back;
// without it the cleared surface is.
#include <GL/gl.h>
#include <png.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/png/PngWriter.h"
#include "platform/display/RgbaImage.h"
#include "platform/display/headless/HeadlessBackend.h"
#include "platform/framework/views/GLBackend.h"

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

struct Job {
  RgbaImage image;
  std::string path;
};

// Buffers go round between the reading thread and the writers.
class Pipeline {
 public:
  Pipeline(int width, int height, int writers) {
    _jobs.resize(static_cast<std::size_t>(writers) + 2);
    for (Job& job : _jobs) {
      job.image.pixels.resize(static_cast<std::size_t>(width) * height * 4);
      job.path.reserve(4096);
      _free.push_back(&job);
    }
    for (int i = 0; i < writers; ++i) _threads.emplace_back([this] { work(); });
  }
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;
  ~Pipeline() { finish(); }

  Job& acquire() {
    std::unique_lock lock(_mutex);
    _freed.wait(lock, [this] { return !_free.empty(); });
    Job* job = _free.front();
    _free.pop_front();
    return *job;
  }

  void submit(Job& job) {
    {
      const std::lock_guard lock(_mutex);
      _queue.push_back(&job);
    }
    _queued.notify_one();
  }

  // Waits for every write; false if one failed.
  bool finish() {
    {
      const std::lock_guard lock(_mutex);
      _stopping = true;
    }
    _queued.notify_all();
    for (std::thread& thread : _threads) {
      if (thread.joinable()) thread.join();
    }
    return !_failed;
  }

  [[nodiscard]] Seconds writeTime() const { return _writeTime; }

 private:
  void work() {
    PngScratch scratch;
    std::unique_lock lock(_mutex);
    for (;;) {
      _queued.wait(lock, [this] { return !_queue.empty() || _stopping; });
      if (_queue.empty()) return;
      Job* job = _queue.front();
      _queue.pop_front();
      lock.unlock();
      const auto start = Clock::now();
      const Result<void> written = WritePng(job->image, job->path, kFrameZlibLevel, scratch);
      const Seconds took = Clock::now() - start;
      if (!written) std::fprintf(stderr, "write_floor: %s\n", written.error().message().c_str());
      lock.lock();
      _writeTime += took;
      _failed = _failed || !written;
      _free.push_back(job);
      _freed.notify_one();
    }
  }

  std::vector<Job> _jobs;
  std::deque<Job*> _free;
  std::deque<Job*> _queue;
  bool _stopping = false;
  bool _failed = false;
  Seconds _writeTime{0};
  std::mutex _mutex;
  std::condition_variable _freed;
  std::condition_variable _queued;
  std::vector<std::thread> _threads;
};

// Draws the picture over the whole surface, once.
bool ShowPicture(const char* file, int width, int height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, file) == 0) return false;
  image.format = PNG_FORMAT_RGBA;
  if (static_cast<int>(image.width) != width || static_cast<int>(image.height) != height) {
    png_image_free(&image);
    return false;
  }
  std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
  const auto stride = static_cast<png_int_32>(-PNG_IMAGE_ROW_STRIDE(image));  // bottom row first
  if (png_image_finish_read(&image, nullptr, pixels.data(), stride, nullptr) == 0) return false;
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glRasterPos2f(-1.0f, -1.0f);
  glDrawPixels(width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  glFinish();
  return glGetError() == GL_NO_ERROR;
}

int Usage() {
  std::fprintf(stderr, "usage: write_floor WxH FRAMES WRITERS DIR [PICTURE.png]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int width = 0;
  int height = 0;
  char x = 0;
  if (argc < 5 || argc > 6 || std::sscanf(argv[1], "%d%c%d", &width, &x, &height) != 3 ||
      x != 'x' || width < 1 || height < 1) {
    return Usage();
  }
  const int frames = std::atoi(argv[2]);
  const int writers = std::atoi(argv[3]);
  const std::string directory = argv[4];
  if (frames < 1 || writers < 1) return Usage();
  HeadlessBackend display;
  Result<std::unique_ptr<GLSurface>> made = display.createSurface();
  if (!made || !(*made)->makeCurrent()) {
    std::fprintf(stderr, "write_floor: no OpenGL context: %s\n",
                 made ? "cannot make it current" : made.error().message().c_str());
    return 1;
  }
  GLSurface& surface = **made;
  surface.resize(width, height);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  if (argc == 6 && !ShowPicture(argv[5], width, height)) {
    std::fprintf(stderr, "write_floor: cannot show %s at %dx%d\n", argv[5], width, height);
    return 1;
  }
  Pipeline pipeline(width, height, writers);
  Seconds readTime{0};
  const auto start = Clock::now();
  for (int frame = 1; frame <= frames; ++frame) {
    Job& job = pipeline.acquire();
    const auto read = Clock::now();
    if (Result<void> got = surface.readAsHeld(job.image); !got) {
      std::fprintf(stderr, "write_floor: %s\n", got.error().message().c_str());
      return 1;
    }
    readTime += Clock::now() - read;
    char name[32];
    std::snprintf(name, sizeof name, "/frame-%04d.png", frame);
    job.path.assign(directory).append(name);
    pipeline.submit(job);
  }
  const bool wrote = pipeline.finish();
  const Seconds elapsed = Clock::now() - start;
  std::printf(
      "write_floor: %d frames %dx%d in %.2f s, %.1f frames/s; per frame: read back %.1f ms, "
      "write %.1f ms on %d threads\n",
      frames, width, height, elapsed.count(), frames / elapsed.count(),
      readTime.count() * 1000 / frames, pipeline.writeTime().count() * 1000 / frames, writers);
  return wrote ? 0 : 1;
}
