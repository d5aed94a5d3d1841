// The upload server side of the stand-in driven by a raw client: segment split, sink content,
// resume from the segment list, throttle, refused connections, hostile segment records, data
// connections cut or held, rewritten segment lists and the close after a segment.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "provider/Provider.h"
#include "tests/support/RawClient.h"
#include "tests/support/TempDir.h"

using namespace protocol;
using provider::Fault;
using provider::Provider;
using provider_test::Client;

namespace {

// The user id has bits above 32 set; segment records carry only uint32_t(kUser), which is 5, while
// control requests carry the full 64-bit value.
const uint64_t kUser = 0x200000005ull;
// Server id registered in StartAt and placed in every upload announcement and segment record, so
// both sides refer to the same entry.
const uint32_t kServer = 6;

// Bytes that differ from their neighbours, so a misplaced piece shows.
Bytes Pattern(size_t size) {
    // The content is a pure function of the index, so any prefix or slice can be rebuilt for
    // comparison without keeping the bytes sent.
    Bytes b(size);
    // Only the low 8 bits of each term survive the cast. For example, i = 1 gives 131, i = 2 gives
    // 262, stored as 6, and i = 256 gives 0 ^ 1 = 1.
    for (size_t i = 0; i < size; ++i) b[i] = uint8_t((i * 131u) ^ (i >> 8) ^ (i >> 16));
    return b;
}

// Each test owns one Provider and must call StartAt before any helper, because every helper opens
// its own fresh client connection to m_host.
class UploadSideTest : public ::testing::Test {
protected:
    // Each test uses its own loopback address so the fixed control and data ports never clash. An
    // ASSERT failure here returns only from this helper, and the test continues.
    void StartAt(const std::string& host) {
        m_host = host;
        ASSERT_TRUE(m_provider.Start(host));
        State().AddUser({"u@b.cn", "pw", kUser, 0, 0});
        // The server entry points back at the same host and control port, so announcements naming
        // kServer resolve to this provider.
        State().AddServer({kServer, host, 0, 0, kControlPort});
    }
    provider::ProviderState& State() { return m_provider.State(); }

    // Announces an upload and returns the file id from the reply. It returns 0 when the send, the
    // reply or its parsing fails, and callers treat 0 as a refused announcement.
    uint64_t Announce(uint64_t size, uint32_t threads) {
        Client c(m_host, kControlPort);
        Bytes m;
        uint64_t fileId = 0;
        if (!c.Send(BuildUploadFile(kUser, size, kServer, threads, "f.bin", "C:\\f.bin")) ||
            !ReadReply(c.Fn(), MSG_CODE_REQ_UPLOAD_FILE, HeaderCheck::Magic, m) ||
            !ParseUploadFileReply(m.data(), m.size(), fileId))
            return 0;
        // On success this is the id the server assigned; its low 32 bits are what data records
        // carry.
        return fileId;
    }
    // Fetches the segment list over a new control connection. Failures are reported with EXPECT,
    // so the caller may get an empty or partial vector and go on.
    std::vector<SegmentInfo> Segments(uint64_t fileId) {
        Client c(m_host, kControlPort);
        Bytes m;
        std::vector<SegmentInfo> out;
        EXPECT_TRUE(c.Send(BuildUploadInfo(kUser, fileId)));
        EXPECT_TRUE(ReadReply(c.Fn(), MSG_CODE_REQ_UPLOAD_INFO, HeaderCheck::NonZeroLength, m));
        EXPECT_TRUE(ParseSegmentList(m.data(), m.size(), out));
        return out;
    }
    // Reads the whole file list and returns the finished flag of the matching entry. A file that
    // is not listed counts as a failure and reads as unfinished.
    bool FinishedFlag(uint64_t fileId) {
        Client c(m_host, kControlPort);
        Bytes m;
        std::vector<FileEntry> files;
        EXPECT_TRUE(c.Send(BuildFileList(kUser)));
        EXPECT_TRUE(ReadReply(c.Fn(), MSG_CODE_REQ_FILE_LIST, HeaderCheck::NonZeroLength, m));
        EXPECT_TRUE(ParseFileList(m.data(), m.size(), files));
        for (const FileEntry& f : files)
            if (f.fileId == fileId) return f.finished;
        ADD_FAILURE() << "file " << fileId << " not listed";
        return false;
    }
    // Opens one data connection per segment first, then streams them, as parallel senders do.
    void SendSegments(uint64_t fileId, const std::vector<SegmentInfo>& segments, const Bytes& content) {
        // All connections stay alive until the function returns, so every segment is in flight at
        // once rather than one after another.
        std::vector<std::unique_ptr<Client>> connections;
        for (size_t i = 0; i < segments.size(); ++i) {
            connections.emplace_back(new Client(m_host, kDataPort));
            ASSERT_TRUE(connections.back()->Connected());
        }
        for (size_t i = 0; i < segments.size(); ++i) {
            const SegmentInfo& seg = segments[i];
            // User and file id are cut to 32 bits here. The offset, done and remaining values are
            // copied from the list as given, so a resumed list sends only what is still missing.
            Bytes out = ToBytes(MakeSegmentRecord(kServer, seg.segmentNumber, uint32_t(kUser), uint32_t(fileId),
                                                  seg.startOffset, seg.bytesDone, seg.bytesRemaining));
            // The payload starts at startOffset, which for a resumed list already includes
            // bytesDone. A segment with nothing remaining sends a bare record.
            out.insert(out.end(), content.begin() + seg.startOffset,
                       content.begin() + seg.startOffset + seg.bytesRemaining);
            // A cut or stalled connection may fail the send: what arrived is checked instead.
            connections[i]->Send(out);
        }
    }
    // Reads the provider's state directly instead of asking over the protocol, so it sees bytes as
    // they are stored. An unknown file gives 0.
    uint64_t ReceivedBytes(uint64_t fileId) {
        uint64_t done = 0;
        auto file = State().File(fileId);
        if (file)
            for (const auto& s : file->segments) done += s.received;
        return done;
    }
    // Polls every 10 ms and returns true once at least the given number of bytes has arrived. Only
    // sleep time is counted, so the real wait can run a little longer than timeoutMs.
    bool WaitForReceived(uint64_t fileId, uint64_t bytes, int timeoutMs) {
        for (int waited = 0; waited < timeoutMs; waited += 10) {
            if (ReceivedBytes(fileId) >= bytes) return true;
            Sleep(10);
        }
        return false;
    }

