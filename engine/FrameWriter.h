// Writes headless frames to PNG files on a few worker threads of the engine,
// so the render loop only draws and reads back. Frame buffers are made once
// up front and reused: acquire() waits while every buffer is being written.
// The headless runner owns one for the length of a render.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/display/RgbaImage.h"
#include "platform/foundation/Result.h"

class PngScratch;

class FrameWriter {
 public:
  struct Slot {
    RgbaImage image;
    std::string path;  // where submit() writes image; capacity kept from the start
  };

  // workers threads and buffers frame buffers of width x height (at least one each).
  FrameWriter(int width, int height, int workers, int buffers, std::size_t pathCapacity);
  FrameWriter(const FrameWriter&) = delete;
  FrameWriter& operator=(const FrameWriter&) = delete;
  ~FrameWriter();  // finish()

  // A free buffer to read a frame into; null once a write has failed.
  Slot* acquire();
  // Queues the slot's image to be written to its path.
  void submit(Slot* slot);
  // Waits for every queued write and stops the workers; the first write
  // that failed, if one did.
  Result<void> finish();

  [[nodiscard]] bool failed() const;
  [[nodiscard]] int written() const;
  // Summed over the workers: the time spent encoding and writing.
  [[nodiscard]] std::chrono::duration<double> writeTime() const;
  [[nodiscard]] int workers() const { return static_cast<int>(_threads.size()); }
  // When the first file was complete; the epoch while none is.
  [[nodiscard]] std::chrono::steady_clock::time_point firstWritten() const;

 private:
  void work();
  void writeOne(Slot& slot, PngScratch& scratch);

  std::vector<Slot> _slots;
  // Fixed-capacity stacks and ring of slot indices: no allocation per frame.
  std::vector<int> _free;
  std::vector<int> _queue;
  std::size_t _queueHead = 0;
  std::size_t _queued = 0;
  bool _stopping = false;
  std::optional<Error> _failure;
  int _written = 0;
  std::chrono::duration<double> _writeTime{0};
  std::chrono::steady_clock::time_point _firstWritten{};
  mutable std::mutex _mutex;
  std::condition_variable _freed;
  std::condition_variable _work;
  std::vector<std::thread> _threads;
};

// A pool size that keeps writing off the render's critical path without
// crowding the renderer's own threads.
int DefaultWriterThreads();
