/*
 * Replaces the C allocation functions and, while armed, counts their calls and decides from the
 * call stack whether the GL driver or this code made each one. Arm records in gRanges where the
 * code of the loaded objects lies; the allocation functions then run Count, which looks up return
 * addresses there, before glibc does the work. Arm therefore comes after the libraries to be told
 * apart are loaded, and totals read before Disarm may still move.
 */
#include "tests/support/CountingAllocator.h"

#include <execinfo.h>
#include <link.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

// glibc's allocator under its own names.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* pointer);
}

namespace {

constexpr int kStacks = 4;
constexpr int kDepth = 32;
// Linked into the program, these two frames lie in its own code, and looking at them would make
// every allocation Own. Count is kept from being inlined so that the number holds.
constexpr int kSkipped = 2;  // Count and the allocation function that called it
constexpr int kMaxRanges = 128;

enum class Owner : std::uint8_t { Neither, Own, Driver };

struct Range {
  std::uintptr_t start;
  std::uintptr_t end;
  Owner owner;
};

struct Stack {
  void* frames[kDepth];
  int depth;
  std::size_t size;
};

// Plain data only: valid before any constructor runs and after every destructor.
std::atomic<bool> gArmed{false};
std::atomic<long> gCount{0};
std::atomic<long> gDriver{0};
std::atomic<long> gOwnStacks{0};
Stack gStacks[kStacks];
Range gRanges[kMaxRanges];
int gRangeCount = 0;
thread_local bool tInside = false;  // a stack being taken must not count itself

// Own parts are tried first, so a bundle at /x/dri/Brisalto.so is Own although its path holds a
// driver part too.
Owner OwnerOfObject(const char* name) {
  static const char* const kOwn[] = {"Brisalto.so", "libbrisalto-platform"};
  static const char* const kDriver[] = {"/dri/",   "libGL",  "libEGL",     "libOpenGL",  "libglapi",
                                        "libLLVM", "libgbm", "libgallium", "libvulkan_", "libdrm"};
  if (name == nullptr || name[0] == '\0') {
    return Owner::Own;  // the program itself
  }
  for (const char* part : kOwn) {
    if (std::strstr(name, part) != nullptr) return Owner::Own;
  }
  for (const char* part : kDriver) {
    if (std::strstr(name, part) != nullptr) return Owner::Driver;
  }
  return Owner::Neither;
}

// Keeps only executable segments, since return addresses point into code. Once the table is full,
// further segments are dropped and addresses in them come out as Neither. Returning 0 lets the
// iteration go on.
int NoteObject(dl_phdr_info* info, std::size_t, void*) {
  const Owner owner = OwnerOfObject(info->dlpi_name);
  for (int i = 0; i < info->dlpi_phnum && gRangeCount < kMaxRanges; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (owner != Owner::Neither && segment.p_type == PT_LOAD && (segment.p_flags & PF_X) != 0) {
      const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
      gRanges[gRangeCount++] = {start, start + segment.p_memsz, owner};
    }
  }
  return 0;
}

Owner OwnerOf(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  for (int i = 0; i < gRangeCount; ++i) {
    if (at >= gRanges[i].start && at < gRanges[i].end) return gRanges[i].owner;
  }
  return Owner::Neither;
}

// The first frame with a known owner decides: after the skipped two, operator new in the C++
// runtime is Neither, so a libgallium frame next gives true, whatever called it. A stack with no
// known owner gives false and counts as own.
bool MadeByDriver(void* const* frames, int depth) {
  for (int i = kSkipped; i < depth; ++i) {
    const Owner owner = OwnerOf(frames[i]);
    if (owner != Owner::Neither) return owner == Owner::Driver;
  }
  return false;
}

__attribute__((noinline)) void Count(std::size_t size) {
  if (!gArmed.load(std::memory_order_relaxed) || tInside) {
    return;
  }
  // Set before backtrace, which may allocate: that nested call returns at the check above,
  // uncounted but still served.
  tInside = true;
  Stack stack{};
  stack.depth = backtrace(stack.frames, kDepth);
  stack.size = size;
  gCount.fetch_add(1, std::memory_order_relaxed);
  if (MadeByDriver(stack.frames, stack.depth)) {
    gDriver.fetch_add(1, std::memory_order_relaxed);
  } else if (const long index = gOwnStacks.fetch_add(1); index < kStacks) {
    // fetch_add gives each thread a different index, so no two write one slot; from the fifth on,
    // own allocations are counted without their stacks.
    gStacks[index] = stack;
  }
  tInside = false;
}

}  // namespace

extern "C" {
void* malloc(std::size_t size) {
  Count(size);
  return __libc_malloc(size);
}
void* calloc(std::size_t nmemb, std::size_t size) {
  Count(nmemb * size);
  return __libc_calloc(nmemb, size);
}
void* realloc(void* ptr, std::size_t size) {
  Count(size);
  return __libc_realloc(ptr, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
  Count(size);
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
  Count(size);
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** memptr, std::size_t alignment, std::size_t size) {
  // The second test finds powers of two: 24 & 23 is 16 and is refused, 64 & 63 is 0 and passes.
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) {
    return 22;  // EINVAL
  }
  Count(size);
  void* pointer = __libc_memalign(alignment, size);
  if (pointer == nullptr) {
    return 12;  // ENOMEM
  }
  *memptr = pointer;
  return 0;
}
void free(void* ptr) { __libc_free(ptr); }
}

namespace counting {

void Arm() {
  void* warm[2];
  backtrace(warm, 2);  // loads the unwinder now, not inside a counted call
  gRangeCount = 0;
  // The table is filled before gArmed is set, because Count reads it without a lock.
  dl_iterate_phdr(NoteObject, nullptr);
  gCount.store(0);
  gDriver.store(0);
  gOwnStacks.store(0);
  gArmed.store(true);
}

void Disarm() { gArmed.store(false); }

long Allocations() { return gCount.load(); }

long DriverAllocations() { return gDriver.load(); }

void WriteFirstStacks(int fd) {
  const long count = gOwnStacks.load();
  for (long i = 0; i < count && i < kStacks; ++i) {
    char line[64];
    const int n =
        std::snprintf(line, sizeof line, "allocation %ld, %zu bytes:\n", i + 1, gStacks[i].size);
    (void)!write(fd, line, static_cast<std::size_t>(n));
    // Writes straight to fd and, unlike backtrace_symbols, does not call malloc.
    backtrace_symbols_fd(gStacks[i].frames, gStacks[i].depth, fd);
  }
}

void WriteReport(int fd) {
  char line[160];
  const int n = std::snprintf(line, sizeof line, "allocations %ld driver %ld own %ld\n",
                              Allocations(), DriverAllocations(), OwnAllocations());
  (void)!write(fd, line, static_cast<std::size_t>(n));
  WriteFirstStacks(fd);
}

}  // namespace counting
