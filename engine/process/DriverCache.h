// The GL driver's shader cache. Mesa keeps it in $XDG_CACHE_HOME (else in
// the home of the user the process runs as, from the password file) and
// follows whatever link it finds there. Root run with another user's
// environment (sudo -E) would write into that user's folder, and through a
// link of theirs anywhere: so, as root, the cache is turned off unless the
// folder is one only root can change. Values the user set are left alone.
#pragma once

// Before any GL library starts; only for runs that draw.
void KeepDriverCacheOutOfOthersFolders();
