// How a headless run's frames are written, decided once from the options:
// how many frames are held at once and how many writer threads encode them,
// or none of either (each frame streamed as it is read back, on the render
// thread) for a frame larger than the whole budget. The write sink makes it
// when it is made, says the writers it plans as the threads it adds (the
// driver's hook fits the run to them), and hands it to its FrameWriter,
// which may take less of it when that is all that can be had.
#pragma once

#include <cstddef>

struct Options;

struct WritePlan {
  int width = 0;
  int height = 0;
  int workers = 1;  // writer threads; none when streamed
  int buffers = 1;  // frames held at once; none when streamed
  std::size_t pathCapacity = 0;
};

// The frames read back and waiting to be written are held to this much
// memory (stated in the README); the driver's own drawing buffer comes on
// top.
inline constexpr std::size_t kWriteBufferBudget = std::size_t{512} << 20;

// The plan for these options, with room for paths of pathCapacity bytes.
WritePlan PlanWriting(const Options& options, std::size_t pathCapacity = 0);
