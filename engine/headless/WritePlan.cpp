#include "engine/headless/WritePlan.h"

#include <algorithm>

#include "engine/driver/UsableCpus.h"
#include "engine/options/Options.h"

namespace {

// A third of the usable CPUs, one to four: the render thread and the
// driver's threads keep the rest.
int DefaultWriterThreads() { return std::clamp(UsableCpus() / 3, 1, 4); }

}  // namespace

WritePlan PlanWriting(const Options& options, std::size_t pathCapacity) {
  const auto bytes =
      static_cast<std::size_t>(options.width) * static_cast<std::size_t>(options.height) * 4;
  const int affordable = static_cast<int>(
      std::min<std::size_t>(kWriteBufferBudget / std::max<std::size_t>(bytes, 1), 64));
  // Only the last frame is kept from a run to one file: one buffer, one writer.
  const int buffers = std::min(options.outputIsFile ? 1 : DefaultWriterThreads() + 2, affordable);
  const int workers = std::min(options.outputIsFile ? 1 : DefaultWriterThreads(), buffers);
  return {.width = options.width,
          .height = options.height,
          .workers = workers,
          .buffers = buffers,
          .pathCapacity = pathCapacity};
}
