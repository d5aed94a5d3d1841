/*
 * Tests the client socket helpers against real loopback connections: connecting with a time-out,
 * whole-buffer writes in blocking and non-blocking mode, option setters and getters, closing, and
 * the wall-clock helpers. Most tests build a Pair, whose client socket comes from SConnect and
 * whose server side is accepted from a Listener. A reader thread collects what the server
 * receives, and the two ends are compared byte for byte. Each test binds its own 127.0.1.x
 * address, so one test's leftover connections do not reach another.
 */
#include "client/transfer/SocketFunctions.h"
#include "tests/support/Loopback.h"

#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <vector>

using loopback::Listener;

namespace {

// Calls AfxSocketInit before socket() so Windows sockets are started even when this is the first
// socket the process makes.
SOCKET NewSocket() {
    AfxSocketInit();
    return socket(AF_INET, SOCK_STREAM, 0);
}

// A connected pair: client side made by ConnectWithTimeout, server side accepted.
struct Pair {
    // The listener is declared first, so it is built before this body runs and is already
    // listening when the client connects with a 5 s limit.
    explicit Pair(const char* ip) : listener(ip) {
        client = NewSocket();
        sockaddr_in a = listener.Addr();
        connected = SConnect(client, &a, 5);
        server = listener.Accept();
    }
    // The client is closed unconditionally; the server only when Accept produced one or a test has
    // not already closed it.
    ~Pair() {
        closesocket(client);
        if (server != INVALID_SOCKET) closesocket(server);
    }
    Listener listener;
    SOCKET client = INVALID_SOCKET, server = INVALID_SOCKET;
    // Holds SConnect's result: 0 on success, and -1 until the constructor stores a value.
    int connected = -1;
};

// Reads everything until the peer closes, bounded by a deadline.
std::vector<char> ReadAll(SOCKET s, DWORD timeoutMs) {
    std::vector<char> got;
    DWORD tv = timeoutMs;
    // SO_RCVTIMEO is in milliseconds. When the time-out ends a recv it returns an error and ends
    // the loop just as a close does, so a slow peer yields a short result rather than a hang.
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&tv), sizeof(tv));
    char buf[65536];
    for (;;) {
        int n = recv(s, buf, sizeof(buf), 0);
        if (n <= 0) break;
        got.insert(got.end(), buf, buf + n);
    }
    return got;
}

}  // namespace

TEST(ConnectWithTimeout, ConnectsAndLeavesTheSocketBlocking) {
    Pair p("127.0.1.10");
    EXPECT_EQ(0, p.connected);
    ASSERT_NE(INVALID_SOCKET, p.server);
    // Blocking again: a receive with nothing to read waits for the receive time-out.
    DWORD tv = 200;
    setsockopt(p.client, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&tv), sizeof(tv));
    char c;
    EXPECT_EQ(SOCKET_ERROR, recv(p.client, &c, 1, 0));
    // WSAETIMEDOUT rather than WSAEWOULDBLOCK shows that the recv actually waited, so the connect
    // left the socket in blocking mode.
    EXPECT_EQ(WSAETIMEDOUT, WSAGetLastError());
}

TEST(ConnectWithTimeout, RefusedAndBadArguments) {
    SOCKET s = NewSocket();
    // Uses a port with nothing listening, so the connect is refused at once instead of timing out.
    sockaddr_in closed = loopback::Address("127.0.1.11", loopback::ClosedPort("127.0.1.11"));
    errno = 0;
    EXPECT_EQ(-1, SConnect(s, &closed, 5));
    EXPECT_EQ(WSAECONNREFUSED, errno);
    closesocket(s);

    s = NewSocket();
    errno = 0;
    // A null address with a length of 16 is rejected before any connect, with -1 and 22 in errno.
    EXPECT_EQ(-1, ConnectWithTimeout(s, nullptr, 16, 5));
    EXPECT_EQ(22, errno);
    // Time-out 0: the plain blocking connect's own result.
    EXPECT_EQ(SOCKET_ERROR, ConnectWithTimeout(s, reinterpret_cast<sockaddr*>(&closed), 16, 0));
    EXPECT_EQ(WSAECONNREFUSED, WSAGetLastError());
    closesocket(s);
}

