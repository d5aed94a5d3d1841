#include "client/transfer/CTimeOutSocket.h"

CTimeOutSocket::~CTimeOutSocket() {
    if (m_nTimeOutTimer) ::KillTimer(nullptr, m_nTimeOutTimer);
}

UINT_PTR CTimeOutSocket::SetTimeOut(UINT milliseconds) {
    if (m_nTimeOutTimer) ::KillTimer(nullptr, m_nTimeOutTimer);
    m_nTimeOutTimer = ::SetTimer(nullptr, 0, milliseconds, nullptr);
    m_dwTimerStart = ::GetTickCount();
    m_nPeriod = m_nTimeOutTimer ? milliseconds : 0;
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

int CTimeOutSocket::Send(const void* buffer, int length, int flags) {
    const int sent = CSocket::Send(buffer, length, flags);
    if (sent > 0) m_dwLastProgress = ::GetTickCount();
    return sent;
}

int CTimeOutSocket::Receive(void* buffer, int length, int flags) {
    const int got = CSocket::Receive(buffer, length, flags);
    if (got > 0) {
        m_dwLastProgress = ::GetTickCount();
        m_nReceived += static_cast<uint64_t>(got);
    }
    return got;
}

bool CTimeOutSocket::QuestionOverdue() const {
    const DWORD now = ::GetTickCount();
    if (now - m_dwLastProgress >= m_nPeriod) return true;
    const uint64_t allowed = m_nPeriod + m_nReceived * 1000 / kMinReplyRate;
    return now - m_dwQuestionStart >= allowed;
}

BOOL CTimeOutSocket::OnMessagePending() {
    if (m_stopTest && m_stopTest()) {
        CancelBlockingCall();
        return FALSE;
    }
    if (m_nTimeOutTimer && m_nPeriod) {
        MSG msg;
        bool ownTick = ::PeekMessageW(&msg, nullptr, WM_TIMER, WM_TIMER, PM_NOREMOVE) && msg.hwnd == nullptr &&
                       msg.wParam == m_nTimeOutTimer;
        bool due;
        if (m_bQuestion) {
            due = QuestionOverdue();
        } else {
            // The first tick of the schedule after the call began.
            DWORD sinceStart = BlockingCallStart() - m_dwTimerStart;
            DWORD firstTick = (sinceStart / m_nPeriod + 1) * m_nPeriod;
            due = ::GetTickCount() - m_dwTimerStart >= firstTick;
        }
        if (ownTick) ::PeekMessageW(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE);
        if (due) {
            m_bTimedOut = true;
            CancelBlockingCall();
            return FALSE;
        }
    }
    return CSocket::OnMessagePending();
}
