#include "client/transfer/CTimeOutSocket.h"
#include "tests/support/Loopback.h"

#include <gtest/gtest.h>

#include <string>

using loopback::Listener;
using loopback::Now;

namespace {

CString Wide(const char* ip) { return CString(ip); }

// A timed socket connected to a peer that accepts nothing and never answers. A cut may come as
// much later than its bound as the platform held the test up since the time-out was set.
struct Silent {
    explicit Silent(const char* ip, UINT timeoutMs) : peer(ip) {
        EXPECT_TRUE(sock.Create());
        set = Now();
        EXPECT_NE(0u, sock.SetTimeOut(timeoutMs));
        EXPECT_TRUE(sock.Connect(Wide(ip), peer.Port()));
    }
    // Milliseconds from SetTimeOut to the end of a receive, which must fail as cancelled.
    ULONGLONG ReceiveCut() {
        loopback::Watchdog reset(6000, [this] { peer.CloseNow(); });
        char buf[16];
        EXPECT_EQ(SOCKET_ERROR, sock.Receive(buf, sizeof(buf)));
        EXPECT_EQ(WSAEINTR, WSAGetLastError());
        return Now() - set;
    }
    loopback::HeldUp heldUp;
    Listener peer;
    CTimeOutSocket sock;
    ULONGLONG set = 0;
};

// A timed socket connected to a peer whose end is at hand.
struct Connected {
    Connected(const char* ip, UINT timeoutMs) : peer(ip) {
        EXPECT_TRUE(sock.Create());
        sock.SetTimeOut(timeoutMs);
        EXPECT_TRUE(sock.Connect(Wide(ip), peer.Port()));
        server = peer.Accept();
        EXPECT_NE(INVALID_SOCKET, server);
    }
    ~Connected() {
        if (server != INVALID_SOCKET) closesocket(server);
    }
    Listener peer;
    CTimeOutSocket sock;
    SOCKET server = INVALID_SOCKET;
};

}  // namespace

TEST(TimeOutSocket, AnsweringPeerIsNotCut) {
    Connected c("127.0.1.20", 400);
    ASSERT_NE(INVALID_SOCKET, c.server);
    CTimeOutSocket& sock = c.sock;
    SOCKET& server = c.server;
    std::thread answer([&] {
        Sleep(150);
        send(server, "FRNT", 4, 0);
    });
    char buf[8] = {};
    EXPECT_EQ(4, sock.Receive(buf, sizeof(buf)));
    EXPECT_STREQ("FRNT", buf);
    answer.join();
    EXPECT_EQ(5, sock.Send("hello", 5));
    char back[8] = {};
    EXPECT_EQ(5, recv(server, back, sizeof(back), 0));
    closesocket(server);
    server = INVALID_SOCKET;
    EXPECT_EQ(0, sock.Receive(buf, sizeof(buf)));  // peer closed
}

// The call is cut when the timer next fires after the call began, not a full period later.
TEST(TimeOutSocket, SilentPeerIsCutAtTheNextTick) {
    Silent s("127.0.1.21", 600);
    Sleep(250);
    ULONGLONG cut = s.ReceiveCut();
    EXPECT_GE(cut, 550u);
    EXPECT_LT(cut, 1000u + s.heldUp.Ms());
    // The timer keeps ticking: a later call is cut at the following tick.
    cut = s.ReceiveCut();
    EXPECT_GE(cut, 1150u);
    EXPECT_LT(cut, 1600u + s.heldUp.Ms());
}

// Two timed sockets on one thread: the short one's ticks do not cut the long one's call,
// and the long one's wait does not swallow the short one's schedule.
TEST(TimeOutSocket, TwoSocketsOnOneThreadAreCutIndependently) {
    Silent quick("127.0.1.22", 300);
    Silent slow("127.0.1.23", 1500);
    ULONGLONG cut = slow.ReceiveCut();
    EXPECT_GE(cut, 1400u);
    EXPECT_LT(cut, 2000u + slow.heldUp.Ms());
    const ULONGLONG start = Now() - quick.set;
    const ULONGLONG heldBefore = quick.heldUp.Ms();
    cut = quick.ReceiveCut();
    EXPECT_GT(cut, start);
    EXPECT_LT(cut - start, 600u + quick.heldUp.Ms() - heldBefore);
}

