/*
 * Folds each presented frame into running totals, so memory stays fixed however long the run, and
 * derives the averages only when the summary is printed. A resume just marks the next presented
 * frame, whose gap is then booked as hidden time.
 */
#include "engine/run/FrameStats.h"

#include <algorithm>

#include "engine/process/Report.h"

namespace {

double Milliseconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

void FrameStats::presented(Clock::time_point began, Clock::time_point now,
                           Clock::duration interval) {
  _drawing += now - began;
  _paced = interval > Clock::duration::zero();
  // The first frame has no predecessor, so it adds no interval, and a resume flagged before it is
  // dropped without counting a gap.
  if (_frames++ == 0) {
    _first = now;
  } else if (_resumed) {
    _hidden += now - _last;
    ++_gaps;
  } else {
    _longest = std::max(_longest, now - _last);
    _late += interval > Clock::duration::zero() && now - _last > 2 * interval ? 1 : 0;
  }
  _last = now;
  _resumed = false;
}

void FrameStats::print(std::FILE* out) const {
  // Presents at 0, 10, 20, 520 and 530 ms, resumed before the fourth: span 530 - 500 = 30 ms,
  // intervals 5 - 1 - 1 = 3, mean 10 ms.
  const Clock::duration span = _last - _first - _hidden;
  const long long intervals = _frames - 1 - _gaps;
  const double mean = intervals > 0 ? Milliseconds(span) / static_cast<double>(intervals) : 0.0;
  const double first = _frames > 0 ? Milliseconds(_first - _start) : 0.0;
  const double drawing = _frames > 0 ? Milliseconds(_drawing) / static_cast<double>(_frames) : 0.0;
  // Unpaced (--delay 0) there is no interval to be late against.
  char late[48] = "";
  if (_paced) std::snprintf(late, sizeof late, "%lld over two intervals, ", _late);
  ReportTo(out,
           "%lld frame%s in %.2f s, mean interval %.2f ms, longest %.2f ms, "
           "%sdrawing %.2f ms, first frame %.0f ms after start",
           _frames, _frames == 1 ? "" : "s", Milliseconds(span) / 1000.0, mean,
           Milliseconds(_longest), late, drawing, first);
}
