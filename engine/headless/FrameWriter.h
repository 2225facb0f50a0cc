// Writes headless frames to PNG files. Frames that fit the memory budget go
// through a few buffers to writer threads of the engine, so the render loop
// only draws and reads back; a frame too big to hold twice is written on the
// render thread as it is read back, a band at a time. Buffers, threads and
// scratch are made once, up front, and reused. After a stop, writes already
// begun get the stop's grace to finish; what is not whole by then is given
// up, and frames take their names in order, so the files written are always
// the first n. The write sink owns one for the length of a render.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/headless/WritePlan.h"
#include "platform/display/RgbaImage.h"
#include "platform/framework/foundation/Result.h"

class GLSurface;
class PngScratch;

class FrameWriter {
 public:
  struct Slot {
    RgbaImage image;
    std::string path;  // where submit() writes image; capacity kept from the start
    long sequence = 0;
    std::chrono::steady_clock::time_point handedOver{};
  };

  // What the plan needs, or less of it when that is what can be had: fewer
  // buffers and writers, down to none (streamed, like frames too big to
  // hold) when not one thread can be started. An error naming what could
  // not be had when not even that (the memory for one band).
  static Result<std::unique_ptr<FrameWriter>> start(const WritePlan& wanted);
  FrameWriter(const FrameWriter&) = delete;
  FrameWriter& operator=(const FrameWriter&) = delete;
  ~FrameWriter();  // finish()

  [[nodiscard]] bool streams() const { return _slots.empty(); }
  // Buffered: a free buffer to read a frame into (waits for one); null once
  // a write has failed or the stop's grace is over.
  Slot* acquire();
  // Buffered: queues the slot's image to be written to its path.
  void submit(Slot* slot);
  // Streamed: reads the frame now on surface a band at a time and writes it
  // to path; the time spent reading is added to readTime. The error when the
  // frame cannot be read or written (a frame given up after a stop is none).
  Result<void> stream(GLSurface& surface, const std::string& path,
                      std::chrono::duration<double>& readTime);
  // Waits for every queued write and stops the workers; the first write
  // that failed, if one did.
  Result<void> finish();

  [[nodiscard]] bool failed() const;
  [[nodiscard]] int written() const;
  // Frames drawn and handed over but given up after a stop.
  [[nodiscard]] int abandoned() const;
  // Summed over the workers: the time spent encoding and writing.
  [[nodiscard]] std::chrono::duration<double> writeTime() const;
  [[nodiscard]] int workers() const { return static_cast<int>(_threads.size()); }
  // When the first file was complete; the epoch while none is.
  [[nodiscard]] std::chrono::steady_clock::time_point firstWritten() const;

 private:
  class SlotRows;
  class BandRows;

  explicit FrameWriter(const WritePlan& plan);
  static Result<std::unique_ptr<FrameWriter>> allocated(const WritePlan& asked);
  void allocate();
  void work(PngScratch& scratch);
  void writeOne(Slot& slot, PngScratch& scratch);
  // Blocks until every frame before sequence has ended; false if one of them
  // was not written (so this one must not take its name either).
  bool waitTurn(long sequence);
  void ended(long sequence, std::chrono::duration<double> took, const Result<bool>& written);

  WritePlan _plan;
  std::vector<Slot> _slots;
  std::vector<std::unique_ptr<PngScratch>> _scratch;  // one per worker, or the render thread's
  RgbaImage _band;                                    // streamed: one band of rows
  // Fixed-capacity stacks and ring of slot indices: no allocation per frame.
  std::vector<int> _free;
  std::vector<int> _queue;
  std::size_t _queueHead = 0;
  std::size_t _queued = 0;
  long _submitted = 0;
  long _nextToEnd = 0;               // frames end (take their names, or not) in order
  std::atomic<bool> _broken{false};  // a frame was given up or failed: later ones follow
  bool _stopping = false;
  std::optional<Error> _failure;
  int _written = 0;
  int _abandoned = 0;
  std::chrono::duration<double> _writeTime{0};
  std::chrono::steady_clock::time_point _firstWritten{};
  mutable std::mutex _mutex;
  std::condition_variable _freed;
  std::condition_variable _work;
  std::condition_variable _turn;
  std::vector<std::thread> _threads;
};