TEST(TimeOutSocket, ConnectFailuresAndCutConnect) {
    CTimeOutSocket refused;
    ASSERT_TRUE(refused.Create());
    refused.SetTimeOut(3000);
    EXPECT_FALSE(refused.Connect(L"127.0.1.24", loopback::ClosedPort("127.0.1.24")));
    EXPECT_EQ(WSAECONNREFUSED, WSAGetLastError());

    CTimeOutSocket notCreated;
    EXPECT_FALSE(notCreated.Connect(L"127.0.1.24", 20000));

    loopback::FullBacklog silent("127.0.1.25");
    if (!silent.Ready()) GTEST_SKIP() << "loopback answers every connect here";
    CTimeOutSocket hanging;
    ASSERT_TRUE(hanging.Create());
    loopback::Watchdog refuse(6000, [&] { silent.CloseNow(); });
    loopback::HeldUp heldUp;
    ULONGLONG t0 = Now();
    hanging.SetTimeOut(500);
    EXPECT_FALSE(hanging.Connect(Wide(silent.Ip()), silent.Port()));
    EXPECT_EQ(WSAEINTR, WSAGetLastError());
    ULONGLONG took = Now() - t0;
    EXPECT_GE(took, 450u);
    EXPECT_LT(took, 1200u + heldUp.Ms());
}

// The time-out rests on the tick count: a thread whose timer could not be made is cut all the same.
TEST(TimeOutSocket, NoTimerStillCutsAtTheTick) {
    Silent s("127.0.1.26", 600);
    KillTimer(nullptr, s.sock.m_nTimeOutTimer);
    s.sock.m_nTimeOutTimer = 0;
    const ULONGLONG cut = s.ReceiveCut();
    EXPECT_GE(cut, 550u);
    EXPECT_LT(cut, 1000u + s.heldUp.Ms());
    EXPECT_TRUE(s.sock.TimedOut());
}

// Bytes already buffered are taken without a wait, so the stop is looked at before each call.
TEST(TimeOutSocket, AStopEndsTheNextReceiveOfBufferedBytes) {
    Connected c("127.0.1.27", 5000);
    ASSERT_NE(INVALID_SOCKET, c.server);
    CTimeOutSocket& sock = c.sock;
    ASSERT_EQ(8, send(c.server, "FRNTFRNT", 8, 0));
    char buf[4];
    EXPECT_EQ(4, sock.Receive(buf, sizeof buf));
    bool stop = true;
    sock.m_stopTest = [&stop] { return stop; };
    EXPECT_EQ(SOCKET_ERROR, sock.Receive(buf, sizeof buf));
    EXPECT_EQ(WSAEINTR, WSAGetLastError());
    EXPECT_EQ(SOCKET_ERROR, sock.Send("x", 1));
    EXPECT_FALSE(sock.TimedOut());
    stop = false;
    EXPECT_EQ(4, sock.Receive(buf, sizeof buf));
}

// The question's clock judges the peer: bytes that came while this thread was held up count, and
// are read; only once they are taken does the clock cut a peer that went on saying nothing.
TEST(TimeOutSocket, BytesThatCameWhileTheThreadWasHeldAreNotCut) {
    Connected c("127.0.1.28", 400);
    ASSERT_NE(INVALID_SOCKET, c.server);
    CTimeOutSocket& sock = c.sock;
    sock.StartQuestion();
    Sleep(100);
    // Enough for 2 s more of the question's clock.
    const std::string sent(4096, 'F');
    ASSERT_EQ(4096, send(c.server, sent.data(), 4096, 0));
    Sleep(700);  // held up past the time-out, the bytes long there
    std::string got;
    char buf[4096];
    while (got.size() < sent.size()) {
        const int n = sock.Receive(buf, sizeof buf);
        ASSERT_GT(n, 0) << "after " << got.size() << " bytes";
        got.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(sent, got);
    EXPECT_FALSE(sock.TimedOut());
    Sleep(700);
    EXPECT_EQ(SOCKET_ERROR, sock.Receive(buf, sizeof buf));
    EXPECT_TRUE(sock.TimedOut());
}

// The time granted for a hold-up has a cap: a call held up for seconds fails as any late call does,
// whatever the watcher saw.
TEST(TimeOutSocket, HoldUpGrantIsCapped) {
    loopback::HeldUp heldUp;
    heldUp.HoldWatcher(2500);
    Sleep(200);  // the watcher's slice comes back late
    EXPECT_GE(heldUp.HeldMs(), 2000u);
    EXPECT_EQ(heldUp.Ms(), loopback::HeldUp::kMaxGrantMs);
}
