#include "client/transfer/CServerExchange.h"
#include "client/app/CAppSettings.h"
#include "tests/support/Loopback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using loopback::Now;
using protocol::Bytes;

namespace {

const UINT kTimeOut = 500;

Bytes Message(uint32_t magic, uint32_t code, uint32_t length, const Bytes& body) {
    protocol::PacketHeader h = {magic, code, length};
    Bytes b(sizeof h + body.size());
    std::memcpy(b.data(), &h, sizeof h);
    std::copy(body.begin(), body.end(), b.begin() + sizeof h);
    return b;
}

Bytes ServerList() {
    protocol::ServerRecord r = {};
    r.serverId = 3;
    std::strcpy(r.host, "10.0.0.3");
    r.port = 20001;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&r);
    Bytes body = {1, 0, 0, 0};
    body.insert(body.end(), p, p + sizeof r);
    return Message(protocol::kMagic, 231, static_cast<uint32_t>(body.size()), body);
}

const std::string& SessionText() {
    static const std::string text = "<SessionKey>K</SessionKey><BindId>B</BindId>";
    return text;
}

Bytes SessionQuery() {
    Bytes b;
    EXPECT_TRUE(protocol::BuildSessionQuery("web@example.com", b));
    return b;
}

// One connection of a server: it reads each request whole and answers it with the next
// scripted reply (an empty one is silence), in pieces a little apart, then waits for the
// client to close.
class Peer {
public:
    explicit Peer(std::vector<Bytes> replies, size_t piece = 0, DWORD gapMs = 10) : m_listener("127.0.1.40") {
        m_thread = std::thread([this, replies, piece, gapMs] { Serve(replies, piece, gapMs); });
    }
    ~Peer() { Finish(); }
    CString Host() const { return CString(m_listener.Ip()); }
    UINT Port() const { return m_listener.Port(); }
    // Waits for the server's end: true when the client closed the connection.
    bool ClientClosed() {
        Finish();
        return m_closed;
    }
    const std::vector<Bytes>& Requests() {
        Finish();
        return m_requests;
    }
    // The longest time between two pieces of a reply going out, once the client closed.
    ULONGLONG LongestGap() {
        Finish();
        return m_longestGap;
    }

private:
    void Finish() {
        if (m_thread.joinable()) m_thread.join();
    }
    static bool ReadExact(SOCKET s, uint8_t* p, size_t n) {
        for (size_t got = 0; got < n;) {
            int r = recv(s, reinterpret_cast<char*>(p + got), static_cast<int>(n - got), 0);
            if (r <= 0) return false;
            got += static_cast<size_t>(r);
        }
        return true;
    }
    void Serve(const std::vector<Bytes>& replies, size_t piece, DWORD gapMs) {
        SOCKET s = m_listener.Accept();
        if (s == INVALID_SOCKET) return;
        // Bounds every wait, so a client that never closes fails its test instead of hanging it.
        DWORD wait = 6000;
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&wait), sizeof wait);
        for (const Bytes& reply : replies) {
            Bytes request(sizeof(protocol::PacketHeader));
            if (!ReadExact(s, request.data(), request.size())) break;
            uint32_t length;
            std::memcpy(&length, request.data() + 8, 4);
            request.resize(request.size() + length);
            if (length > 4096 || !ReadExact(s, request.data() + 12, length)) break;
            m_requests.push_back(request);
            const size_t step = piece ? piece : reply.size();
            ULONGLONG lastSent = 0;
            for (size_t at = 0; at < reply.size(); at += step) {
                if (at) Sleep(gapMs);
                const int sent = send(s, reinterpret_cast<const char*>(reply.data() + at),
                                      static_cast<int>(std::min(step, reply.size() - at)), 0);
                const ULONGLONG now = Now();
                if (at) m_longestGap = std::max(m_longestGap, now - lastSent);
                lastSent = now;
                if (sent <= 0) break;  // the client went
            }
        }
        char c;
        int r = recv(s, &c, 1, 0);
        // Unread data on the client's side turns its close into a reset.
        m_closed = r == 0 || (r < 0 && WSAGetLastError() == WSAECONNRESET);
        closesocket(s);
    }

    loopback::Listener m_listener;
    std::vector<Bytes> m_requests;
    ULONGLONG m_longestGap = 0;
    bool m_closed = false;
    std::thread m_thread;
};

}  // namespace

