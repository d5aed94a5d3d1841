/*
 * Makes connect, send, receive and accept block on a socket that WinSock itself runs non-blocking.
 * EnsureEvents ties the socket to one WSA event; each call tries its operation and, on
 * WSAEWOULDBLOCK, waits in WaitFor and tries again. WaitFor waits on the event and the thread's
 * message queue together, wakes at least every 20 ms, calls OnMessagePending and checks the flag
 * CancelBlockingCall sets. m_bBlocking and m_bCancelled hold only for the span of one WaitFor.
 */
#include "framework/CSocket.h"

namespace {
// Longest sleep between two looks at the message queue: a timer that the queue's wake-up
// misses is still seen this soon.
const DWORD kPollMs = 20;
const long kAllEvents = FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE;
}  // namespace

// Qualified so this class's Close runs, which also frees the event.
CSocket::~CSocket() { CSocket::Close(); }

BOOL CSocket::Create(UINT socketPort, int socketType, LPCTSTR socketAddress) {
    if (!CAsyncSocket::Create(socketPort, socketType, kAllEvents, socketAddress)) return FALSE;
    // The event selection must exist before any blocking call; on failure the new socket is closed
    // again with the original error kept.
    if (!EnsureEvents()) {
        int err = ::WSAGetLastError();
        CAsyncSocket::Close();
        ::WSASetLastError(err);
        return FALSE;
    }
    return TRUE;
}

bool CSocket::EnsureEvents() {
    if (m_hSocket == INVALID_SOCKET) {
        ::WSASetLastError(WSAENOTSOCK);
        return false;
    }
    // One event per object, kept across calls and freed only by Close.
    if (m_hEvent == WSA_INVALID_EVENT) {
        m_hEvent = ::WSACreateEvent();
        if (m_hEvent == WSA_INVALID_EVENT) return false;
    }
    // Also makes the socket non-blocking: the waits below do the blocking.
    return ::WSAEventSelect(m_hSocket, m_hEvent, kAllEvents) != SOCKET_ERROR;
}

void CSocket::Close() {
    // The socket's event selection is undone before the handle is closed.
    if (m_hSocket != INVALID_SOCKET && m_hEvent != WSA_INVALID_EVENT) ::WSAEventSelect(m_hSocket, nullptr, 0);
    CAsyncSocket::Close();
    if (m_hEvent != WSA_INVALID_EVENT) {
        ::WSACloseEvent(m_hEvent);
        m_hEvent = WSA_INVALID_EVENT;
    }
}

void CSocket::CancelBlockingCall() {
    // A cancel outside a blocking call is ignored; WaitFor also clears the flag when it starts.
    if (m_bBlocking) m_bCancelled = TRUE;
}

BOOL CSocket::OnMessagePending() {
    MSG msg;
    // Only paint messages are taken from the queue; every other message stays queued for the
    // thread's own loop.
    if (::PeekMessageW(&msg, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE)) {
        ::DispatchMessageW(&msg);
        return TRUE;
    }
    return FALSE;
}

bool CSocket::WaitFor(long events, int* connectError) {
    m_bBlocking = TRUE;
    m_bCancelled = FALSE;
    m_dwBlockStart = ::GetTickCount();
    bool ok = false;
    for (;;) {
        if (m_bCancelled) {
            ::WSASetLastError(WSAEINTR);
            break;
        }
        // Wakes on a network event, on new input or messages in the queue, or after 20 ms of
        // neither.
        DWORD r = ::MsgWaitForMultipleObjects(1, &m_hEvent, FALSE, kPollMs, QS_ALLINPUT);
        if (r == WAIT_FAILED) break;
        bool arrived = false;
        if (r == WAIT_OBJECT_0) {
            WSANETWORKEVENTS ne = {};
            if (::WSAEnumNetworkEvents(m_hSocket, m_hEvent, &ne) == SOCKET_ERROR) break;
            // A connect's error code is taken even from a wake for another event set, so Connect
            // can see it.
            if (connectError && (ne.lNetworkEvents & FD_CONNECT)) *connectError = ne.iErrorCode[FD_CONNECT_BIT];
            // FD_CLOSE always counts, so a send or receive retries and meets the closed connection
            // instead of waiting on.
            arrived = (ne.lNetworkEvents & (events | FD_CLOSE)) != 0;
        }
        // Whatever woke the wait, the socket looks at the queue (and at its own stop) before the
        // call goes on: a peer that sends often must not keep a cancel from being seen.
        MSG msg;
        ::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
        OnMessagePending();
        // A cancel seen here wins over an event that just arrived: the loop's top sets WSAEINTR
        // and ends the wait.
        if (m_bCancelled) continue;
        if (arrived) {
            ok = true;
            break;
        }
    }
    // Both flags are cleared so a cancel cannot carry over to the next blocking call.
    m_bBlocking = FALSE;
    m_bCancelled = FALSE;
    return ok;
}