    // A fresh provider for each test case, so faults, throttles and recorded requests never leak
    // between tests.
    Provider m_provider;
    std::string m_host;
};

}  // namespace

TEST_F(UploadSideTest, SegmentsCoverTheFileAndTheSinkHoldsItsBytes) {
    StartAt("127.0.9.1");
    TempDir sinkFolder;
    const std::wstring folder = static_cast<const wchar_t*>(sinkFolder.Path());
    for (bool toFile : {false, true}) {
        // The run without a folder is the one traced as the memory sink; the file sink writes into
        // the temporary folder.
        State().SetSinkFolder(toFile ? folder : std::wstring());
        // The sizes cover empty, one byte, exactly 32768, one byte past it, and a size that does
        // not divide evenly by the thread counts.
        for (uint64_t size : {0u, 1u, 32768u, 32769u, 40000u}) {
            for (uint32_t threads : {1u, 5u, 10u}) {
                SCOPED_TRACE(testing::Message() << (toFile ? "file" : "memory") << " sink, " << size << " bytes, "
                                                << threads << " threads");
                const Bytes content = Pattern(size);
                uint64_t fileId = Announce(size, threads);
                ASSERT_NE(fileId, 0u);
                std::vector<SegmentInfo> segments = Segments(fileId);
                // Equal contiguous ranges from 0 to the end, never an empty one.
                uint64_t each = size ? (size + threads - 1) / threads : 0;
                // The count is ceil(size / each), which can be below threads. With 32769 bytes and
                // 10 threads, each is 3277 and the count is 10, the last segment holding 3276.
                // With 1 byte and 5 threads, each is 1 and the count is 1.
                ASSERT_EQ(segments.size(), size ? (size + each - 1) / each : 0u);
                uint64_t next = 0;
                for (size_t i = 0; i < segments.size(); ++i) {
                    EXPECT_EQ(segments[i].segmentNumber, i);
                    EXPECT_EQ(segments[i].startOffset, next);
                    EXPECT_EQ(segments[i].bytesDone, 0u);
                    EXPECT_GT(segments[i].bytesRemaining, 0u);
                    EXPECT_LE(segments[i].bytesRemaining, each);
                    next += segments[i].bytesRemaining;
                }
                EXPECT_EQ(next, size);
                // An empty file counts as finished as soon as it is announced; any other size
                // waits for its bytes.
                EXPECT_EQ(FinishedFlag(fileId), size == 0);

                SendSegments(fileId, segments, content);
                ASSERT_TRUE(State().WaitForFinished(fileId, 10000));
                Bytes stored;
                ASSERT_TRUE(State().Content(fileId, stored));
                EXPECT_TRUE(stored == content);
                EXPECT_TRUE(FinishedFlag(fileId));
                // After completion every listed segment reports nothing remaining.
                for (const SegmentInfo& s : Segments(fileId)) EXPECT_EQ(s.bytesRemaining, 0u);
            }
        }
    }
    // A deleted upload takes its sink file along.
    uint64_t fileId = Announce(10, 1);
    // The loop's last pass set the file sink, so this announcement gets a part file named after
    // its id in that folder.
    std::wstring part = folder + L"\\upload-" + std::to_wstring(fileId) + L".part";
    // The part file exists right after the announcement, before any data is sent.
    EXPECT_NE(GetFileAttributesW(part.c_str()), INVALID_FILE_ATTRIBUTES);
    Client c(m_host, kControlPort);
    ASSERT_TRUE(c.Send(BuildDeleteFile(kUser, fileId)));
    // The check waits until the delete request has been recorded before looking for the file.
    ASSERT_TRUE(State().WaitForRequests(MSG_CODE_REQ_DELETE_FILE, 1, 5000));
    EXPECT_EQ(GetFileAttributesW(part.c_str()), INVALID_FILE_ATTRIBUTES);
    // None of the records sent across all sizes, sinks and thread counts was refused.
    EXPECT_EQ(State().RefusedSegments(), 0u);
    EXPECT_EQ(Announce(0x100000000ull, 1), 0u) << "a file beyond 32-bit offsets cannot be segmented";
}

