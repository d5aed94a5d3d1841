/*
 * Asks for a user's space on a worker thread that shares a State with the window side through a
 * shared_ptr. The thread gets its own heap-held copy of that pointer, so the State outlives
 * whichever side lets go first. Start abandons any earlier question, numbers the new one and
 * starts Run suspended. Run asks through Ask, then stores the answer and posts under the lock
 * unless the question was abandoned. Take accepts only the current number once it is done.
 */
#include "client/windows/CSpaceQuery.h"

#include <mutex>

#include "client/transfer/CServerExchange.h"
#include "client/transfer/Protocol.h"
#include "client/windows/LetGoThreads.h"
#include "framework/CWinThread.h"

struct CSpaceQuery::State {
    std::mutex lock;
    HWND notify = nullptr;
    UINT message = 0;
    WPARAM number = 0;
    CString host;
    UINT port = 0;
    uint64_t userId = 0;
    bool done = false;
    uint64_t used = 0;
    uint64_t total = 0;
    std::atomic<bool> abandoned{false};
};

bool CSpaceQuery::Ask(const CString& host, UINT port, uint64_t userId, uint64_t& used, uint64_t& total,
                      const std::atomic<bool>* stop) {
    // Zeroed first, so every failed step leaves both at 0.
    used = 0;
    total = 0;
    CServerExchange exchange;
    // Abandon's flag is read through this test, so it cuts a connect or request under way.
    if (stop) exchange.SetStopTest([stop] { return stop->load(); });
    protocol::Bytes reply;
    if (!exchange.Connect(host, port)) return false;
    if (!exchange.Request(protocol::BuildUserSpace(userId), reply)) return false;
    uint64_t u = 0, t = 0;
    if (!protocol::ParseUserSpaceReply(reply.data(), reply.size(), u, t)) return false;
    // Written only once the reply parsed, so a reply that fails to parse leaves zeros.
    used = u;
    total = t;
    return true;
}

UINT __cdecl CSpaceQuery::Run(LPVOID param) {
    // Deleting the heap copy when Run returns drops the thread's share of the State.
    std::unique_ptr<std::shared_ptr<State>> owned(static_cast<std::shared_ptr<State>*>(param));
    State& state = **owned;
    uint64_t used = 0, total = 0;
    // A failed ask is posted like an answer, with both at 0, so the window hears back either way.
    Ask(state.host, state.port, state.userId, used, total, &state.abandoned);
    std::lock_guard<std::mutex> hold(state.lock);
    state.used = used;
    state.total = total;
    state.done = true;
    // Under the lock: once Abandon returns, nothing reaches the window any more.
    if (!state.abandoned) ::PostMessageW(state.notify, state.message, state.number, 0);
    return 0;
}

bool CSpaceQuery::Start(HWND notify, UINT message, const CString& host, UINT port, uint64_t userId) {
    Abandon();
    auto state = std::make_shared<State>();
    state->notify = notify;
    state->message = message;
    state->number = ++m_nNumber;
    state->host = host;
    state->port = port;
    state->userId = userId;
    // The thread takes one pointer, so a heap copy carries its share; it is freed here if no
    // thread starts, otherwise by Run.
    auto* param = new std::shared_ptr<State>(state);
    CWinThread* thread = AfxBeginThread(&CSpaceQuery::Run, param, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    if (!thread) {
        delete param;
        return false;
    }
    m_state = std::move(state);
    // To wait on at the program's end: the thread object deletes itself.
    m_hThread = letgo::WaitHandleOf(thread->m_hThread);
    thread->ResumeThread();
    return true;
}

bool CSpaceQuery::Take(WPARAM number, uint64_t& userId, uint64_t& used, uint64_t& total) {
    if (!m_state) return false;
    {
        std::lock_guard<std::mutex> hold(m_state->lock);
        // done keeps a half-filled answer from being read, and the number drops the answer of an
        // earlier question.
        if (!m_state->done || m_state->number != number) return false;
        userId = m_state->userId;
        used = m_state->used;
        total = m_state->total;
    }
    // Only this side's share goes; the thread's copy keeps the State until Run returns.
    m_state.reset();
    letgo::Keep(m_hThread);  // it has posted its last word, and ends
    m_hThread = nullptr;
    return true;
}

void CSpaceQuery::Abandon() {
    if (!m_state) return;
    {
        std::lock_guard<std::mutex> hold(m_state->lock);
        // Set under the lock Run posts under, so its post either came already or never comes.
        m_state->abandoned = true;
    }
    m_state.reset();
    letgo::Keep(m_hThread);
    m_hThread = nullptr;
}
