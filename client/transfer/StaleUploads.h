// Uploads the server is to forget (a cancelled row's, or one a retry replaces) whose delete could
// not go out: kept in the local store under their user until it does, and sent at that user's
// next login, before anything of theirs is announced or reloaded.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>

#include "framework/CString.h"

namespace staleuploads {

// How long a login's delete may wait for a connect or its send: the login goes on after it.
const UINT kLoginTimeOutMs = 2000;

// One delete (253) to the control server at `host` on a connection of its own; true once written
// whole on an accepted one.
bool Send(const CString& host, uint64_t userId, uint64_t fileId, UINT timeOutMs,
          const std::function<bool()>& stop = nullptr);

// In the store of this process's database (none while no database is named).
bool Keep(uint64_t userId, uint64_t fileId);
void Forget(uint64_t userId, uint64_t fileId);

// Keeps the id, then asks on a thread of its own, as patiently as a row's run asks; the id leaves
// the store once the delete went out. The caller goes on at once; the program's end waits a
// short while for the thread.
void DeleteLater(uint64_t userId, uint64_t fileId);
// The program ends: the threads of DeleteLater give up within moments, their ids stay kept.
void StopAsking();

// At a login: the user's kept deletes, in the order kept. The first that cannot go out ends the
// sending, the rest stay kept; the number that went out.
size_t SendKept(uint64_t userId);

}  // namespace staleuploads