TEST_F(UploadSideTest, BrokenDataConnectionsResumeFromTheSegmentList) {
    StartAt("127.0.9.2");
    struct Case {
        const char* name;
        uint32_t threads;
        Fault fault;
        uint64_t arrivedBefore;  // bytes the server holds before the resume
    };
    // Each fault applies to the given number of data connections. cutOne ends the only segment
    // after 10000 of its 40000 bytes. cutEach ends each of 5 segments of 8000 after 777 bytes.
    // cutToNothing ends all 10 connections at once. stallOne keeps its one connection without
    // storing anything.
    Fault cutOne, cutEach, cutToNothing, stallOne;
    cutOne.cutAfterBytes = 10000;
    cutOne.times = 1;
    cutEach.cutAfterBytes = 777;
    cutEach.times = 5;
    cutToNothing.cutAfterBytes = 0;
    cutToNothing.times = 10;
    stallOne.stall = true;
    stallOne.times = 1;
    const uint64_t size = 40000;
    const Case cases[] = {
        {"cut after 10000 bytes", 1, cutOne, 10000},
        {"every segment cut after 777 bytes", 5, cutEach, 5 * 777},
        {"cut before any byte", 10, cutToNothing, 0},
        {"stalled connection", 1, stallOne, 0},
    };
    const Bytes content = Pattern(size);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t fileId = Announce(size, c.threads);
        ASSERT_NE(fileId, 0u);
        std::vector<SegmentInfo> first = Segments(fileId);
        State().SetFault(MSG_CODE_SEND_FILE_DATA, c.fault);
        // Requests recorded before this case, so the wait below counts only this case's
        // connections.
        size_t before = State().RequestsOf(MSG_CODE_SEND_FILE_DATA).size();
        SendSegments(fileId, first, content);
        // One recorded request per segment shows every faulted connection has been taken in before
        // the stored total is checked.
        ASSERT_TRUE(State().WaitForRequests(MSG_CODE_SEND_FILE_DATA, before + first.size(), 5000));
        ASSERT_TRUE(WaitForReceived(fileId, c.arrivedBefore, 5000));
        Sleep(100);  // nothing more may trickle in
        EXPECT_EQ(ReceivedBytes(fileId), c.arrivedBefore);
        EXPECT_FALSE(FinishedFlag(fileId));
        // Faults are cleared before the resume so the second round of connections goes through.
        State().ClearFaults();

        std::vector<SegmentInfo> rest = Segments(fileId);
        // The resumed list keeps every segment, including ones that received nothing.
        ASSERT_EQ(rest.size(), first.size());
        uint64_t done = 0;
        for (size_t i = 0; i < rest.size(); ++i) {
            // Each segment moves forward by what it holds. For the single cut segment this gives
            // start 10000, done 10000 and 30000 remaining.
            EXPECT_EQ(rest[i].startOffset, first[i].startOffset + rest[i].bytesDone);
            EXPECT_EQ(rest[i].bytesDone + rest[i].bytesRemaining, first[i].bytesRemaining);
            done += rest[i].bytesDone;
        }
        EXPECT_EQ(done, c.arrivedBefore);
        // Only the missing bytes are sent again, from each segment's new offset.
        SendSegments(fileId, rest, content);
        ASSERT_TRUE(State().WaitForFinished(fileId, 10000));
        Bytes stored;
        ASSERT_TRUE(State().Content(fileId, stored));
        EXPECT_TRUE(stored == content);
        EXPECT_TRUE(FinishedFlag(fileId));
    }
    // Cut and stalled connections are not counted as refused segments.
    EXPECT_EQ(State().RefusedSegments(), 0u);
}

TEST_F(UploadSideTest, ThrottleHoldsAnUploadMidwayUntilLifted) {
    StartAt("127.0.9.3");
    struct Case {
        const char* name;
        uint32_t threads;
        bool overall;
    };
    const Case cases[] = {{"per connection", 1, false}, {"overall", 4, true}};
    // At 40000 bytes/s the 80000-byte file needs about 2 s. In the overall case its 4 segments
    // share that one rate.
    const uint64_t size = 80000, rate = 40000;
    const Bytes content = Pattern(size);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The second argument picks the case's kind of throttle, per connection or overall.
        State().SetThrottle(rate, c.overall);
        uint64_t fileId = Announce(size, c.threads);
        auto start = std::chrono::steady_clock::now();
        SendSegments(fileId, Segments(fileId), content);
        // At 40000 bytes/s the first 6000 bytes take at least 0.1 s, the whole file 2 s.
        ASSERT_TRUE(WaitForReceived(fileId, 6000, 5000));
        double firstPart = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_GE(firstPart, 0.1);
        // Midway the file is still short of its size, so the throttle really holds it.
        EXPECT_LT(ReceivedBytes(fileId), size);
        EXPECT_FALSE(FinishedFlag(fileId));

        // A rate of 0 lifts the throttle, and the rest of the upload must then finish within the
        // wait.
        State().SetThrottle(0, false);
        ASSERT_TRUE(State().WaitForFinished(fileId, 10000));
        Bytes stored;
        ASSERT_TRUE(State().Content(fileId, stored));
        EXPECT_TRUE(stored == content);
    }
    // A slow rate really is slow: 3000 bytes at 10000 bytes/s take about 0.3 s.
    State().SetThrottle(10000, false);
    uint64_t fileId = Announce(3000, 1);
    auto start = std::chrono::steady_clock::now();
    SendSegments(fileId, Segments(fileId), Pattern(3000));
    ASSERT_TRUE(State().WaitForFinished(fileId, 10000));
    // The lower bound of 0.2 s leaves a margin under the expected 0.3 s.
    EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 0.2);
    State().SetThrottle(0, false);
}

