/*
 * Counts frames until one lands a second or more after the interval began, then turns that count
 * and the processor time used into text, and moves count, start time and processor reading on
 * together so intervals never overlap.
 */
#include "engine/overlay/FpsMeter.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {
// Held to what fits the lines: a rate or a load beyond these shows as these.
constexpr double kMaxRate = 9999.9;
constexpr double kMaxLoad = 9999.0;
}  // namespace

FpsMeter::FpsMeter(Clock::time_point start, CpuTime cpu) : _since(start), _cpuSince(cpu) {
  std::strcpy(_text, "FPS: -\nCPU: -");
}

bool FpsMeter::frameDone(Clock::time_point now, CpuTime cpu) {
  ++_frames;
  const std::chrono::duration<double> elapsed = now - _since;
  if (elapsed.count() < 1.0) return false;
  const std::chrono::duration<double> used = cpu - _cpuSince;
  // Dividing by the real elapsed time keeps late frames honest: 30 frames in 1.2 s using 0.3 s of
  // processor time give 25.0 and 25%.
  format(static_cast<double>(_frames) / elapsed.count(), 100.0 * used.count() / elapsed.count());
  _frames = 0;
  _since = now;
  _cpuSince = cpu;
  return true;
}

void FpsMeter::restart(Clock::time_point now, CpuTime cpu) {
  _frames = 0;
  _since = now;
  _cpuSince = cpu;
}

void FpsMeter::format(double framesPerSecond, double cpuPercent) {
  // At the cap, "FPS: 9999.9" is 11 characters, within kColumns.
  const double rate = std::clamp(framesPerSecond, 0.0, kMaxRate);
  const double load = std::clamp(cpuPercent, 0.0, kMaxLoad);
  // Past 100% (several threads busy) the tenths say nothing worth the room.
  (void)std::snprintf(_text, sizeof _text,
                      load < 100.0 ? "FPS: %.1f\nCPU: %.1f%%" : "FPS: %.1f\nCPU: %.0f%%", rate,
                      load);
}

FpsMeter::CpuTime ProcessCpuTime() {
  timespec now{};
  // A zero here can make the next difference negative, which format clamps to 0.
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now) != 0) return FpsMeter::CpuTime{0};
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}
