/*
 * Connects one blocking time-out socket, the object's own or a caller's, to a host and port, sends
 * protocol requests and reads their replies through the protocol layer. Any failed send or reply
 * closes the connection; a reply read out of step makes the next Send reconnect to the remembered
 * host and port before writing.
 */
#include "client/transfer/CServerExchange.h"

#include <cstring>

#include "client/app/CAppSettings.h"
#include "client/transfer/UploadRules.h"

CServerExchange::CServerExchange(UINT timeOutMs) : m_socket(m_ownSocket), m_nTimeOut(timeOutMs) {}

CServerExchange::CServerExchange(CTimeOutSocket& socket, UINT timeOutMs) : m_socket(socket), m_nTimeOut(timeOutMs) {}

CServerExchange::~CServerExchange() { Close(); }

bool CServerExchange::Connect(const CString& host, UINT port) {
    Close();
    // Send reconnects with the remembered host itself, and the check skips assigning a string to
    // itself.
    if (&host != &m_strHost) m_strHost = host;
    m_nPort = port;
    if (!m_socket.Create()) return false;
    if (m_nTimeOut) {
        m_socket.SetTimeOut(m_nTimeOut);
        m_socket.StartQuestion();
    }
    if (!m_socket.Connect(host, port)) {
        Close();
        return false;
    }
    m_bConnected = true;
    return true;
}

bool CServerExchange::ConnectToControl() { return ConnectToControl(g_Settings.m_strServerAddr); }

bool CServerExchange::ConnectToControl(const CString& host) { return Connect(host, g_Settings.GetServerPort()); }

bool CServerExchange::ConnectToServer(const CString& host) { return ConnectToServer(host, g_Settings.GetServerPort()); }

bool CServerExchange::ConnectToServer(const CString& host, UINT port) {
    uint32_t address = 0;
    if (!uploadrules::ServerAddress(WideToUtf8String(host), address)) {
        Close();
        return false;
    }
    CString plain;
    // The 32-bit address is written high byte first: 0xC0A80001 gives 192.168.0.1.
    plain.Format(L"%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF, address & 0xFF);
    return Connect(plain, port);
}

bool CServerExchange::Send(const protocol::Bytes& request) {
    if (m_bOutOfStep && !Connect(m_strHost, m_nPort)) return false;
    if (!m_bConnected || request.empty()) return false;
    // The question clock starts again for each request, so a reply is timed from its own send.
    if (m_nTimeOut) m_socket.StartQuestion();
    const int length = static_cast<int>(request.size());
    // A partial send closes the connection, so nothing is sent after half a request.
    if (m_socket.Send(request.data(), length) == length) return true;
    Close();
    return false;
}

bool CServerExchange::Request(const protocol::Bytes& request, protocol::Bytes& reply) {
    reply.clear();
    protocol::PacketHeader header;
    if (request.size() < sizeof header) return false;
    std::memcpy(&header, request.data(), sizeof header);
    // The header's code decides whether a reply exists; a request whose code has none is refused
    // here and belongs to Send.
    if (!protocol::HasReply(header.code) || !Send(request)) return false;
    CTimeOutSocket& s = m_socket;
    const protocol::Receive receive = [&s](void* buffer, int size) { return s.Receive(buffer, size); };
    bool inStep = true;
    if (protocol::ReadReplyTo(header.code, receive, reply, &inStep)) {
        m_bOutOfStep = !inStep;
        return true;
    }
    Close();
    return false;
}

void CServerExchange::Close() {
    if (m_socket.m_hSocket != INVALID_SOCKET) m_socket.Close();
    m_bConnected = false;
    m_bOutOfStep = false;
}
