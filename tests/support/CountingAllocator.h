// Counts every heap allocation the process makes while armed: the file that
// defines this replaces malloc and its kin for the whole program (Mesa and
// the loaded bundle too) and forwards to glibc's own. Allocation tests link
// it into their executable; the engine's test preloads it into the program.
#pragma once

namespace counting {

// Counting starts from zero when armed and stops when disarmed. Arm also
// notes where the GL driver's libraries lie, as loaded by then.
void Arm();
void Disarm();
// Allocations (malloc, calloc, realloc, the aligned kinds; operator new goes
// through malloc) made while armed, on any thread.
long Allocations();
// Of those, the ones the GL driver made for itself: walking the call stack
// outwards from malloc past the C and C++ runtimes and other shared helper
// libraries, the first frame is in the driver (Mesa, its GL dispatch or
// LLVM) and not in this program, the bundle or the platform library. Any
// allocation not shown to be the driver's is counted as this code's own.
long DriverAllocations();
inline long OwnAllocations() { return Allocations() - DriverAllocations(); }
// Writes the call stacks of the first few own allocations to fd.
void WriteFirstStacks(int fd);
// Writes "allocations <all> driver <driver's> own <own>" and those stacks.
void WriteReport(int fd);

}  // namespace counting
