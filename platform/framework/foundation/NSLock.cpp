/*
 * Forwards to std::mutex, so only the thread holding the lock may unlock it.
 */
#include "platform/framework/foundation/NSLock.h"

void NSLock::lock() { _mutex.lock(); }

void NSLock::unlock() { _mutex.unlock(); }