TEST(ConnectWithTimeout, UnansweredConnectTimesOut) {
    loopback::FullBacklog silent("127.0.1.12");
    if (!silent.Ready()) GTEST_SKIP() << "loopback answers every connect here";
    SOCKET s = NewSocket();
    sockaddr_in a = silent.Addr();
    errno = 0;
    // If the silent listener is still open after 6 s, the callback closes it so a stuck connect
    // cannot hold up the run.
    loopback::Watchdog refuse(6000, [&] { silent.CloseNow(); });
    loopback::HeldUp heldUp;
    ULONGLONG t0 = loopback::Now();
    EXPECT_EQ(-2, SConnect(s, &a, 1));
    ULONGLONG took = loopback::Now() - t0;
    // A time-out is reported as -2, with 138 in errno and WSAETIMEDOUT from WSAGetLastError,
    // unlike the -1 of a refusal.
    EXPECT_EQ(138, errno);
    EXPECT_EQ(WSAETIMEDOUT, WSAGetLastError());
    EXPECT_GE(took, 900u);
    // The 1 s limit allows 0.9 s to 3 s, and the upper bound is widened by the time the platform
    // held the test up.
    EXPECT_LT(took, 3000u + heldUp.Ms());
    closesocket(s);
}

TEST(SWrite, RefusesBadArgumentsWithoutSending) {
    Pair p("127.0.1.13");
    ASSERT_EQ(0, p.connected);
    char data[4] = {1, 2, 3, 4};
    // Covers a null buffer, a zero or negative length, and a zero or negative time-out; each must
    // give -1 and 22 in errno.
    struct Case {
        const char* buffer;
        int length, timeout;
    } cases[] = {
        {nullptr, 4, 5}, {data, 0, 5}, {data, -1, 5}, {data, 4, 0}, {data, 4, -3},
    };
    for (const auto& c : cases) {
        errno = 0;
        EXPECT_EQ(-1, SWrite(p.client, c.buffer, c.length, c.timeout)) << c.length << "," << c.timeout;
        EXPECT_EQ(22, errno);
    }
    // Closing the client sends a FIN, so ReadAll returns promptly, and an empty result proves that
    // no rejected call sent any bytes.
    closesocket(p.client);
    p.client = INVALID_SOCKET;
    EXPECT_TRUE(ReadAll(p.server, 2000).empty());
}

TEST(SWrite, SendsTheWholeBufferToAReadingPeer) {
    Pair p("127.0.1.14");
    ASSERT_EQ(0, p.connected);
    std::vector<char> data(3 * 1024 * 1024);
    // Gives the bytes a varying pattern so that lost, repeated or reordered chunks show up in the
    // comparison. For example, at i = 4096 the value is 28672 + 1, which wraps to byte 1.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + (i >> 12));
    std::vector<char> got;
    // The server must read concurrently; otherwise 3 MiB would fill the socket buffers and SWrite
    // would wait on itself.
    std::thread reader([&] { got = ReadAll(p.server, 10000); });
    EXPECT_EQ(static_cast<int>(data.size()), SWrite(p.client, data.data(), static_cast<int>(data.size()), 10));
    // Left blocking: a receive with nothing to read waits for its time-out.
    DWORD tv = 100;
    setsockopt(p.client, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&tv), sizeof(tv));
    char c;
    EXPECT_EQ(SOCKET_ERROR, recv(p.client, &c, 1, 0));
    EXPECT_EQ(WSAETIMEDOUT, WSAGetLastError());
    // Half-closing sends a FIN, so the reader's recv returns 0 and the thread ends before the
    // comparison.
    shutdown(p.client, SD_SEND);
    reader.join();
    EXPECT_TRUE(got == data);
}

// The peer never reads: the first call fills the buffers and returns the part that went;
// the next one has nothing accepted and times out. Both keep their deadline.
// Both senders: SWrite switches the mode itself; the segment sender keeps its socket
// non-blocking and calls SWriteNonBlocking.
struct Sender {
    const char* name;
    bool nonBlocking;
    // Both writers share this signature: socket, buffer, length and a time-out in seconds.
    int (*write)(SOCKET, const char*, int, int);
};
// Gives SWriteNonBlocking a plain function with exactly the type that Sender::write holds.
int SWriteNonBlockingNoStop(SOCKET s, const char* buffer, int length, int timeoutSeconds) {
    return SWriteNonBlocking(s, buffer, length, timeoutSeconds);
}
const Sender kSenders[] = {{"SWrite", false, SWrite}, {"SWriteNonBlocking", true, SWriteNonBlockingNoStop}};