TEST_F(UploadSideTest, ClosedListenersRefuseUntilReopened) {
    StartAt("127.0.9.4");
    const Bytes content = Pattern(5000);
    for (bool control : {true, false}) {
        SCOPED_TRACE(control ? "control port" : "data port");
        // Both servers are reached through their common TcpServer base, so one loop body tests
        // either listener.
        provider::TcpServer& server = control ? static_cast<provider::TcpServer&>(m_provider.Control())
                                              : static_cast<provider::TcpServer&>(m_provider.Data());
        uint16_t port = control ? kControlPort : kDataPort;
        // The announcement and the list go over the control port, which the previous pass
        // reopened, so both passes start from open listeners.
        uint64_t fileId = Announce(content.size(), 2);
        ASSERT_NE(fileId, 0u);
        std::vector<SegmentInfo> segments = Segments(fileId);
        {
            Client kept(m_host, port);  // a connection made before the close goes on
            ASSERT_TRUE(kept.Connected());
            server.CloseListener();
            EXPECT_FALSE(server.Listening());
            Client refused(m_host, port);
            EXPECT_FALSE(refused.Connected());
            // With no listener on the port, the connection attempt fails with a refusal rather
            // than a timeout.
            EXPECT_EQ(refused.Error(), WSAECONNREFUSED);
            if (control) {
                Bytes m;
                ASSERT_TRUE(kept.Send(BuildUploadInfo(kUser, fileId)));
                // The connection accepted before the close is still served.
                EXPECT_TRUE(ReadReply(kept.Fn(), MSG_CODE_REQ_UPLOAD_INFO, HeaderCheck::NonZeroLength, m));
            }
        }
        ASSERT_TRUE(server.Reopen());
        EXPECT_TRUE(server.Listening());
        // Reopening listens on the same port as before, so clients need no new address.
        EXPECT_EQ(server.Port(), port);
        // The segments listed before the close are still valid after the reopen, and the upload
        // completes on the reopened listener.
        SendSegments(fileId, segments, content);
        ASSERT_TRUE(State().WaitForFinished(fileId, 10000));
        Bytes stored;
        ASSERT_TRUE(State().Content(fileId, stored));
        EXPECT_TRUE(stored == content);
    }
}

TEST_F(UploadSideTest, HostileSegmentRecordsAreRefusedAndWriteNothing) {
    StartAt("127.0.9.5");
    const uint64_t size = 30000;
    uint64_t fileId = Announce(size, 3);  // segments of 10000 bytes at 0, 10000 and 20000
    ASSERT_NE(fileId, 0u);
    const Bytes content = Pattern(size);
    // Segment 1 gets its first 100 bytes, so its next byte is at 10100.
    SendSegments(fileId, {SegmentInfo{1, 10000, 0, 100}}, content);
    ASSERT_TRUE(WaitForReceived(fileId, 100, 5000));

    struct Case {
        const char* name;
        int64_t segment, fileId, offset, remaining;
    };
    const int64_t id = int64_t(fileId);
    // The boundaries are checked against the state set up above. 9990 lies before segment 1's
    // start at 10000. 10200 skips past its next missing byte at 10100. 0 + 10001 overruns segment
    // 0's end at 10000. 10100 + 9901 = 20001 overruns segment 1's end at 20000.
    const Case cases[] = {
        {"unknown file id", 0, id + 1, 0, 100},
        {"file id 0", 0, 0, 0, 100},
        {"unknown segment", 7, id, 0, 100},
        {"negative segment", -1, id, 0, 100},
        {"negative offset", 0, id, -5, 100},
        {"offset before the segment", 1, id, 9990, 100},
        {"offset past the next missing byte", 1, id, 10200, 100},
        {"offset past the segment", 0, id, 15000, 100},
        {"offset past the file", 2, id, 40000, 100},
        {"more than the segment holds", 0, id, 0, 10001},
        {"more than the rest of the segment", 1, id, 10100, 9901},
        {"negative remaining", 0, id, 0, -1},
        {"huge remaining", 2, id, 20000, 0x7FFFFFFFFFFFFFFFll},
    };
    uint64_t refused = State().RefusedSegments();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A valid record is built first and then its fields are overwritten with signed 64-bit
        // values, including negative and huge ones.
        SegmentRecord r = MakeSegmentRecord(kServer, 0, uint32_t(kUser), 0, 0, 0, 0);
        r.segmentNumber = c.segment;
        r.fileId = c.fileId;
        r.offset = c.offset;
        r.bytesRemaining = c.remaining;
        Bytes out = ToBytes(r);
        // 4000 filler bytes follow, so a record wrongly accepted would leave a visible mark in the
        // sink or in the received count.
        out.insert(out.end(), 4000, 0xEE);
        size_t before = State().RequestsOf(MSG_CODE_SEND_FILE_DATA).size();
        {
            Client data(m_host, kDataPort);
            ASSERT_TRUE(data.Connected());
            data.Send(out);
            // The wait happens while the connection is still open, so the refusal is counted
            // before the client closes.
            ASSERT_TRUE(State().WaitForRequests(MSG_CODE_SEND_FILE_DATA, before + 1, 5000));
        }
        // Each case adds exactly one refusal.
        EXPECT_EQ(State().RefusedSegments(), ++refused);
        // Segment 1's 100 bytes are still the only bytes held.
        EXPECT_EQ(ReceivedBytes(fileId), 100u);
    }
    // A record of the wrong magic or code is dropped as no data connection at all.
    {
        SegmentRecord r = MakeSegmentRecord(kServer, 0, uint32_t(kUser), uint32_t(fileId), 0, 0, 100);
        // Flipping one bit of the magic is enough to make the header unrecognised.
        r.header.magic ^= 1;
        Client data(m_host, kDataPort);
        Bytes out = ToBytes(r);
        out.insert(out.end(), 100, 0xEE);
        // Nothing is waited for here. The totals below, and the unchanged refusal count at the
        // end, show this record neither wrote data nor counted as refused.
        data.Send(out);
    }
    // More bytes than announced: only the announced ones are taken.
    {
        // Segment 0 is announced for 50 bytes, and 500 filler bytes follow the real ones.
        Bytes out = ToBytes(MakeSegmentRecord(kServer, 0, uint32_t(kUser), uint32_t(fileId), 0, 0, 50));
        out.insert(out.end(), content.begin(), content.begin() + 50);
        out.insert(out.end(), 500, 0xEE);
        Client data(m_host, kDataPort);
        data.Send(out);
        // 100 bytes from segment 1 plus the 50 from segment 0 give the 150 waited for.
        ASSERT_TRUE(WaitForReceived(fileId, 150, 5000));
    }
    Sleep(100);
    EXPECT_EQ(ReceivedBytes(fileId), 150u);
    Bytes stored;
    ASSERT_TRUE(State().Content(fileId, stored));
    // The expected image is zeros everywhere except bytes 0 to 49 and 10000 to 10099, so unwritten
    // parts of the sink read back as zeros.
    Bytes expected(size, 0);
    std::copy(content.begin(), content.begin() + 50, expected.begin());
    std::copy(content.begin() + 10000, content.begin() + 10100, expected.begin() + 10000);
    EXPECT_TRUE(stored == expected) << "refused data left no trace in the sink";

    // The upload still completes from its segment list.
    SendSegments(fileId, Segments(fileId), content);
    ASSERT_TRUE(State().WaitForFinished(fileId, 10000));
    ASSERT_TRUE(State().Content(fileId, stored));
    EXPECT_TRUE(stored == content);
    // Completing the upload adds no refusals.
    EXPECT_EQ(State().RefusedSegments(), refused);
}

