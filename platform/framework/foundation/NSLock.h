// The foundation's plain lock: a non-recursive mutual-exclusion lock. The
// module's GL surface takes it around update and reshape; locking it twice on
// one thread deadlocks.
#pragma once

#include <mutex>

class NSLock {
 public:
  NSLock() = default;
  NSLock(const NSLock&) = delete;
  NSLock& operator=(const NSLock&) = delete;
  ~NSLock() = default;

  void lock();
  void unlock();

 private:
  std::mutex _mutex;
};
