// What the dynamic loader takes on trust from a shared object's headers,
// checked before it maps the object: a cut or hand-edited module otherwise
// ends the process inside dlopen (SIGBUS, SIGSEGV, an assertion) or gets a
// misleading word ("No such file or directory" for another machine's).
#pragma once

#include "platform/framework/foundation/Result.h"

// Whether the regular file open on fd is a shared object of this machine
// that the loader can map as its headers describe: every table and loaded
// segment's bytes within the file, each segment no larger in the file than
// in memory, the segments in ascending order without overlap, and the
// dynamic section inside what they load. The error is the reason in a few
// words ("not an ELF object", "truncated: N bytes of the M its headers
// describe"). The caller loads what it checked, through the same descriptor.
Result<void> CheckModule(int fd);
