/*
 * Wraps a raw WinSock handle: each call forwards to the socket function and turns its result into
 * BOOL or the function's own return, leaving the reason in WSAGetLastError. Create makes an IPv4
 * socket and binds it only when a port or address is given. Connect and Bind both go through
 * Resolve, which takes a dotted address directly and otherwise asks the lookup set by SetLookup
 * or, while none has ever been set, getaddrinfo. That lookup lives in one process-wide object
 * guarded by a mutex, so a lookup set while another thread resolves applies from the next Resolve
 * on.
 */
#include "framework/CAsyncSocket.h"

#include <ws2tcpip.h>

#include <memory>
#include <mutex>

CAsyncSocket::~CAsyncSocket() {
    // The qualified call runs this class's Close; a derived class's part is already destroyed at
    // this point.
    if (m_hSocket != INVALID_SOCKET) CAsyncSocket::Close();
}

BOOL CAsyncSocket::Create(UINT socketPort, int socketType, long, LPCTSTR socketAddress) {
    // A second Create on an open handle is refused with WSAEISCONN and leaves the handle as it is.
    if (m_hSocket != INVALID_SOCKET) {
        ::WSASetLastError(WSAEISCONN);
        return FALSE;
    }
    SOCKET s = ::socket(AF_INET, socketType, 0);
    if (s == INVALID_SOCKET) return FALSE;
    m_hSocket = s;
    // Without port and address the socket stays unbound here; connect binds it to a local address
    // itself.
    if (socketPort != 0 || (socketAddress && *socketAddress)) {
        if (!Bind(socketPort, socketAddress)) {
            // The bind's error is saved first because Close calls closesocket, which may overwrite
            // it.
            int err = ::WSAGetLastError();
            Close();
            ::WSASetLastError(err);
            return FALSE;
        }
    }
    return TRUE;
}

BOOL CAsyncSocket::Attach(SOCKET s) {
    // An invalid handle is refused and leaves the object unchanged.
    if (s == INVALID_SOCKET) return FALSE;
    m_hSocket = s;
    return TRUE;
}

SOCKET CAsyncSocket::Detach() {
    // The caller takes the handle over; the destructor then closes nothing.
    SOCKET s = m_hSocket;
    m_hSocket = INVALID_SOCKET;
    return s;
}

void CAsyncSocket::Close() {
    // A second Close finds INVALID_SOCKET and does nothing.
    if (m_hSocket != INVALID_SOCKET) {
        ::closesocket(m_hSocket);
        m_hSocket = INVALID_SOCKET;
    }
}

namespace {

struct LookupSeam {
    std::mutex lock;
    bool set = false;
    // Shared so a running Resolve keeps its copy of the function alive while SetLookup replaces
    // it.
    std::shared_ptr<const CAsyncSocket::NameLookup> lookup;
};

// Never destroyed: a lookup may still run while the process ends.
LookupSeam& Seam() {
    static LookupSeam* s_seam = new LookupSeam;
    return *s_seam;
}

}  // namespace

void CAsyncSocket::SetLookup(NameLookup lookup) {
    LookupSeam& seam = Seam();
    std::shared_ptr<const NameLookup> held;
    // An empty lookup stays a null pointer, which with set true makes every name lookup fail.
    if (lookup) held = std::make_shared<const NameLookup>(std::move(lookup));
    std::lock_guard<std::mutex> hold(seam.lock);
    seam.set = true;
    // The old lookup moves into held and is released when held goes out of scope, after the lock
    // is already freed.
    seam.lookup.swap(held);
}