TEST(CServerExchange, OneRequestAndItsReply) {
    struct Case {
        const char* name;
        Bytes request, reply;
        size_t piece;
        bool ok;
        bool waitsForTimeOut;
    };
    const Case cases[] = {
        {"reply in small pieces", protocol::BuildServerList(), ServerList(), 5, true, false},
        {"header announcing more than the cap", protocol::BuildServerList(),
         Message(protocol::kMagic, 231, protocol::MaxReplyBody(protocol::MSG_CODE_REQ_SERVER_LIST) + 1,
                 Bytes(100, 'x')),
         0, false, false},
        // Its header is never read; the text's closing markers end it on a line the server keeps open.
        {"session reply announcing nothing", SessionQuery(),
         Message(0, 0, 0, Bytes(SessionText().begin(), SessionText().end())), 7, true, false},
        {"session reply cut by the time-out", SessionQuery(), Message(protocol::kMagic, 252, 9, Bytes(40, 'x')), 0,
         true, true},
        {"list reply with a wrong magic", protocol::BuildServerList(), Message(0x544E5247, 231, 4, Bytes(4, 0)), 0,
         false, false},
        {"silent server", protocol::BuildUserSpace(7), Bytes(), 0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Peer peer({c.reply}, c.piece);
        CServerExchange exchange(kTimeOut);
        ASSERT_TRUE(exchange.Connect(peer.Host(), peer.Port()));
        Bytes reply{9};
        loopback::HeldUp heldUp;
        const ULONGLONG t0 = Now();
        EXPECT_EQ(c.ok, exchange.Request(c.request, reply));
        const ULONGLONG took = Now() - t0;
        EXPECT_LT(took, 3 * kTimeOut + heldUp.Ms());
        if (c.waitsForTimeOut) {
            EXPECT_GE(took, kTimeOut - 100);
        }
        EXPECT_EQ(c.ok, exchange.Connected());
        if (c.ok) {
            EXPECT_EQ(c.reply, reply);
            exchange.Close();
        } else {
            EXPECT_TRUE(reply.empty());
        }
        EXPECT_TRUE(peer.ClientClosed()) << "a failed reply closes the connection";
        EXPECT_EQ(std::vector<Bytes>{c.request}, peer.Requests());
    }
}

// A list of `count` records, announcing `announced` more body bytes than it holds.
Bytes LongServerList(uint32_t count, uint32_t announced = 0) {
    Bytes body = {static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8), 0, 0};
    body.resize(4 + count * sizeof(protocol::ServerRecord), 1);
    return Message(protocol::kMagic, 231, static_cast<uint32_t>(body.size()) + announced, body);
}

