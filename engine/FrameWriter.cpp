/*
 * Encodes frames to PNG on worker threads that share a fixed set of buffers. A slot's index goes
 * from the free stack through acquire() to the caller, through submit() into the ring, then to a
 * worker and back to the stack. The mutex guards the indices, counters and first failure, while a
 * slot's image and path belong to whoever holds its index, so encoding runs unlocked.
 */
#include "engine/FrameWriter.h"

#include <algorithm>

#include "engine/PngWriter.h"
#include "engine/Signals.h"

namespace {
constexpr int kZlibLevel = 1;

// The screen shows the frame opaque whatever alpha the drawable kept.
void MakeOpaque(RgbaImage& image) {
  for (std::size_t i = 3; i < image.pixels.size(); i += 4) {
    image.pixels[i] = 0xFF;
  }
}
}  // namespace

FrameWriter::FrameWriter(int width, int height, int workers, int buffers, std::size_t pathCapacity)
    : _slots(static_cast<std::size_t>(std::max(buffers, 1))) {
  const auto bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  for (std::size_t i = 0; i < _slots.size(); ++i) {
    _slots[i].image.width = width;
    _slots[i].image.height = height;
    _slots[i].image.pixels.resize(bytes);
    _slots[i].path.reserve(pathCapacity);
    _free.push_back(static_cast<int>(i));
  }
  // As long as callers submit each acquired slot once, a ring with one place per slot cannot
  // overflow. With 3 slots, head 2 and 2 queued, the next index lands at (2 + 2) % 3 = 1.
  _queue.resize(_slots.size());
  // The workers never take SIGTERM or SIGINT: those wake the render loop.
  const StopSignalsBlocked blocked;
  for (int i = 0; i < std::max(workers, 1); ++i) {
    _threads.emplace_back([this] { work(); });
  }
}

FrameWriter::~FrameWriter() { (void)finish(); }

FrameWriter::Slot* FrameWriter::acquire() {
  std::unique_lock lock(_mutex);
  _freed.wait(lock, [this] { return !_free.empty() || _failure.has_value(); });
  if (_failure) {
    return nullptr;
  }
  const int index = _free.back();
  _free.pop_back();
  return &_slots[static_cast<std::size_t>(index)];
}

void FrameWriter::submit(Slot* slot) {
  {
    const std::lock_guard lock(_mutex);
    const auto index = static_cast<int>(slot - _slots.data());
    _queue[(_queueHead + _queued) % _queue.size()] = index;
    ++_queued;
  }
  _work.notify_one();
}

void FrameWriter::work() {
  PngScratch scratch;  // this thread's, so that writing a frame allocates nothing
  std::unique_lock lock(_mutex);
  for (;;) {
    _work.wait(lock, [this] { return _queued > 0 || _stopping; });
    // Stopping alone does not end a worker: it leaves only when the ring is empty, so frames
    // queued before finish() are still written.
    if (_queued == 0) {
      return;
    }
    Slot& slot = _slots[static_cast<std::size_t>(_queue[_queueHead])];
    _queueHead = (_queueHead + 1) % _queue.size();
    --_queued;
    lock.unlock();
    writeOne(slot, scratch);
    lock.lock();
    _free.push_back(static_cast<int>(&slot - _slots.data()));
    _freed.notify_all();
  }
}

void FrameWriter::writeOne(Slot& slot, PngScratch& scratch) {
  const auto start = std::chrono::steady_clock::now();
  MakeOpaque(slot.image);
  Result<void> written = WritePng(slot.image, slot.path, kZlibLevel, scratch);
  const auto end = std::chrono::steady_clock::now();
  const std::lock_guard lock(_mutex);
  _writeTime += end - start;
  if (written) {
    if (_written++ == 0) {
      _firstWritten = end;
    }
  } else if (!_failure) {
    // Only the first failure is kept; a caller waiting in acquire() sees it once work() signals
    // _freed.
    _failure = written.error();
  }
}

Result<void> FrameWriter::finish() {
  {
    const std::lock_guard lock(_mutex);
    _stopping = true;
  }
  _work.notify_all();
  for (std::thread& thread : _threads) {
    if (thread.joinable()) {
      thread.join();
    }
  }
  const std::lock_guard lock(_mutex);
  if (_failure) return *_failure;
  return {};
}

bool FrameWriter::failed() const {
  const std::lock_guard lock(_mutex);
  return _failure.has_value();
}

std::chrono::steady_clock::time_point FrameWriter::firstWritten() const {
  const std::lock_guard lock(_mutex);
  return _firstWritten;
}

int FrameWriter::written() const {
  const std::lock_guard lock(_mutex);
  return _written;
}

std::chrono::duration<double> FrameWriter::writeTime() const {
  const std::lock_guard lock(_mutex);
  return _writeTime;
}

int DefaultWriterThreads() {
  const unsigned cores = std::thread::hardware_concurrency();
  // The division gives 0 for 2 cores, or for an unknown count reported as 0, and the clamp raises
  // it to 1; 8 cores give 2, and 12 or more give 4.
  return static_cast<int>(std::clamp(cores / 3, 1u, 4u));
}