class SWriteDeadline : public ::testing::TestWithParam<Sender> {};

TEST_P(SWriteDeadline, PeerThatStopsReadingKeepsTheDeadline) {
    const Sender& w = GetParam();
    Pair p("127.0.1.15");
    ASSERT_EQ(0, p.connected);
    // The non-blocking writer expects its caller to have put the socket in that mode already.
    if (w.nonBlocking) {
        ASSERT_EQ(0, SetSocketNonBlocking(p.client, 1));
    }
    // 64 MiB is far more than the loopback buffers hold, so with a peer that never reads, the
    // first write can only send part of it.
    std::vector<char> data(64 * 1024 * 1024, 'x');
    // A linger of {1, 0} makes closing the server socket a hard reset, which frees a writer that
    // is stuck.
    linger hard = {1, 0};
    setsockopt(p.server, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof(hard));
    // As a last resort, the server is closed after 15 s. The EXPECT_FALSE(reset.Fired()) check at
    // the end shows the deadlines ended the writes on their own.
    loopback::Watchdog reset(15000, [&] {
        closesocket(p.server);
        p.server = INVALID_SOCKET;
    });
    // Each call keeps its deadline within 1.5 s, beyond the time the platform held the test up.
    loopback::HeldUp heldUp;
    ULONGLONG heldBefore = heldUp.Ms();
    ULONGLONG t0 = loopback::Now();
    int first = w.write(p.client, data.data(), static_cast<int>(data.size()), 1);
    ULONGLONG took = loopback::Now() - t0;
    EXPECT_GT(first, 0);
    EXPECT_LT(first, static_cast<int>(data.size()));
    ULONGLONG held = heldUp.Ms() - heldBefore;
    EXPECT_LT(took, 2500u + held) << "held up " << held << " ms";

    int second = 0, error = 0, socketError = 0;
    // Stops as soon as a call fails. Up to four calls are allowed because buffers may still drain
    // a little and let a call send a few bytes.
    for (int i = 0; i < 4 && second >= 0; ++i) {  // buffers may still drain a little
        heldBefore = heldUp.Ms();
        errno = 0;
        t0 = loopback::Now();
        second = w.write(p.client, data.data(), static_cast<int>(data.size()), 1);
        took = loopback::Now() - t0;
        error = errno;
        socketError = WSAGetLastError();
        held = heldUp.Ms() - heldBefore;
        EXPECT_LT(took, 2500u + held) << "held up " << held << " ms";
    }
    EXPECT_EQ(-2, second);
    EXPECT_EQ(138, error);
    EXPECT_EQ(WSAETIMEDOUT, socketError);
    // Only the last call's duration is checked against the 1 s floor; it is the call that ran out
    // its full deadline.
    EXPECT_GE(took, 900u);
    EXPECT_FALSE(reset.Fired());
}

INSTANTIATE_TEST_SUITE_P(Senders, SWriteDeadline, ::testing::ValuesIn(kSenders),
                         [](const ::testing::TestParamInfo<Sender>& i) { return std::string(i.param.name); });

TEST(SWriteNonBlocking, SendsTheWholeBufferAndKeepsTheMode) {
    Pair p("127.0.1.17");
    ASSERT_EQ(0, p.connected);
    ASSERT_EQ(0, SetSocketNonBlocking(p.client, 1));
    std::vector<char> data(3 * 1024 * 1024);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 5 + (i >> 11));
    std::vector<char> got;
    std::thread reader([&] { got = ReadAll(p.server, 10000); });
    // 3 MiB in 32768-byte chunks is 96 calls, and each must report its whole chunk as sent.
    for (size_t at = 0; at < data.size(); at += 32768)
        ASSERT_EQ(32768, SWriteNonBlocking(p.client, data.data() + at, 32768, 10));
    char c;
    EXPECT_EQ(SOCKET_ERROR, recv(p.client, &c, 1, 0));
    // WSAEWOULDBLOCK proves that SWriteNonBlocking left the socket non-blocking.
    EXPECT_EQ(WSAEWOULDBLOCK, WSAGetLastError());
    // Argument checks apply in non-blocking mode too: a null buffer gives -1.
    EXPECT_EQ(-1, SWriteNonBlocking(p.client, nullptr, 4, 5));
    shutdown(p.client, SD_SEND);
    reader.join();
    EXPECT_TRUE(got == data);
}

