/*
 * Keeps one process-wide list of thread handles under a single mutex: Keep adds a handle after
 * closing those of threads already ended, and WaitAll waits on each in turn within one shared time
 * budget, then reports whether every kept thread has ended. The lock is held for the whole wait,
 * so a Keep from another thread blocks until WaitAll returns.
 */
#include "client/windows/LetGoThreads.h"

#include <mutex>
#include <vector>

namespace letgo {

namespace {

struct Kept {
    std::mutex lock;
    std::vector<HANDLE> threads;
};

// Never destroyed: the exit-time cleanup runs after the last wait.
Kept& Threads() {
    static Kept* s_kept = new Kept;
    return *s_kept;
}

// Closes the handles of the threads that ended; the caller holds the lock.
void DropEnded(std::vector<HANDLE>& threads) {
    for (size_t i = 0; i < threads.size();) {
        // A zero wait only probes: any result but WAIT_TIMEOUT (signalled, or a failed wait)
        // closes the handle. The last handle moves into slot i, which is checked again without
        // advancing, so the list's order is not kept.
        if (::WaitForSingleObject(threads[i], 0) == WAIT_TIMEOUT) {
            ++i;
            continue;
        }
        ::CloseHandle(threads[i]);
        threads[i] = threads.back();
        threads.pop_back();
    }
}

}  // namespace

HANDLE WaitHandleOf(HANDLE thread) {
    HANDLE handle = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), thread, ::GetCurrentProcess(), &handle, SYNCHRONIZE, FALSE, 0))
        return nullptr;
    return handle;
}

void Keep(HANDLE thread) {
    if (!thread) return;
    Kept& kept = Threads();
    std::lock_guard<std::mutex> hold(kept.lock);
    DropEnded(kept.threads);
    kept.threads.push_back(thread);
}

bool WaitAll(DWORD ms) {
    Kept& kept = Threads();
    const DWORD start = ::GetTickCount();
    std::lock_guard<std::mutex> hold(kept.lock);
    for (HANDLE thread : kept.threads) {
        const DWORD spent = ::GetTickCount() - start;
        // With ms 1000 and 400 already spent, this thread gets 600. The first thread still running
        // when its share runs out stops the loop, so later ones get no wait of their own.
        if (::WaitForSingleObject(thread, spent < ms ? ms - spent : 0) == WAIT_TIMEOUT) break;
    }
    DropEnded(kept.threads);
    return kept.threads.empty();
}

}  // namespace letgo
