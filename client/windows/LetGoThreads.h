// Threads a window stops without waiting for them (a listing or a quota question replaced by a
// newer one, or whose window closed; an update fetch): the program waits a short while for them at
// its end, so that its exit-time cleanup (sockets, settings, log) does not run under one still at
// work, and none is on its way out as the process ends.
#pragma once

#include <windows.h>

namespace letgo {

// A handle of the caller's own on `thread` (SYNCHRONIZE), to keep after a thread object that
// deletes itself is gone; null when none could be had.
HANDLE WaitHandleOf(HANDLE thread);
// Takes over `thread`, a handle with SYNCHRONIZE access; closed once the thread is seen ended.
void Keep(HANDLE thread);
// Waits up to `ms` for every thread kept; true when none runs any more.
bool WaitAll(DWORD ms);

}  // namespace letgo