TEST_F(UploadSideTest, DataRecordsFindFilesByTheLowBitsOfTheirId) {
    StartAt("127.0.9.6");
    // The record widens a 32-bit id with its sign, so 0x80000010 arrives as a negative number.
    for (uint64_t id : {0x80000010ull, 0x300000020ull, 0xFFFFFFFFull}) {
        SCOPED_TRACE(id);
        // The file is placed straight into the state with a chosen id and two segments of 200 and
        // 100 bytes, bypassing the announcement.
        provider::StoredFile f;
        f.fileId = id;
        f.userId = kUser;
        f.size = 300;
        f.segments = {{0, 0, 200, 0}, {1, 200, 100, 0}};
        // AddFile keeps the requested id rather than assigning one.
        ASSERT_EQ(State().AddFile(f), id);
        const Bytes content = Pattern(300);
        // The records carry uint32_t(id): 0x300000020 arrives as 0x20 and 0xFFFFFFFF arrives as -1
        // after widening, yet each one must still find its file.
        SendSegments(id, Segments(id), content);
        ASSERT_TRUE(State().WaitForFinished(id, 10000));
        Bytes stored;
        ASSERT_TRUE(State().Content(id, stored));
        EXPECT_TRUE(stored == content);
    }
    EXPECT_EQ(State().RefusedSegments(), 0u);
}

