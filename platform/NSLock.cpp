/*
 * Each call passes straight through to the lock's own _mutex.
 */
#include "platform/NSLock.h"

NSLock::~NSLock() = default;

void NSLock::lock() { _mutex.lock(); }

void NSLock::unlock() { _mutex.unlock(); }
