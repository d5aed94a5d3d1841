// CSpaceQuery: asks the control server for a user's used and total space on a thread of its own,
// so that a silent server holds up no window. Its answer is posted to a window; a question asked
// again, or abandoned, drops the answer of the one before and cuts its wait, without waiting for
// its thread (the program's end waits a short while for it, LetGoThreads.h).
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "framework/CString.h"

class CSpaceQuery {
public:
    CSpaceQuery() = default;
    ~CSpaceQuery() { Abandon(); }
    CSpaceQuery(const CSpaceQuery&) = delete;
    CSpaceQuery& operator=(const CSpaceQuery&) = delete;

    // Asks the server at `host`:`port` for `userId`; `message` reaches `notify` with wParam = the
    // question's number once its answer (or its failure) is in. False when no thread could start.
    bool Start(HWND notify, UINT message, const CString& host, UINT port, uint64_t userId);
    bool Pending() const { return m_state != nullptr; }
    // The answer of question `number` (both 0 when the server gave none) and the user it was
    // asked for; false for one that is stale or not in yet.
    bool Take(WPARAM number, uint64_t& userId, uint64_t& used, uint64_t& total);
    void Abandon();

    // One question on the caller's thread: false (both 0) when it found no answer; `stop`, once
    // set, cuts its wait.
    static bool Ask(const CString& host, UINT port, uint64_t userId, uint64_t& used, uint64_t& total,
                    const std::atomic<bool>* stop = nullptr);

private:
    struct State;
    static UINT __cdecl Run(LPVOID param);
    std::shared_ptr<State> m_state;
    HANDLE m_hThread = nullptr;
    WPARAM m_nNumber = 0;
};