TEST_F(UploadSideTest, DataFaultsResetOrHoldTheConnection) {
    StartAt("127.0.9.7");
    // Nothing opens the connection only. Record sends only the segment record. Everything sends
    // the record and the whole segment. UntilFull sends the record and then data until the sends
    // stop being taken.
    enum class Sends { Nothing, Record, Everything, UntilFull };
    struct Case {
        const char* name;
        Fault fault;
        uint64_t size;  // of the file, one segment
        Sends sends;
        uint64_t stored;  // bytes the server keeps
        bool resetClose;  // a held connection's sender closes abortively, else plainly
    };
    // The fault cuts the connection when the given number of the segment's bytes is still missing.
    // With 40000 bytes, cut(10000) keeps 30000, while cut(40001) cuts before any byte is kept.
    auto cut = [](int64_t left) {
        Fault f;
        f.cutWhenLeftBytes = left;
        f.delayMs = 100;  // the sender's socket has taken every byte before the cut
        f.times = 1;
        return f;
    };
    Fault neverRead, stall;
    neverRead.neverRead = true;
    neverRead.times = 1;
    stall.stall = true;
    stall.times = 1;
    // Loopback buffers under Wine took about 4 MB: the held segments are well beyond that.
    const uint64_t small = 40000, large = 16u << 20;
    const Case cases[] = {
        {"cut with 10000 bytes left", cut(10000), small, Sends::Everything, small - 10000, false},
        {"cut after the last byte", cut(0), small, Sends::Everything, small, false},
        {"cut with more left than the segment", cut(small + 1), small, Sends::Everything, 0, false},
        {"never read, full buffers, reset", neverRead, large, Sends::UntilFull, 0, true},
        {"never read, nothing sent, plain close", neverRead, large, Sends::Nothing, 0, false},
        {"stall, full buffers, reset", stall, large, Sends::UntilFull, 0, true},
        {"stall, record read, plain close", stall, large, Sends::Record, 0, false},
    };
    // The small cases use a prefix of this content, which equals Pattern(small) because each byte
    // depends only on its index.
    const Bytes content = Pattern(large);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t fileId = Announce(c.size, 1);
        ASSERT_NE(fileId, 0u);
        const SegmentInfo seg = Segments(fileId).at(0);
        State().SetFault(MSG_CODE_SEND_FILE_DATA, c.fault);
        const size_t before = State().RequestsOf(MSG_CODE_SEND_FILE_DATA).size();
        // Nothing is recorded of a connection that was never read.
        const size_t recorded = c.sends == Sends::Everything || (c.fault.stall && c.sends != Sends::Nothing) ? 1 : 0;
        const Bytes record = ToBytes(MakeSegmentRecord(kServer, seg.segmentNumber, uint32_t(kUser), uint32_t(fileId),
                                                       seg.startOffset, seg.bytesDone, seg.bytesRemaining));
        Client data(m_host, kDataPort);
        ASSERT_TRUE(data.Connected());
        if (c.sends == Sends::Everything) {
            Bytes out = record;
            out.insert(out.end(), content.begin(), content.begin() + c.size);
            ASSERT_TRUE(data.Send(out));
            // The server's cut must show up on the sender as a close or a reset.
            int n = data.ReceiveOne();
            // Wine hands a reset to recv as a close; a send then fails, where after a FIN it would not.
            EXPECT_TRUE(n == 0 || (n < 0 && data.Error() == WSAECONNRESET)) << n << ", error " << data.Error();
            const uint8_t more = 0;
            // A one-byte send fails with a reset, so the server ended the connection abortively.
            EXPECT_EQ(data.SendNow(&more, 1), -1);
            EXPECT_EQ(data.Error(), WSAECONNRESET);
            ASSERT_TRUE(State().WaitForRequests(MSG_CODE_SEND_FILE_DATA, before + recorded, 5000));
        } else {
            if (c.sends != Sends::Nothing) {
                ASSERT_TRUE(data.Send(record));
            }
            if (c.sends == Sends::UntilFull) {
                uint64_t sent = 0;
                auto quietSince = std::chrono::steady_clock::now();
                // Non-blocking sends continue until everything is sent or 300 ms pass with no
                // progress. A return of 0 means nothing was taken this time.
                while (sent < c.size &&
                       std::chrono::steady_clock::now() - quietSince < std::chrono::milliseconds(300)) {
                    int n = data.SendNow(content.data() + sent, size_t(c.size - sent));
                    ASSERT_GE(n, 0) << "error " << data.Error();
                    if (n == 0) {
                        Sleep(5);
                        continue;
                    }
                    sent += uint64_t(n);
                    quietSince = std::chrono::steady_clock::now();
                }
                // Since the server never reads, or stalls, the 16 MiB segment cannot all be taken.
                EXPECT_LT(sent, c.size) << "the sends stop progressing";
            }
            // Waits up to 5 s for the server to see the connection, then lets 100 ms pass, so the
            // check sees a connection that is being held and not one still arriving.
            for (int waited = 0; m_provider.Data().LiveConnections() == 0 && waited < 5000; waited += 10) Sleep(10);
            Sleep(100);
            EXPECT_EQ(m_provider.Data().LiveConnections(), 1u) << "held open";
            ASSERT_TRUE(State().WaitForRequests(MSG_CODE_SEND_FILE_DATA, before + recorded, 5000));
            // The count is checked exactly, so a held connection records nothing beyond its own
            // request.
            EXPECT_EQ(State().RequestsOf(MSG_CODE_SEND_FILE_DATA).size(), before + recorded);
            // The sender closes abortively or plainly, per the case, and either way the server
            // must let go.
            data.Close(c.resetClose);
        }
        // The connection ends with the sender's close, not only with the server's stop.
        auto closed = std::chrono::steady_clock::now();
        for (int waited = 0; m_provider.Data().LiveConnections() > 0 && waited < 5000; waited += 10) Sleep(10);
        EXPECT_EQ(m_provider.Data().LiveConnections(), 0u);
        // The server drops the connection within a second of the sender's close.
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - closed).count(), 1.0);

        EXPECT_EQ(ReceivedBytes(fileId), c.stored);
        std::vector<SegmentInfo> rest = Segments(fileId);
        ASSERT_EQ(rest.size(), 1u);
        // The resumed list starts at the kept byte count. For cut(10000) that is start 30000, done
        // 30000 and 10000 remaining.
        EXPECT_EQ(rest[0].startOffset, c.stored);
        EXPECT_EQ(rest[0].bytesDone, c.stored);
        EXPECT_EQ(rest[0].bytesRemaining, c.size - c.stored);
        // The fault was used up by its one connection: the rest arrives on the next one.
        SendSegments(fileId, rest, content);
        ASSERT_TRUE(State().WaitForFinished(fileId, 20000));
        // A rest of nothing finishes nothing to wait for; its record, still on its way, would take
        // the next case's fault.
        ASSERT_TRUE(State().WaitForRequests(MSG_CODE_SEND_FILE_DATA, before + recorded + rest.size(), 5000));
        Bytes stored;
        ASSERT_TRUE(State().Content(fileId, stored));
        // Only the file's own bytes are compared against the shared content; the size check below
        // rules out extra bytes.
        EXPECT_TRUE(std::equal(stored.begin(), stored.end(), content.begin()));
        EXPECT_EQ(stored.size(), c.size);
    }
    EXPECT_EQ(State().RefusedSegments(), 0u);
}

