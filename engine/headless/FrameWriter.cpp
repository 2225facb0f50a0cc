#include "engine/headless/FrameWriter.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <new>
#include <system_error>

#include "engine/png/PngWriter.h"
#include "engine/process/ResourceLimits.h"
#include "engine/process/Signals.h"
#include "platform/framework/views/GLBackend.h"

namespace {

using Clock = std::chrono::steady_clock;

// A streamed frame is read back in bands of about this size.
constexpr std::size_t kBandBytes = std::size_t{16} << 20;

double Mebibytes(std::size_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

Error OutOfMemory(const WritePlan& plan) {
  const std::size_t stride = static_cast<std::size_t>(plan.width) * 4;
  char what[160];
  std::snprintf(what, sizeof what,
                "out of memory for the frames to be written: not even one band of %.1f MiB",
                Mebibytes(std::min(stride * static_cast<std::size_t>(plan.height), kBandBytes)));
  return Error(what);
}

// Every frame is written through this encoder (the format's suffix is
// kFrameSuffix); its outcome as the writer keeps it: written, given up, or
// why not.
Result<bool> WriteFrame(PngRows& rows, const std::string& path, PngScratch& scratch) {
  const Result<PngWrite> write = WritePngRows(rows, path, kFrameZlibLevel, scratch);
  if (!write) return write.error();
  return *write == PngWrite::kWritten;
}

}  // namespace

// A buffered frame's rows, given up after the stop's grace or once an
// earlier frame was; it takes its name only after the frames before it.
class FrameWriter::SlotRows final : public PngRows {
 public:
  SlotRows(FrameWriter& writer, const Slot& slot) : _writer(writer), _slot(slot) {}
  [[nodiscard]] int width() const override { return _slot.image.width; }
  [[nodiscard]] int height() const override { return _slot.image.height; }
  Result<const std::uint8_t*> row(int y) override { return ImageRow(_slot.image, y); }
  [[nodiscard]] bool bgra() const override {
    return _slot.image.layout == PixelLayout::kBgraBottomFirst;
  }
  bool abandon() override { return StopGraceOver(_slot.handedOver) || _writer._broken.load(); }
  bool mayPublish() override { return _writer.waitTurn(_slot.sequence); }

 private:
  FrameWriter& _writer;
  const Slot& _slot;
};

// A streamed frame's rows, read from the surface a band at a time.
class FrameWriter::BandRows final : public PngRows {
 public:
  BandRows(GLSurface& surface, RgbaImage& band, std::chrono::duration<double>& readTime)
      : _surface(surface), _band(band), _readTime(readTime) {}
  [[nodiscard]] int width() const override { return _surface.pixelWidth(); }
  [[nodiscard]] int height() const override { return _surface.pixelHeight(); }
  Result<const std::uint8_t*> row(int y) override {
    if (y >= _top + _band.height || y < _top) {
      const int rows =
          std::min(static_cast<int>(_band.pixels.capacity() / 4 / width()), height() - y);
      const auto start = Clock::now();
      if (Result<void> read = _surface.readRows(y, rows, _band); !read) {
        return read.error().within("cannot read the frame back");
      }
      _readTime += Clock::now() - start;
      _top = y;
    }
    return _band.pixels.data() + static_cast<std::size_t>(y - _top) * width() * 4;
  }
  bool abandon() override { return StopGraceOver(_began); }

