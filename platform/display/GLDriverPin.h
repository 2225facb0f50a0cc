// Keeps Mesa's driver loaded for the life of the process. Mesa unloads it
// when the last display goes (eglTerminate, XCloseDisplay) and loads it again
// for the next; pinned, the next display is cheap and the driver's
// process-long allocations stay mapped and reachable, so leak checkers do not
// take them for leaks of ours. The display backends call it once the driver
// is loaded.
#pragma once

void PinLoadedGLDrivers();
