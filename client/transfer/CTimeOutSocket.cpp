#include "client/transfer/CTimeOutSocket.h"

CTimeOutSocket::~CTimeOutSocket() {
    if (m_nTimeOutTimer) ::KillTimer(nullptr, m_nTimeOutTimer);
}

UINT_PTR CTimeOutSocket::SetTimeOut(UINT milliseconds) {
    if (m_nTimeOutTimer) ::KillTimer(nullptr, m_nTimeOutTimer);
    m_nTimeOutTimer = ::SetTimer(nullptr, 0, milliseconds, nullptr);
    // The schedule is kept on the tick count: the timer only wakes the wait.
    m_dwTimerStart = ::GetTickCount();
    m_nPeriod = milliseconds;
    m_bQuestion = false;
    m_bTimedOut = false;
    return m_nTimeOutTimer;
}

void CTimeOutSocket::StartQuestion() {
    m_bQuestion = true;
    m_dwQuestionStart = m_dwLastProgress = ::GetTickCount();
    m_nReceived = 0;
    m_bTimedOut = false;
}

int CTimeOutSocket::Refuse() {
    ::WSASetLastError(WSAEINTR);
    return SOCKET_ERROR;
}

int CTimeOutSocket::Send(const void* buffer, int length, int flags) {
    if (MustEnd(false)) return Refuse();
    const int sent = CSocket::Send(buffer, length, flags);
    if (sent > 0) m_dwLastProgress = ::GetTickCount();
    return sent;
}

int CTimeOutSocket::Receive(void* buffer, int length, int flags) {
    // Data already buffered is taken without any wait: the look must come before the call.
    if (MustEnd(false)) return Refuse();
    const int got = CSocket::Receive(buffer, length, flags);
    if (got > 0) {
        m_dwLastProgress = ::GetTickCount();
        m_nReceived += static_cast<uint64_t>(got);
    }
    return got;
}

bool CTimeOutSocket::QuestionOverdue() const {
    const DWORD now = ::GetTickCount();
    uint64_t received = m_nReceived;
    bool progressed = now - m_dwLastProgress < m_nPeriod;
    const auto late = [&] { return now - m_dwQuestionStart >= m_nPeriod + received * 1000 / kMinReplyRate; };
    if (!progressed || late()) {
        // Bytes that came while this thread was held up count as received: the clock judges the
        // peer, not how soon this thread got round to reading.
        u_long pending = 0;
        if (m_hSocket != INVALID_SOCKET && ::ioctlsocket(m_hSocket, FIONREAD, &pending) == 0 && pending) {
            received += pending;
            progressed = true;
        }
    }
    return !progressed || late();
}

bool CTimeOutSocket::MustEnd(bool callUnderWay) {
    if (m_stopTest && m_stopTest()) return true;
    if (!m_nPeriod) return false;
    bool due;
    if (m_bQuestion) {
        due = QuestionOverdue();
    } else if (callUnderWay) {
        // The first tick of the schedule after the call began.
        DWORD sinceStart = BlockingCallStart() - m_dwTimerStart;
        DWORD firstTick = (sinceStart / m_nPeriod + 1) * m_nPeriod;
        due = ::GetTickCount() - m_dwTimerStart >= firstTick;
    } else {
        due = false;  // a call has its whole first tick still to come
    }
    if (due) m_bTimedOut = true;
    return due;
}

BOOL CTimeOutSocket::OnMessagePending() {
    if (m_nTimeOutTimer) {
        // Its own tick has done its work once it woke the wait; another socket's is left alone.
        MSG msg;
        if (::PeekMessageW(&msg, nullptr, WM_TIMER, WM_TIMER, PM_NOREMOVE) && msg.hwnd == nullptr &&
            msg.wParam == m_nTimeOutTimer)
            ::PeekMessageW(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE);
    }
    if (MustEnd(true)) {
        CancelBlockingCall();
        return FALSE;
    }
    return CSocket::OnMessagePending();
}