TEST_F(UploadSideTest, SegmentListsCarryRewrittenDescriptors) {
    StartAt("127.0.9.8");
    const uint64_t size = 30000;
    uint64_t fileId = Announce(size, 3);  // segments of 10000 bytes; segment 1 gets 100 of them
    ASSERT_NE(fileId, 0u);
    // Segment 1 receives its first 100 bytes, so the true list has one segment partly done.
    SendSegments(fileId, {SegmentInfo{1, 10000, 0, 100}}, Pattern(size));
    ASSERT_TRUE(WaitForReceived(fileId, 100, 5000));
    const std::vector<SegmentInfo> truth = Segments(fileId);
    ASSERT_EQ(truth.size(), 3u);

    struct Case {
        const char* name;
        std::optional<uint32_t> start, done, remaining;
        int64_t onlySegment;  // -1: every one
        std::optional<uint32_t> count;
        int times;
    };
    const Case cases[] = {
        {"done at 2^31", std::nullopt, 0x80000000u, std::nullopt, -1, std::nullopt, 1},
        {"done at 2^32 - 1, nothing remaining", std::nullopt, 0xFFFFFFFFu, 0u, -1, std::nullopt, 2},
        {"offset beyond the file, count rewritten too", uint32_t(size + 1), std::nullopt, std::nullopt, -1, 5000u, 1},
        {"offset at 2^32 - 1 of one segment", 0xFFFFFFFFu, std::nullopt, 0x80000000u, 2, std::nullopt, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fault f;
        // The case is captured by value so the edit still works after this loop iteration ends.
        f.editSegment = [c](SegmentDescriptor& d) {
            // When a segment is named, the others are left untouched.
            if (c.onlySegment >= 0 && d.segmentNumber != uint32_t(c.onlySegment)) return;
            if (c.start) d.startOffset = *c.start;
            if (c.done) d.bytesDone = *c.done;
            if (c.remaining) d.bytesRemaining = *c.remaining;
        };
        f.count = c.count;
        f.times = c.times;
        State().SetFault(MSG_CODE_REQ_UPLOAD_INFO, f);
        // The fault is consumed once per request, so each request within its times gets the edited
        // list.
        for (int request = 0; request < c.times; ++request) {
            Client control(m_host, kControlPort);
            Bytes m;
            ASSERT_TRUE(control.Send(BuildUploadInfo(kUser, fileId)));
            ASSERT_TRUE(ReadReply(control.Fn(), MSG_CODE_REQ_UPLOAD_INFO, HeaderCheck::NonZeroLength, m));
            // The body size stays a 4-byte count plus the 3 true descriptors, even when the count
            // field is rewritten to 5000.
            ASSERT_EQ(m.size(), sizeof(PacketHeader) + 4 + truth.size() * sizeof(SegmentDescriptor));
            uint32_t count = 0;
            // The count and descriptors are read as raw bytes, so the edited values are seen
            // exactly as sent.
            std::memcpy(&count, m.data() + sizeof(PacketHeader), 4);
            EXPECT_EQ(count, c.count.value_or(uint32_t(truth.size())));
            for (size_t i = 0; i < truth.size(); ++i) {
                SegmentDescriptor d;
                std::memcpy(&d, m.data() + sizeof(PacketHeader) + 4 + i * sizeof d, sizeof d);
                // A descriptor counts as edited when the case edits every segment or names this
                // index.
                bool edited = c.onlySegment < 0 || c.onlySegment == int64_t(i);
                EXPECT_EQ(d.segmentNumber, truth[i].segmentNumber);
                EXPECT_EQ(d.startOffset, edited ? c.start.value_or(truth[i].startOffset) : truth[i].startOffset);
                EXPECT_EQ(d.bytesDone, edited ? c.done.value_or(truth[i].bytesDone) : truth[i].bytesDone);
                EXPECT_EQ(d.bytesRemaining,
                          edited ? c.remaining.value_or(truth[i].bytesRemaining) : truth[i].bytesRemaining);
            }
        }
        // Once its times are used up the list is the true one again.
        std::vector<SegmentInfo> after = Segments(fileId);
        ASSERT_EQ(after.size(), truth.size());
        for (size_t i = 0; i < truth.size(); ++i) {
            EXPECT_EQ(after[i].startOffset, truth[i].startOffset);
            EXPECT_EQ(after[i].bytesDone, truth[i].bytesDone);
            EXPECT_EQ(after[i].bytesRemaining, truth[i].bytesRemaining);
        }
    }
}

TEST_F(UploadSideTest, DataServerClosesOnceTheSegmentIsRead) {
    StartAt("127.0.9.9");
    struct Case {
        const char* name;
        bool nothingRemaining;  // the segment is complete: the record announces 0 bytes
        bool shutDownFirst;     // the sender shuts down its sending side after its last byte
    };
    const Case cases[] = {
        {"whole segment, sender shut down", false, true},
        {"whole segment, sender still open", false, false},
        {"nothing remaining, sender shut down", true, true},
    };
    const uint64_t size = 20000;
    const Bytes content = Pattern(size);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t fileId = Announce(size, 1);
        ASSERT_NE(fileId, 0u);
        // Completing the upload first leaves a list whose segment has nothing remaining, so the
        // record below announces 0 bytes.
        if (c.nothingRemaining) {
            SendSegments(fileId, Segments(fileId), content);
            ASSERT_TRUE(State().WaitForFinished(fileId, 10000));
        }
        const SegmentInfo seg = Segments(fileId).at(0);
        ASSERT_EQ(seg.bytesRemaining, c.nothingRemaining ? 0u : size);
        Bytes out = ToBytes(MakeSegmentRecord(kServer, seg.segmentNumber, uint32_t(kUser), uint32_t(fileId),
                                              seg.startOffset, seg.bytesDone, seg.bytesRemaining));
        // With nothing remaining the range is empty, and only the record goes out.
        out.insert(out.end(), content.begin() + seg.startOffset,
                   content.begin() + seg.startOffset + seg.bytesRemaining);
        Client data(m_host, kDataPort);
        ASSERT_TRUE(data.Send(out));
        auto sent = std::chrono::steady_clock::now();
        // Half-closing the sending side tells the server no more bytes follow. The case without it
        // shows the server closes anyway once the announced bytes are read.
        if (c.shutDownFirst) data.ShutdownSend();
        // A return of 0 is the server's plain close, with no reset and no waiting for the sender.
        EXPECT_EQ(data.ReceiveOne(), 0) << "error " << data.Error();
        // The close must follow the last byte within a second.
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count(), 1.0);
        ASSERT_TRUE(State().WaitForFinished(fileId, 5000));
        Bytes stored;
        ASSERT_TRUE(State().Content(fileId, stored));
        EXPECT_TRUE(stored == content);
    }
    EXPECT_EQ(State().RefusedSegments(), 0u);
}