TEST(SWrite, ClosedPeerIsAnError) {
    Pair p("127.0.1.16");
    ASSERT_EQ(0, p.connected);
    linger hard = {1, 0};
    setsockopt(p.server, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof(hard));
    closesocket(p.server);
    p.server = INVALID_SOCKET;
    // Gives the reset time to reach the client before the writes begin.
    Sleep(100);
    std::vector<char> data(1 << 16, 'y');
    int r = 0;
    // The first writes may still be taken into the local buffer, so up to ten are tried until one
    // fails.
    for (int i = 0; i < 10 && r >= 0; ++i) r = SWrite(p.client, data.data(), static_cast<int>(data.size()), 2);
    EXPECT_EQ(-1, r);
}

TEST(SocketOptions, BufferSizesKeepAliveAndTypeOfService) {
    SOCKET s = NewSocket();
    EXPECT_EQ(0, SetSocketBufSize(s, 70000, 90000));
    int rcv = -1, snd = -1;
    EXPECT_EQ(0, GetSocketBufSize(s, &rcv, &snd));
    // Only lower bounds are checked, since the platform may grant more than the requested size.
    EXPECT_GE(rcv, 70000);
    EXPECT_GE(snd, 90000);
    // A null pointer for the receive size is accepted and skipped.
    EXPECT_EQ(0, GetSocketBufSize(s, nullptr, &snd));
    EXPECT_EQ(0, SetSocketBufSize(s, 0, 0));

    EXPECT_EQ(0, SetSocketKeepAlive(s, 1));
    EXPECT_EQ(0, SetSocketTypeOfService(s, 8));
    int tos = 0, len = sizeof(tos);
    ASSERT_EQ(0, getsockopt(s, IPPROTO_IP, IP_TOS, reinterpret_cast<char*>(&tos), &len));
    EXPECT_EQ(8, tos);
    EXPECT_EQ(0, SetSocketNonBlocking(s, 1));
    EXPECT_EQ(0, SetSocketNonBlocking(s, 0));
    closesocket(s);

    // A closed handle: the failed queries store 0 and the failure is returned.
    rcv = snd = 5;
    // Querying a closed handle fails with a nonzero result and writes 0 to both outputs,
    // overwriting the 5s.
    EXPECT_NE(0, GetSocketBufSize(s, &rcv, &snd));
    EXPECT_EQ(0, rcv);
    EXPECT_EQ(0, snd);
    EXPECT_NE(0, SetSocketBufSize(s, 1000, 1000));
}

TEST(CloseSocket, NegativeHandleClosesNothing) {
    errno = 0;
    // A handle of -1 is refused before any close, with -1 and 9 in errno.
    EXPECT_EQ(-1, CloseSocket(static_cast<SOCKET>(-1)));
    EXPECT_EQ(9, errno);
    SOCKET s = NewSocket();
    EXPECT_EQ(0, CloseSocket(s));
    // The raw close failing on the same handle shows that CloseSocket really released it.
    EXPECT_EQ(SOCKET_ERROR, CloseSocketRaw(s));
}

TEST(TimeOfDay, AgreesWithTheCalendarClock) {
    EXPECT_EQ(-1, TimeOfDay(nullptr));
    // tv_usec starts at -1 so the range checks below fail unless TimeOfDay wrote it.
    TimeValue tv = {0, -1};
    ASSERT_EQ(0, TimeOfDay(&tv));
    int64_t now = 0;
    uint32_t low = CurrentTime(&now);
    // CurrentTime returns the low 32 bits of the 64-bit seconds it stores through its argument.
    EXPECT_EQ(static_cast<uint32_t>(now), low);
    EXPECT_NEAR(static_cast<double>(now), static_cast<double>(tv.tv_sec), 2.0);
    EXPECT_GE(tv.tv_usec, 0);
    EXPECT_LT(tv.tv_usec, 1000000);
    EXPECT_NEAR(static_cast<double>(time(nullptr)), static_cast<double>(now), 2.0);
}
