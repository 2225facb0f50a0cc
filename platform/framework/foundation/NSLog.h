// The system log: NSLog formats one printf-style message and writes it to
// syslog(3) under the ident "brisalto", and to standard error with a line end.
// Used for the rare diagnostic that belongs in the system log.
#pragma once

void NSLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