// What a segment list says of a file held whole is the server's choice: every segment with
// nothing remaining, a list of none, or a reply with no body at all. An unfinished file is
// listed whole in every mode.
TEST_F(UploadSideTest, FinishedFilesAreListedAsTheModeSays) {
    StartAt("127.0.9.10");
    using Mode = provider::ProviderState::FinishedSegments;
    const uint64_t size = 30000;
    // Both files get 3 segments of 10000 bytes; only the first receives data.
    const uint64_t finished = Announce(size, 3), unfinished = Announce(size, 3);
    ASSERT_NE(finished, 0u);
    ASSERT_NE(unfinished, 0u);
    SendSegments(finished, Segments(finished), Pattern(size));
    ASSERT_TRUE(State().WaitForFinished(finished, 5000));
    // The expected body length for each mode: a 4-byte count plus 3 descriptors, the count alone,
    // or nothing.
    const struct {
        const char* name;
        Mode mode;
        uint32_t bodyLength;  // of the finished file's list
    } cases[] = {
        {"kept", Mode::Keep, 4 + 3 * sizeof(SegmentDescriptor)},
        {"count 0", Mode::CountZero, 4},
        {"empty reply", Mode::EmptyReply, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        State().SetFinishedSegments(c.mode);
        Client control(m_host, kControlPort);
        ASSERT_TRUE(control.Send(BuildUploadInfo(kUser, finished)));
        // Only the header is read, so a zero body length can be seen directly.
        PacketHeader h = {};
        ASSERT_TRUE(ReceiveExact(control.Fn(), &h, sizeof h));
        EXPECT_EQ(h.bodyLength, c.bodyLength);
        // Segments is skipped in the empty-reply mode because its reply check requires a non-zero
        // length.
        if (c.mode != Mode::EmptyReply) {
            const std::vector<SegmentInfo> list = Segments(finished);
            EXPECT_EQ(list.size(), c.mode == Mode::Keep ? 3u : 0u);
            for (const SegmentInfo& s : list) EXPECT_EQ(s.bytesRemaining, 0u);
        }
        // The unfinished file keeps all 3 segments whatever the mode.
        EXPECT_EQ(Segments(unfinished).size(), 3u);
        EXPECT_TRUE(FinishedFlag(finished));
        EXPECT_FALSE(FinishedFlag(unfinished));
    }
    // Keep is restored so the fault test below sees full lists.
    State().SetFinishedSegments(Mode::Keep);

    // A fault held back for the first request: that one is answered, the next closed unanswered.
    Fault later;
    // With after = 1 the first request passes untouched, the second is closed unanswered, and with
    // times = 1 the third is answered again.
    later.after = 1;
    later.times = 1;
    later.closeWithoutReply = true;
    State().SetFault(MSG_CODE_REQ_UPLOAD_INFO, later);
    const bool answered[] = {true, false, true};
    for (bool expected : answered) {
        Client control(m_host, kControlPort);
        Bytes m;
        ASSERT_TRUE(control.Send(BuildUploadInfo(kUser, unfinished)));
        EXPECT_EQ(ReadReply(control.Fn(), MSG_CODE_REQ_UPLOAD_INFO, HeaderCheck::NonZeroLength, m), expected);
    }
}
