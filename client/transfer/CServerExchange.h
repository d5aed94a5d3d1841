// CServerExchange: the one road by which the client talks to its servers. A connection with a
// time-out, whole requests, whole replies read by the protocol layer (per-message cap and
// header check), closed when the exchange object goes. Several requests may share one
// connection where a caller needs that (the reload of unfinished uploads).
#pragma once

#include <cstdint>
#include <functional>

#include "client/transfer/Protocol.h"
#include "client/transfer/CTimeOutSocket.h"
#include "framework/CString.h"

class CServerExchange {
public:
    // How long a connect, or a request and its reply, may go without a byte moving, in
    // milliseconds. A reply that keeps coming may take longer, unless it falls to a trickle
    // (CTimeOutSocket::StartQuestion).
    static const UINT kTimeOut = 5000;

    // On a socket of its own, or on a caller's member socket (closed again by Close()).
    explicit CServerExchange(UINT timeOutMs = kTimeOut);
    explicit CServerExchange(CTimeOutSocket& socket, UINT timeOutMs = kTimeOut);
    ~CServerExchange();
    CServerExchange(const CServerExchange&) = delete;
    CServerExchange& operator=(const CServerExchange&) = delete;

    // Ends any wait of the exchange within moments once it says stop (a cancelled upload).
    void SetStopTest(std::function<bool()> stop) { m_socket.m_stopTest = std::move(stop); }

    bool Connect(const CString& host, UINT port);
    // The control server: the configured one, or the one at `host`, on the configured port.
    bool ConnectToControl();
    bool ConnectToControl(const CString& host);
    // A server that the servers named (an upload server), on the configured port or `port`: only
    // at the plain address its host writes, never a name or another reading of the text.
    bool ConnectToServer(const CString& host);
    bool ConnectToServer(const CString& host, UINT port);
    bool Connected() const { return m_bConnected; }
    // A request that has no reply (delete, rename): true once all of it went out.
    bool Send(const protocol::Bytes& request);
    // A request and its whole reply, read as the protocol layer reads replies to its code.
    // False (reply empty) when the connection, the send or the reply failed; the connection
    // is closed then, so no later request on it reads the rest of a broken reply. A reply read
    // whole that may have left bytes behind (a file-server length not its record's) has the next
    // request or send open a new connection to the same server first.
    bool Request(const protocol::Bytes& request, protocol::Bytes& reply);
    void Close();
    // The last connect or request failed because the server said nothing for the time-out (or
    // only trickled), not because it refused, closed or answered wrongly.
    bool TimedOut() const { return m_socket.TimedOut(); }

private:
    CTimeOutSocket m_ownSocket;
    CTimeOutSocket& m_socket;
    UINT m_nTimeOut;
    bool m_bConnected = false;
    bool m_bOutOfStep = false;
    CString m_strHost;
    UINT m_nPort = 0;
};