// The time-out counts from the last byte that came, and a reply that only trickles is no answer;
// a long reply that keeps coming is read whole.
TEST(CServerExchange, AReplyIsCutWhenItStopsComingOrOnlyTrickles) {
    struct Case {
        const char* name;
        Bytes reply;
        size_t piece;
        DWORD gapMs;
        bool ok;
        ULONGLONG atLeast, below;  // milliseconds the request took
    };
    const Case cases[] = {
        // 20 KB in 1 KB pieces 100 ms apart: four time-outs long, at 10 KB/s.
        {"keeps coming", LongServerList(465), 1024, 100, true, 1800, 4000},
        // Half of it, then nothing: cut one time-out after its last byte.
        {"stops halfway", LongServerList(232, 232 * 44), 1024, 100, false, 900 + kTimeOut - 100, 3000},
        // A byte each 20 ms never leaves a time-out of silence, but is far below any useful speed.
        {"trickles", LongServerList(20), 1, 20, false, kTimeOut - 100, 2 * kTimeOut},
        // A byte each 2 ms keeps waking the wait well inside its poll interval: the same rule
        // holds, about 0.7 s here, where the whole would take some 10 s.
        {"trickles in quick pieces", LongServerList(100), 1, 2, false, kTimeOut, 3 * kTimeOut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A stand-in held up for a time-out between two pieces of a reply that should keep coming
        // was rightly cut: the case runs again.
        for (int attempt = 1;; ++attempt) {
            Peer peer({c.reply}, c.piece, c.gapMs);
            CServerExchange exchange(kTimeOut);
            ASSERT_TRUE(exchange.Connect(peer.Host(), peer.Port()));
            Bytes reply;
            loopback::HeldUp heldUp;
            const ULONGLONG t0 = Now();
            const bool answered = exchange.Request(protocol::BuildServerList(), reply);
            const ULONGLONG took = Now() - t0;
            if (c.ok && !answered && attempt < 3 && peer.LongestGap() >= kTimeOut - 20) continue;
            EXPECT_EQ(c.ok, answered) << "longest gap between the stand-in's pieces: " << peer.LongestGap() << " ms";
            EXPECT_GE(took, c.atLeast);
            EXPECT_LT(took, c.below + heldUp.Ms());
            EXPECT_EQ(!c.ok, exchange.TimedOut());
            if (c.ok) {
                EXPECT_EQ(c.reply, reply);
                exchange.Close();
            }
            EXPECT_TRUE(peer.ClientClosed());
            break;
        }
    }
}

TEST(CServerExchange, TwoRequestsOnOneConnection) {
    const Bytes space = Message(protocol::kMagic, 227, 16, Bytes(16, 5));
    Peer peer({space, ServerList()});
    CServerExchange exchange(kTimeOut);
    ASSERT_TRUE(exchange.Connect(peer.Host(), peer.Port()));
    Bytes reply;
    EXPECT_TRUE(exchange.Request(protocol::BuildUserSpace(7), reply));
    EXPECT_EQ(space, reply);
    EXPECT_TRUE(exchange.Request(protocol::BuildServerList(), reply));
    EXPECT_EQ(ServerList(), reply);
    EXPECT_TRUE(exchange.Connected());
    exchange.Close();
    EXPECT_TRUE(peer.ClientClosed());
    EXPECT_EQ((std::vector<Bytes>{protocol::BuildUserSpace(7), protocol::BuildServerList()}), peer.Requests());
}

// A request nobody answers goes by Send; Request refuses it rather than wait for a reply.
TEST(CServerExchange, SendOfARequestWithoutReply) {
    const Bytes remove = protocol::BuildDeleteFile(7, 8);
    Peer peer({Bytes()});
    CServerExchange exchange(kTimeOut);
    ASSERT_TRUE(exchange.Connect(peer.Host(), peer.Port()));
    Bytes reply{9};
    loopback::HeldUp heldUp;
    const ULONGLONG t0 = Now();
    EXPECT_FALSE(exchange.Request(remove, reply));
    EXPECT_TRUE(reply.empty());
    EXPECT_TRUE(exchange.Send(remove));
    EXPECT_LT(Now() - t0, kTimeOut + heldUp.Ms());
    EXPECT_TRUE(exchange.Connected());
    exchange.Close();
    EXPECT_TRUE(peer.ClientClosed()) << "nothing more than one delete arrived";
    EXPECT_EQ(std::vector<Bytes>{remove}, peer.Requests());
}

TEST(CServerExchange, RefusedConnectFailsFast) {
    const char* ip = "127.0.1.41";
    CServerExchange exchange(kTimeOut);
    loopback::HeldUp heldUp;
    const ULONGLONG t0 = Now();
    EXPECT_FALSE(exchange.Connect(CString(ip), loopback::ClosedPort(ip)));
    EXPECT_LT(Now() - t0, kTimeOut + heldUp.Ms());
    EXPECT_FALSE(exchange.Connected());
    Bytes reply;
    EXPECT_FALSE(exchange.Request(protocol::BuildUserSpace(7), reply));
    EXPECT_FALSE(exchange.Send(protocol::BuildDeleteFile(7, 8)));
}

// A host a server named is connected only at the plain address it writes: "127.0.1.042", which
// the socket layer would read as 127.0.1.34, a short form, the any and the broadcast address
// reach nobody, not even a listener at 127.0.1.34.
TEST(CServerExchange, AServerGivenHostIsConnectedOnlyAtThePlainAddressItWrites) {
    loopback::Listener listener("127.0.1.34");
    const UINT port = g_Settings.GetServerPort();
    g_Settings.SetServerPort(listener.Port());
    for (const char* host : {"127.0.1.042", "127.1.34", "0.0.0.0", "255.255.255.255", " 127.0.1.34"}) {
        CServerExchange exchange(kTimeOut);
        EXPECT_FALSE(exchange.ConnectToServer(CString(host))) << host;
        EXPECT_FALSE(exchange.Connected()) << host;
    }
    EXPECT_EQ(listener.Accept(200), INVALID_SOCKET);
    CServerExchange exchange(kTimeOut);
    EXPECT_TRUE(exchange.ConnectToServer(CString("127.0.1.34")));
    const SOCKET accepted = listener.Accept();
    EXPECT_NE(accepted, INVALID_SOCKET);
    if (accepted != INVALID_SOCKET) closesocket(accepted);
    g_Settings.SetServerPort(port);
}
