// What the on-screen frame rate says: frames a second and the process's CPU
// load (all its threads, the software rasteriser's among them) over the last
// second or so, as two short lines. The frame loop feeds it every frame with
// --fps; FpsOverlay draws its text. Allocates nothing.
#pragma once

#include <chrono>

class FpsMeter {
 public:
  using Clock = std::chrono::steady_clock;
  using CpuTime = std::chrono::nanoseconds;

  // The widest text the meter makes, in characters per line, and its lines.
  static constexpr int kColumns = 12;
  static constexpr int kLines = 2;

  // Measuring starts at start, when the process had used cpu.
  FpsMeter(Clock::time_point start, CpuTime cpu);

  // A frame was done at now, when the process had used cpu. Once a second
  // has passed since the last reading the text shows the new one; true then.
  bool frameDone(Clock::time_point now, CpuTime cpu);
  // Frames start again at now after a time of none (the window hidden): the
  // next reading counts from here, so that time is not in the rate or the
  // load. The text keeps the last reading until then.
  void restart(Clock::time_point now, CpuTime cpu);
  // "FPS: 29.9\nCPU: 12.5%"; dashes until the first second has passed.
  [[nodiscard]] const char* text() const { return _text; }

 private:
  void format(double framesPerSecond, double cpuPercent);

  Clock::time_point _since;
  CpuTime _cpuSince;
  long long _frames = 0;
  char _text[2 * (kColumns + 1)];
};

// The processor time the whole process has used so far.
FpsMeter::CpuTime ProcessCpuTime();