bool CAsyncSocket::Resolve(LPCTSTR host, UINT port, SOCKADDR_IN& out) {
    ZeroMemory(&out, sizeof(out));
    out.sin_family = AF_INET;
    // Port into network byte order, cut to 16 bits.
    out.sin_port = htons(static_cast<u_short>(port));
    if (!host || !*host) {
        // An empty host means any local address, which Bind uses for a socket not tied to one
        // interface.
        out.sin_addr.s_addr = htonl(INADDR_ANY);
        return true;
    }
    // Host names go to the resolver in the ANSI code page.
    CStringA name(host);
    unsigned long dotted = ::inet_addr(name);
    // inet_addr answers INADDR_NONE both on failure and for the broadcast address, so that text is
    // checked on its own.
    if (dotted != INADDR_NONE || name == "255.255.255.255") {
        out.sin_addr.s_addr = dotted;
        return true;
    }
    bool seamed = false;
    std::shared_ptr<const NameLookup> lookup;
    {
        LookupSeam& seam = Seam();
        std::lock_guard<std::mutex> hold(seam.lock);
        // Read once under the lock and called outside it, so a lookup that hangs does not block
        // SetLookup or other lookups.
        seamed = seam.set;
        lookup = seam.lookup;
    }
    if (seamed) {
        // Set but empty, or the lookup says no: the name does not resolve (WSAHOST_NOT_FOUND).
        if (lookup && (*lookup)(name, out.sin_addr)) return true;
        ::WSASetLastError(WSAHOST_NOT_FOUND);
        return false;
    }
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    int rc = ::getaddrinfo(name, nullptr, &hints, &found);
    if (rc != 0 || !found) {
        ::WSASetLastError(rc ? rc : WSAHOST_NOT_FOUND);
        return false;
    }
    // Only the first answer is used; the hints ask for AF_INET only, so the cast to SOCKADDR_IN
    // fits.
    out.sin_addr = reinterpret_cast<SOCKADDR_IN*>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
    return true;
}

BOOL CAsyncSocket::Connect(LPCTSTR hostAddress, UINT hostPort) {
    SOCKADDR_IN address;
    if (!Resolve(hostAddress, hostPort, address)) return FALSE;
    // The virtual overload, so a CSocket uses its own blocking connect here.
    return Connect(reinterpret_cast<const SOCKADDR*>(&address), sizeof(address));
}

BOOL CAsyncSocket::Connect(const SOCKADDR* address, int length) {
    return ::connect(m_hSocket, address, length) != SOCKET_ERROR;
}

int CAsyncSocket::Send(const void* buffer, int length, int flags) {
    return ::send(m_hSocket, static_cast<const char*>(buffer), length, flags);
}

int CAsyncSocket::Receive(void* buffer, int length, int flags) {
    return ::recv(m_hSocket, static_cast<char*>(buffer), length, flags);
}

BOOL CAsyncSocket::Bind(UINT socketPort, LPCTSTR socketAddress) {
    SOCKADDR_IN address;
    if (!Resolve(socketAddress, socketPort, address)) return FALSE;
    return ::bind(m_hSocket, reinterpret_cast<SOCKADDR*>(&address), sizeof(address)) != SOCKET_ERROR;
}

BOOL CAsyncSocket::Listen(int backlog) { return ::listen(m_hSocket, backlog) != SOCKET_ERROR; }

BOOL CAsyncSocket::Accept(CAsyncSocket& connected, SOCKADDR* address, int* length) {
    SOCKET s = ::accept(m_hSocket, address, length);
    if (s == INVALID_SOCKET) return FALSE;
    // The accepted handle goes into the given object through Attach.
    connected.Attach(s);
    return TRUE;
}

BOOL CAsyncSocket::SetSockOpt(int option, const void* value, int length, int level) {
    return ::setsockopt(m_hSocket, level, option, static_cast<const char*>(value), length) != SOCKET_ERROR;
}

BOOL CAsyncSocket::GetSockOpt(int option, void* value, int* length, int level) {
    return ::getsockopt(m_hSocket, level, option, static_cast<char*>(value), length) != SOCKET_ERROR;
}

BOOL CAsyncSocket::IOCtl(long command, DWORD* argument) {
    return ::ioctlsocket(m_hSocket, command, reinterpret_cast<u_long*>(argument)) != SOCKET_ERROR;
}

namespace {
BOOL NameOf(const SOCKADDR_IN& a, CString& address, UINT& port) {
    // inet_ntoa gives the dotted text; the port comes back in host byte order. Always TRUE.
    address = CString(::inet_ntoa(a.sin_addr));
    port = ntohs(a.sin_port);
    return TRUE;
}
}  // namespace

BOOL CAsyncSocket::GetSockName(CString& address, UINT& port) {
    SOCKADDR_IN a;
    int len = sizeof(a);
    if (::getsockname(m_hSocket, reinterpret_cast<SOCKADDR*>(&a), &len) == SOCKET_ERROR) return FALSE;
    return NameOf(a, address, port);
}

BOOL CAsyncSocket::GetPeerName(CString& address, UINT& port) {
    SOCKADDR_IN a;
    int len = sizeof(a);
    if (::getpeername(m_hSocket, reinterpret_cast<SOCKADDR*>(&a), &len) == SOCKET_ERROR) return FALSE;
    return NameOf(a, address, port);
}