BOOL CSocket::Connect(const SOCKADDR* address, int length) {
    if (!EnsureEvents()) return FALSE;
    // The connect can succeed at once, without any wait.
    if (::connect(m_hSocket, address, length) != SOCKET_ERROR) return TRUE;
    if (::WSAGetLastError() != WSAEWOULDBLOCK) return FALSE;
    int error = 0;
    for (;;) {
        // -1 marks "no FD_CONNECT seen": a connect's code is 0 or a WinSock error, never -1.
        error = -1;
        if (!WaitFor(FD_CONNECT, &error)) return FALSE;
        if (error != -1) break;  // woken by another event: keep waiting for the connect
    }
    if (error != 0) {
        ::WSASetLastError(error);
        return FALSE;
    }
    return TRUE;
}

int CSocket::Send(const void* buffer, int length, int flags) {
    // A negative length, or a null buffer with bytes to send, is rejected before any send.
    if (length < 0 || (length > 0 && !buffer)) {
        ::WSASetLastError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    const char* p = static_cast<const char*>(buffer);
    int left = length;
    while (left > 0) {
        int n = ::send(m_hSocket, p, left, flags);
        if (n == SOCKET_ERROR) {
            if (::WSAGetLastError() != WSAEWOULDBLOCK) return SOCKET_ERROR;
            if (!WaitFor(FD_WRITE)) return SOCKET_ERROR;
            continue;
        }
        p += n;
        // A partial send moves on, e.g. 100000 bytes of which 65536 went leave 34464 for the next
        // round.
        left -= n;
    }
    // A length of 0 sends nothing and returns 0.
    return length;
}

int CSocket::Receive(void* buffer, int length, int flags) {
    for (;;) {
        int n = ::recv(m_hSocket, static_cast<char*>(buffer), length, flags);
        // 0 (the peer closed) and any byte count are returned as they are.
        if (n != SOCKET_ERROR) return n;
        if (::WSAGetLastError() != WSAEWOULDBLOCK) return SOCKET_ERROR;
        if (!WaitFor(FD_READ | FD_OOB)) return SOCKET_ERROR;
    }
}

BOOL CSocket::Accept(CAsyncSocket& connected, SOCKADDR* address, int* length) {
    for (;;) {
        SOCKET s = ::accept(m_hSocket, address, length);
        if (s != INVALID_SOCKET) {
            // The accepted socket inherits the event selection; give it back blocking mode.
            ::WSAEventSelect(s, nullptr, 0);
            u_long off = 0;
            ::ioctlsocket(s, FIONBIO, &off);
            connected.Attach(s);
            // A CSocket target gets an event of its own, so its calls block through WaitFor; any
            // other target keeps the blocking mode set above.
            if (CSocket* blocking = dynamic_cast<CSocket*>(&connected)) blocking->EnsureEvents();
            return TRUE;
        }
        if (::WSAGetLastError() != WSAEWOULDBLOCK) return FALSE;
        if (!WaitFor(FD_ACCEPT)) return FALSE;
    }
}
