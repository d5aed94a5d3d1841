// CTimeOutSocket: a blocking socket whose pending call is cut when the period set by SetTimeOut
// next comes round on the tick count; or, once a question was started, when the question's own
// clock says its answer stopped coming. The stop test and the clock are looked at before each
// send or receive and each time a wait wakes, so a peer sending in quick small pieces is cut too.
#pragma once

#include <cstdint>
#include <functional>

#include "framework/CSocket.h"

class CTimeOutSocket : public CSocket {
public:
    // Below this average (bytes per second, counted after the first time-out) a reply is no
    // answer at all, only a trickle.
    static const UINT kMinReplyRate = 2048;

    CTimeOutSocket() = default;
    ~CTimeOutSocket() override;

    // Starts the periodic timer of the calling thread; returns its id (0 when none was made; the
    // time-out holds all the same).
    UINT_PTR SetTimeOut(UINT milliseconds);
    // From now until the next question, a wait is cut when nothing came or went for the time-out,
    // or when the question has taken longer than the time-out plus one second for every
    // kMinReplyRate bytes received since it began: a long answer that keeps coming is not cut.
    void StartQuestion();
    // The last call was cut by the time-out (not by the stop test).
    bool TimedOut() const { return m_bTimedOut; }

    int Send(const void* buffer, int length, int flags = 0) override;
    int Receive(void* buffer, int length, int flags = 0) override;

    UINT_PTR m_nTimeOutTimer = 0;
    // Looked at while a call waits: once it says stop, the call fails as a time-out would.
    std::function<bool()> m_stopTest;

    BOOL OnMessagePending() override;

private:
    bool QuestionOverdue() const;
    // True when the call under way, or about to begin, is to end: stopped, or out of time (then
    // TimedOut()).
    bool MustEnd(bool callUnderWay);
    // Fails a call before it begins, as a cut wait fails.
    static int Refuse();

    // Each socket keeps its own tick schedule, so another socket's timer message (or one
    // removed by someone else) can neither cut nor spare this socket's call.
    DWORD m_dwTimerStart = 0;
    UINT m_nPeriod = 0;
    bool m_bQuestion = false;
    DWORD m_dwQuestionStart = 0;
    DWORD m_dwLastProgress = 0;
    uint64_t m_nReceived = 0;
    bool m_bTimedOut = false;
};