 private:
  GLSurface& _surface;
  RgbaImage& _band;
  std::chrono::duration<double>& _readTime;
  Clock::time_point _began = Clock::now();
  int _top = 0;
};

namespace {
// Fewer buffers (and writers) when memory is short, down to none.
WritePlan Smaller(WritePlan plan) {
  plan.buffers /= 2;
  plan.workers = std::min(plan.workers, plan.buffers);
  return plan;
}

WritePlan Streamed(WritePlan plan) {
  plan.workers = 0;
  plan.buffers = 0;
  return plan;
}

// Under an address-space limit, the room the frame buffers leave for what
// comes after them: the writers' stacks, and the driver's first draw, when
// it compiles its shaders (it does not survive running out there). Kept
// as address space only, while the buffers are taken.
constexpr std::size_t kLaterRoom = std::size_t{192} << 20;

class RoomKept {
 public:
  RoomKept() {
    if (!AddressSpaceLimited()) return;
    void* at =
        mmap(nullptr, kLaterRoom, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    _at = at != MAP_FAILED ? at : nullptr;
    _short = _at == nullptr;
  }
  RoomKept(const RoomKept&) = delete;
  RoomKept& operator=(const RoomKept&) = delete;
  ~RoomKept() { (void)giveUp(); }
  // Gives the room up; false when none was kept.
  bool giveUp() {
    if (_at == nullptr) return false;
    munmap(_at, kLaterRoom);
    _at = nullptr;
    return true;
  }
  // Whether not even the room could be had: no buffers can be spared.
  [[nodiscard]] bool tooShort() const { return _short; }

 private:
  void* _at = nullptr;
  bool _short = false;
};
}  // namespace

// The plan's buffers, or fewer when memory is short (down to none).
Result<std::unique_ptr<FrameWriter>> FrameWriter::allocated(const WritePlan& asked) {
  RoomKept room;
  const WritePlan wanted = room.tooShort() ? Streamed(asked) : asked;
  for (WritePlan plan = wanted;; plan = Smaller(plan)) {
    try {
      std::unique_ptr<FrameWriter> writer(new FrameWriter(plan));
      writer->allocate();
      return writer;
    } catch (const std::bad_alloc&) {
      // Not even a band beside the room: streamed without it, as where the
      // room cannot be had at all, so that more memory never refuses what
      // less allows.
      if (plan.buffers == 0 && !room.giveUp()) return OutOfMemory(wanted);
    }
  }
}

Result<std::unique_ptr<FrameWriter>> FrameWriter::start(const WritePlan& wanted) {
  Result<std::unique_ptr<FrameWriter>> writer = allocated(wanted);
  if (!writer) return writer;
  // The workers never take the stop signals: those wake the render loop.
  const StopSignalsBlocked blocked;
  FrameWriter& self = **writer;
  for (int i = 0; i < self._plan.workers; ++i) {
    try {
      PngScratch& scratch = *self._scratch[static_cast<std::size_t>(i)];
      self._threads.emplace_back([&self, &scratch] { self.work(scratch); });
    } catch (const std::system_error&) {
      // Fewer writers do. With none, the render thread writes each frame as
      // it reads it back, as it does frames too big to hold; the buffers go
      // first, to leave it their room.
      if (i > 0) break;
      writer->reset();
      return allocated(Streamed(wanted));
    }
  }
  return writer;
}

FrameWriter::FrameWriter(const WritePlan& plan) : _plan(plan) {}

void FrameWriter::allocate() {
  const auto stride = static_cast<std::size_t>(_plan.width) * 4;
  _slots.resize(static_cast<std::size_t>(std::max(_plan.buffers, 0)));
  for (std::size_t i = 0; i < _slots.size(); ++i) {
    _slots[i].image.width = _plan.width;
    _slots[i].image.height = _plan.height;
    _slots[i].image.pixels.resize(stride * static_cast<std::size_t>(_plan.height));
    _slots[i].path.reserve(_plan.pathCapacity);
    _free.push_back(static_cast<int>(i));
  }
  _queue.resize(_slots.size());
  for (int i = 0; i < std::max(_plan.workers, 1); ++i) {
    _scratch.push_back(std::make_unique<PngScratch>());
  }
  if (streams()) {
    const std::size_t rows = std::clamp<std::size_t>(kBandBytes / std::max<std::size_t>(stride, 1),
                                                     1, static_cast<std::size_t>(_plan.height));
    _band.pixels.reserve(stride * rows);
  }
}

FrameWriter::~FrameWriter() { (void)finish(); }

FrameWriter::Slot* FrameWriter::acquire() {
  std::unique_lock lock(_mutex);
  // The grace running out is no event: it is looked at now and then.
  const auto asked = Clock::now();
  while (_free.empty() && !_failure && !StopGraceOver(asked)) {
    _freed.wait_for(lock, std::chrono::milliseconds(50));
  }
  if (_failure || _free.empty()) {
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
    slot->sequence = _submitted++;
    slot->handedOver = Clock::now();
    _queue[(_queueHead + _queued) % _queue.size()] = index;
    ++_queued;
  }
  _work.notify_one();
}

Result<void> FrameWriter::stream(GLSurface& surface, const std::string& path,
                                 std::chrono::duration<double>& readTime) {
  const auto start = Clock::now();
  BandRows rows(surface, _band, readTime);
  const Result<bool> written = WriteFrame(rows, path, *_scratch.front());
  const long sequence = _submitted++;
  ended(sequence, Clock::now() - start, written);
  if (!written) return written.error();
  return {};
}

void FrameWriter::work(PngScratch& scratch) {
  std::unique_lock lock(_mutex);
  for (;;) {
    _work.wait(lock, [this] { return _queued > 0 || _stopping; });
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
  const auto start = Clock::now();
  Result<bool> written = false;
  if (!StopGraceOver(slot.handedOver) && !_broken.load()) {
    try {
      SlotRows rows(*this, slot);
      written = WriteFrame(rows, slot.path, scratch);
    } catch (const std::bad_alloc&) {
      written = Error("out of memory writing frames");
    } catch (const std::exception& e) {
      written = Error(e.what());
    }
  }
  ended(slot.sequence, Clock::now() - start, written);
}

bool FrameWriter::waitTurn(long sequence) {
  std::unique_lock lock(_mutex);
  _turn.wait(lock, [this, sequence] { return _nextToEnd == sequence; });
  return !_broken.load();
}

void FrameWriter::ended(long sequence, std::chrono::duration<double> took,
                        const Result<bool>& written) {
  (void)waitTurn(sequence);
  const std::lock_guard lock(_mutex);
  _writeTime += took;
  if (written && *written) {
    if (_written++ == 0) {
      _firstWritten = Clock::now();
    }
  } else {
    _broken = true;
    if (written) {
      ++_abandoned;
    } else if (!_failure) {
      _failure = written.error();
    }
  }
  ++_nextToEnd;
  _turn.notify_all();
  _freed.notify_all();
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

int FrameWriter::abandoned() const {
  const std::lock_guard lock(_mutex);
  return _abandoned;
}

std::chrono::duration<double> FrameWriter::writeTime() const {
  const std::lock_guard lock(_mutex);
  return _writeTime;
}
