// Polling a count the program under test moves (its presents, its commits)
// until it stops moving.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

// count() once it has not changed for quiet, looked at every `every`; -1 if
// it still changes after limit.
inline long long CountOnceQuiet(const std::function<long long()>& count,
                                std::chrono::milliseconds quiet, std::chrono::milliseconds limit,
                                std::chrono::milliseconds every) {
  using Clock = std::chrono::steady_clock;
  long long last = count();
  auto since = Clock::now();
  for (const auto end = since + limit; Clock::now() < end; std::this_thread::sleep_for(every)) {
    if (const long long now = count(); now != last) {
      last = now;
      since = Clock::now();
    } else if (Clock::now() - since >= quiet) {
      return last;
    }
  }
  return -1;
}
