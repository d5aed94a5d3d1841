/*
 * Drives filelisting::ListFiles against a provider on a loopback address and checks two things:
 * the listing it returns and the exact order of questions the provider logged. Start seeds the
 * provider with file servers 8 to 10 and a set of stored records, then starts it. Wire turns the
 * provider's request log into "code:id" strings through Asked, so each expected vector spells out
 * the list question (243), each server question (249) and each segments question (245) in the
 * order they were sent. Faults set per request code, directly or through FaultSecond, make chosen
 * answers fail, shrink, stall or carry odd lengths. Within a test, the provider is stopped before
 * each new Start.
 */
#include "client/transfer/FileListing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/app/CAppSettings.h"
#include "client/transfer/CServerExchange.h"
#include "provider/Provider.h"
#include "tests/support/UploadTestSupport.h"

namespace {

// Registered during static initialisation so the network environment is set up before any test
// runs; gtest takes ownership of the object, and the pointer is kept only so the call is made.
testing::Environment* const g_environment = testing::AddGlobalTestEnvironment(new upload_test::NetworkEnvironment);

using filelisting::Kind;

// The user every listing is asked for. Asked reads it back from the list question's body, which is
// why every expected log begins with "243:61".
const uint64_t kUserId = 61;

// Start draws each provider's address from this with Next and points the client's server address
// at it.
upload_test::Addresses g_addresses("127.0.61.");

// A record to seed: its name, the server id it sits on, and whether it is finished. Start gives
// each unfinished record one segment and no segments to a finished one.
struct Stored {
    const char* name;
    uint32_t serverId;
    bool finished;
};

// Finished and unfinished records alternate, each on a server of its own, so a filter or an
// order that is off shows in the ids asked for.
const std::vector<Stored> kMixed = {
    {"u1.bin", 7, false}, {"f1.bin", 8, true}, {"u2.bin", 9, false}, {"f2.bin", 10, true}};

// Of a received request: its code and the id it asks about (user for 243, server for 249,
// file for 245).
std::string Asked(const provider::ReceivedRequest& r) {
    // Stays 0 when the request is too short to hold an id, so a truncated request logs as
    // "code:0".
    uint64_t id = 0;
    // The id sits right after the header, except in an upload-info question, whose body opens with
    // another 8-byte field before the file id. For 245 the read therefore starts at
    // sizeof(PacketHeader) + 8.
    const size_t at = sizeof(protocol::PacketHeader) + (r.code == protocol::MSG_CODE_REQ_UPLOAD_INFO ? 8 : 0);
    if (r.bytes.size() >= at + sizeof id) std::memcpy(&id, r.bytes.data() + at, sizeof id);
    // The code comes first, so "249:8" reads as a file-server question about server 8.
    return std::to_string(r.code) + ":" + std::to_string(id);
}

// The second request of `code` meets `fault`; the first is answered. `lasting`: the fault then
// stays for every later request too.
void FaultSecond(provider::ProviderState& state, uint32_t code, const provider::Fault& fault, bool lasting) {
    // Used for the first request only. It leaves that reply as it is, but while the reply is
    // produced it installs the real fault for the same code, so the first answer goes out
    // untouched and the second request meets `fault`.
    provider::Fault first;
    first.times = 1;
    // state is captured by reference and must outlive the listing that fires this edit. code,
    // fault and lasting are copied, so the caller's fault may go out of scope once this returns.
    first.editReply = [&state, code, fault, lasting](protocol::Bytes&) {
        provider::Fault then = fault;
        // A count of 1 spends the fault on the second request alone; -1 keeps it for the second
        // request and every later one.
        then.times = lasting ? -1 : 1;
        state.SetFault(code, then);
    };
    // Installed last, so the provider starts out with the one-shot fault in place for `code`.
    state.SetFault(code, first);
}

// From the second request of `code` on, each is closed unanswered.
void FailSecond(provider::ProviderState& state, uint32_t code) {
    // Closes the connection instead of answering. Because it is lasting, every request of `code`
    // after the first is closed the same way.
    provider::Fault close;
    close.closeWithoutReply = true;
    FaultSecond(state, code, close, true);
}

// Owns one provider at a time and the ids of the records seeded into it. Helpers read the
// provider's request log back as strings.
class FileListingTest : public testing::Test {
protected:
    // Only the port is set here; the address changes with every Start.
    void SetUp() override { g_Settings.SetServerPort(protocol::kControlPort); }

    // Seeds a fresh provider with servers 8 to 10 and the given records in order, then starts it.
    // Every case calls this before ListFiles.
    void Start(const std::vector<Stored>& files) {
        const std::string address = g_addresses.Next();
        g_Settings.m_strServerAddr = upload_test::Wide(address);
        // Server 7 is handed to the provider itself rather than added below. A later test expects
        // records on server 7 to report the provider's own address as their host.
        m_control = upload_test::NewProvider(address, "list@example.com", kUserId, 7);
        for (uint32_t id = 8; id <= 10; ++id) {
            protocol::ServerInfo server;
            server.serverId = id;
            server.host = "10.0.0." + std::to_string(id);
            server.port = static_cast<uint16_t>(20000 + id);
            m_control->State().AddServer(server);
        }
        // Cleared so that m_ids[i], and Id(i), refer only to the i-th record of this Start.
        m_ids.clear();
        for (const Stored& s : files) {
            provider::StoredFile f;
            f.userId = kUserId;
            f.serverId = s.serverId;
            f.name = s.name;
            f.size = 5000;
            f.forceFinished = s.finished;
            // Every record is 5000 bytes. The one unfinished segment marks 1200 of them done,
            // which the first test reads back as 1200 done and 3800 remaining.
            if (!s.finished) f.segments.push_back({0, 0, 5000, 1200});
            // AddFile returns the id the provider gave the record. The ids are kept in seeding
            // order, so m_ids[i] matches files[i].
            m_ids.push_back(m_control->State().AddFile(f));
        }
        ASSERT_TRUE(m_control->Start(address));
    }

    // The provider's whole request log, in arrival order, as "code:id" strings built by Asked.
    std::vector<std::string> Wire() const {
        std::vector<std::string> asked;
        for (const provider::ReceivedRequest& r : m_control->State().Requests()) asked.push_back(Asked(r));
        return asked;
    }

    // File names of a listing in its own order, for comparison with the seeding order.
    static std::vector<std::string> Names(const filelisting::Listing& listing) {
        std::vector<std::string> names;
        for (const filelisting::ListedFile& f : listing.files) names.push_back(f.file.fileName);
        return names;
    }

    // The provider's id for the file-th seeded record, as text, for building expected "245:"
    // entries.
    std::string Id(size_t file) const { return std::to_string(m_ids[file]); }
    // Four records on servers 8, 9, 10 and 8 (or 9): the list, each server once, each unfinished
    // record's segments.
    std::vector<std::string> FourRecordsAskedFor(bool finished) const {
        // A finished listing asks no segments: the list, then each distinct server once.
        if (finished) return {"243:61", "249:8", "249:9", "249:10"};
        // When unfinished, each server question is followed at once by that record's segments
        // question. A record whose server was already asked goes straight to its segments, so the
        // fourth record yields only "245:" + Id(3).
        return {"243:61", "249:8", "245:" + Id(0), "249:9", "245:" + Id(1), "249:10", "245:" + Id(2), "245:" + Id(3)};
    }

    // Replaced at each Start; tests Stop it before starting the next one.
    std::unique_ptr<provider::Provider> m_control;
    // Ids of the seeded records, in the order Start added them.
    std::vector<uint64_t> m_ids;
};

// Of kMixed, only u1 (server 7) and u2 (server 9) are unfinished. Servers 8 and 10 are never
// asked, and each wanted record's server question is followed directly by its segments question.
TEST_F(FileListingTest, AsksEachWantedRecordsServerThenItsSegmentsInListOrder) {
    Start(kMixed);
    // Kind::Unfinished keeps only records stored as unfinished, in list order.
    const filelisting::Listing unfinished = filelisting::ListFiles(kUserId, Kind::Unfinished);
    EXPECT_EQ(Wire(), (std::vector<std::string>{"243:61", "249:7", "245:" + Id(0), "249:9", "245:" + Id(2)}));
    EXPECT_TRUE(unfinished.listed);
    EXPECT_TRUE(unfinished.complete);
    EXPECT_EQ(Names(unfinished), (std::vector<std::string>{"u1.bin", "u2.bin"}));
    const filelisting::ListedFile& second = unfinished.files[1];
    EXPECT_EQ(second.file.fileId, m_ids[2]);
    EXPECT_EQ(second.server.host, "10.0.0.9");
    EXPECT_EQ(second.server.port, 20009);
    ASSERT_EQ(second.segments.size(), 1u);
    // The seeded segment: 1200 of the 5000 bytes done, 5000 − 1200 = 3800 remaining.
    EXPECT_EQ(second.segments[0].bytesDone, 1200u);
    EXPECT_EQ(second.segments[0].bytesRemaining, 3800u);

    // A second provider with the same records serves the finished listing, so its request log
    // starts empty.
    m_control->Stop();
    Start(kMixed);
    const filelisting::Listing finished = filelisting::ListFiles(kUserId, Kind::Finished);
    // Only servers 8 and 10, those of f1 and f2, are asked, and no segments.
    EXPECT_EQ(Wire(), (std::vector<std::string>{"243:61", "249:8", "249:10"}));
    EXPECT_EQ(Names(finished), (std::vector<std::string>{"f1.bin", "f2.bin"}));
    EXPECT_EQ(finished.files[1].server.host, "10.0.0.10");
    // Finished records carry no segments, even where the server answered.
    EXPECT_TRUE(finished.files[0].segments.empty());
}

// Three records on servers 7, 8 and 9, with every question of one code after the first closed
// unanswered. Each failure costs that record its answer, and the listing still asks every later
// question over a new connection.
TEST_F(FileListingTest, AFailedQuestionCostsItsRecordItsAnswerOnlyAndTheListGoesOnOverANewConnection) {
    const struct {
        Kind kind;
        uint32_t failing;
        std::vector<std::string> wire;  // {0}, {1}, {2}: ids of the stored files
        std::vector<bool> serverKnown;
        std::vector<size_t> segments;
    } cases[] = {
        // The files whose segments did not come are kept without them.
        {Kind::Unfinished,
         protocol::MSG_CODE_REQ_UPLOAD_INFO,
         {"243:61", "249:7", "245:{0}", "249:8", "245:{1}", "249:9", "245:{2}"},
         {true, true, true},
         {1, 0, 0}},
        // The files whose server did not answer are kept without it, with their segments.
        {Kind::Unfinished,
         protocol::MSG_CODE_REQ_FILE_SERVER,
         {"243:61", "249:7", "245:{0}", "249:8", "245:{1}", "249:9", "245:{2}"},
         {true, false, false},
         {1, 1, 1}},
        {Kind::Finished,
         protocol::MSG_CODE_REQ_FILE_SERVER,
         {"243:61", "249:7", "249:8", "249:9"},
         {true, false, false},
         {0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        const bool finished = c.kind == Kind::Finished;
        // All three records share the case's kind, so every one is wanted.
        Start({{"a.bin", 7, finished}, {"b.bin", 8, finished}, {"c.bin", 9, finished}});
        // From here on, the first question of c.failing is answered and each later one is closed
        // unanswered.
        FailSecond(m_control->State(), c.failing);
        const filelisting::Listing listing = filelisting::ListFiles(kUserId, c.kind);
        std::vector<std::string> wire = c.wire;
        // Replaces each "{i}" placeholder with the id of the i-th seeded record; for example,
        // "245:{1}" becomes "245:" + Id(1).
        for (std::string& w : wire) {
            for (size_t i = 0; i < 3; ++i) {
                const std::string mark = "{" + std::to_string(i) + "}";
                if (w.find(mark) != std::string::npos) w.replace(w.find(mark), mark.size(), Id(i));
            }
        }
        // Every question is still asked, in the same order as with no fault; a closed question
        // does not end the listing.
        EXPECT_EQ(Wire(), wire);
        EXPECT_TRUE(listing.listed);
        // A listing that lost some answers still counts as complete.
        EXPECT_TRUE(listing.complete);
        ASSERT_EQ(Names(listing), (std::vector<std::string>{"a.bin", "b.bin", "c.bin"}));
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(listing.files[i].serverKnown, c.serverKnown[i]) << i;
            EXPECT_EQ(listing.files[i].segments.size(), c.segments[i]) << i;
            // A record whose server did not answer has an empty host, whether or not its segments
            // came.
            if (!c.serverKnown[i]) {
                EXPECT_TRUE(listing.files[i].server.host.empty()) << i;
            }
        }
        m_control->Stop();
    }
}

// Five malformed or cut answers to the second server question, the one for server 9, each tried
// for both kinds. The fault is spent once, so server 10 is asked and answered normally.
TEST_F(FileListingTest, AFileServerReplyThatIsOnlyAHeaderOrShortLeavesThatServerUnknownAndListsTheRest) {
    using Edit = std::function<void(protocol::Bytes&)>;
    // Cuts the reply to its header and writes 0 into the header's length field, at byte 8 after
    // the magic and the code.
    const Edit headerOnly = [](protocol::Bytes& reply) {
        reply.resize(sizeof(protocol::PacketHeader));
        const uint32_t none = 0;
        std::memcpy(reply.data() + 8, &none, sizeof none);
    };
    // The header announces a record that never comes whole, on a connection kept open: the
    // server fell silent once, and the rest is asked over a new connection.
    const Edit headerWithoutItsRecord = [](protocol::Bytes& reply) { reply.resize(sizeof(protocol::PacketHeader)); };
    // Keeps the announced length but only 30 bytes: the 12-byte header and 18 of the record.
    const Edit cutRecord = [](protocol::Bytes& reply) { reply.resize(30); };
    // Whole, but shorter than a record.
    const Edit shortRecord = [](protocol::Bytes& reply) {
        // The length field now says 18, exactly the bytes sent, while a record takes 44.
        reply.resize(30);
        const uint32_t length = 30 - sizeof(protocol::PacketHeader);
        std::memcpy(reply.data() + 8, &length, sizeof length);
    };
    // Wraps an edit into a fault; FaultSecond decides which question it applies to.
    const auto editing = [](const Edit& edit) {
        provider::Fault f;
        f.editReply = edit;
        return f;
    };
    // Sends only the first 20 bytes of the reply, the header and 8 bytes of the record, and then
    // closes.
    provider::Fault closedAfter20;
    closedAfter20.shortBytes = 20;
    const struct {
        const char* name;
        provider::Fault fault;
        bool restAsked;
    } faults[] = {
        {"header only", editing(headerOnly), true},
        {"record shorter than a record", editing(shortRecord), true},
        {"closed after 20 bytes", closedAfter20, true},
        {"header without its record", editing(headerWithoutItsRecord), true},
        {"record cut short", editing(cutRecord), true},
    };
    for (const auto& f : faults) {
        for (Kind kind : {Kind::Unfinished, Kind::Finished}) {
            SCOPED_TRACE(std::string(f.name) + (kind == Kind::Finished ? ", finished" : ", unfinished"));
            const bool finished = kind == Kind::Finished;
            // Records on servers 8, 9 and 10, so the second server question, the one that meets
            // the fault, is for b.bin.
            Start({{"a.bin", 8, finished}, {"b.bin", 9, finished}, {"c.bin", 10, finished}});
            // Not lasting: only the question for server 9 meets the fault.
            FaultSecond(m_control->State(), protocol::MSG_CODE_REQ_FILE_SERVER, f.fault, false);
            const filelisting::Listing listing = filelisting::ListFiles(kUserId, kind);
            EXPECT_TRUE(listing.complete);
            ASSERT_EQ(Names(listing), (std::vector<std::string>{"a.bin", "b.bin", "c.bin"}));
            const filelisting::ListedFile& failed = listing.files[1];
            EXPECT_FALSE(failed.serverKnown);
            EXPECT_TRUE(failed.server.host.empty());
            // The record keeps its own server id even when that server's answer was lost.
            EXPECT_EQ(failed.file.serverId, 9u);
            EXPECT_EQ(failed.file.fileId, m_ids[1]);
            // restAsked is true in every row, so an unfinished record whose server failed still
            // gets its segments.
            EXPECT_EQ(failed.segments.size(), finished || !f.restAsked ? 0u : 1u);
            EXPECT_TRUE(listing.files[0].serverKnown);
            EXPECT_EQ(listing.files[0].server.host, "10.0.0.8");
            EXPECT_EQ(listing.files[0].segments.size(), finished ? 0u : 1u);
            const filelisting::ListedFile& rest = listing.files[2];
            EXPECT_EQ(rest.serverKnown, f.restAsked);
            EXPECT_EQ(rest.server.host, f.restAsked ? "10.0.0.10" : "");
            EXPECT_EQ(rest.segments.size(), finished || !f.restAsked ? 0u : 1u);
            // All three servers were asked once each; one failed answer did not end the asking.
            EXPECT_EQ(m_control->State().RequestsOf(protocol::MSG_CODE_REQ_FILE_SERVER).size(), f.restAsked ? 3u : 2u)
                << testing::PrintToString(Wire());
            m_control->Stop();
        }
    }
}

// Each reply shape from the support library is set for every file-server answer. Each shape must
// still yield all three servers with host and port intact.
TEST_F(FileListingTest, AFileServerReplyInPiecesOrLongerThanItsRecordIsReadWhole) {
    // Bytes past the record are never taken for the next answer.
    for (const auto& r : upload_test::FileServerReplyShapes()) {
        for (Kind kind : {Kind::Unfinished, Kind::Finished}) {
            SCOPED_TRACE(std::string(r.name) + (kind == Kind::Finished ? ", finished" : ", unfinished"));
            const bool finished = kind == Kind::Finished;
            Start({{"a.bin", 8, finished}, {"b.bin", 9, finished}, {"c.bin", 10, finished}});
            // Set with no count, so the shape applies to every server question of this run.
            m_control->State().SetFault(protocol::MSG_CODE_REQ_FILE_SERVER, r.fault);
            const filelisting::Listing listing = filelisting::ListFiles(kUserId, kind);
            EXPECT_TRUE(listing.complete);
            ASSERT_EQ(Names(listing), (std::vector<std::string>{"a.bin", "b.bin", "c.bin"}));
            for (size_t i = 0; i < 3; ++i) {
                EXPECT_TRUE(listing.files[i].serverKnown) << i;
                // Server i+8 gives host 10.0.0.(8+i) and port 20008+i, read from the reshaped
                // answer.
                EXPECT_EQ(listing.files[i].server.host, "10.0.0." + std::to_string(8 + i)) << i;
                EXPECT_EQ(listing.files[i].server.port, 20008 + i) << i;
                EXPECT_EQ(listing.files[i].segments.size(), finished ? 0u : 1u) << i;
            }
            m_control->Stop();
        }
    }
}

// Six records on three servers. Each server is asked once, in first-seen order 7, 8, 9, and its
// answer, good or bad, serves every record on it.
TEST_F(FileListingTest, EachFileServerIsAskedOnceAndItsAnswerServesAllItsRecords) {
    const std::vector<uint32_t> servers = {7, 8, 7, 9, 8, 7};
    for (Kind kind : {Kind::Unfinished, Kind::Finished}) {
        SCOPED_TRACE(kind == Kind::Finished ? "finished" : "unfinished");
        const bool finished = kind == Kind::Finished;
        std::vector<Stored> files;
        // All six records share one name and differ by server and id only.
        for (uint32_t id : servers) files.push_back({"f.bin", id, finished});
        Start(files);
        // Server 8 is answered by a bare header: unknown for both its records, and not asked again.
        provider::Fault headerOnly;
        // Reads the server id from the reply's first body field; only server 8's reply is cut to a
        // header with length 0.
        headerOnly.editReply = [](protocol::Bytes& reply) {
            uint32_t id = 0;
            std::memcpy(&id, reply.data() + sizeof(protocol::PacketHeader), sizeof id);
            if (id != 8) return;
            reply.resize(sizeof(protocol::PacketHeader));
            const uint32_t none = 0;
            std::memcpy(reply.data() + 8, &none, sizeof none);
        };
        m_control->State().SetFault(protocol::MSG_CODE_REQ_FILE_SERVER, headerOnly);
        const filelisting::Listing listing = filelisting::ListFiles(kUserId, kind);
        std::vector<std::string> asked;
        for (const provider::ReceivedRequest& r : m_control->State().RequestsOf(protocol::MSG_CODE_REQ_FILE_SERVER))
            asked.push_back(Asked(r));
        EXPECT_EQ(asked, (std::vector<std::string>{"249:7", "249:8", "249:9"}));
        // Segments are still asked per record, six times when unfinished, including for the two
        // records on server 8.
        EXPECT_EQ(m_control->State().RequestsOf(protocol::MSG_CODE_REQ_UPLOAD_INFO).size(), finished ? 0u : 6u);
        ASSERT_EQ(listing.files.size(), servers.size());
        for (size_t i = 0; i < servers.size(); ++i) {
            const filelisting::ListedFile& f = listing.files[i];
            EXPECT_EQ(f.file.fileId, m_ids[i]) << i;
            // Records on server 8 stay unknown: its bare answer is reused instead of asked again.
            EXPECT_EQ(f.serverKnown, servers[i] != 8) << i;
            // Server 7 was given to the provider itself, so its host is the provider's own
            // address.
            const std::string host = servers[i] == 7 ? m_control->Address() : "10.0.0." + std::to_string(servers[i]);
            EXPECT_EQ(f.server.host, servers[i] == 8 ? "" : host) << i;
            EXPECT_EQ(f.segments.size(), finished ? 0u : 1u) << i;
        }
        m_control->Stop();
    }
}

// Two ways a server stops answering: stalling until the time-out, or closing when reconnecting is
// impossible. Either way every record is still listed, none with a known server.
TEST_F(FileListingTest, AServerThatFallsSilentTwiceOrOutOfReachIsAskedNoMoreAndTheRestIsListed) {
    provider::Fault silent;
    silent.stall = true;
    provider::Fault closed;
    closed.closeWithoutReply = true;
    // Silent: each file-server question waits for its time-out; the first costs its own answer
    // and the asking goes on over a new connection, the second ends it.
    const struct {
        const char* name;
        provider::Fault fault;
        bool refuseConnects;  // from the list's answer on
        std::vector<std::string> unfinishedWire, finishedWire;
        std::vector<size_t> segments;
    } cases[] = {
        {"silent", silent, false, {"243:61", "249:8", "245:{0}", "249:9"}, {"243:61", "249:8", "249:9"}, {1, 0, 0}},
        {"out of reach", closed, true, {"243:61", "249:8"}, {"243:61", "249:8"}, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        for (Kind kind : {Kind::Unfinished, Kind::Finished}) {
            SCOPED_TRACE(std::string(c.name) + (kind == Kind::Finished ? ", finished" : ", unfinished"));
            const bool finished = kind == Kind::Finished;
            // Records on servers 8, 9 and 10, so the first server question is for server 8.
            Start({{"a.bin", 8, finished}, {"b.bin", 9, finished}, {"c.bin", 10, finished}});
            // For "out of reach", the listener is closed while the list is being answered, so
            // every reconnection after the first failed server question is refused.
            if (c.refuseConnects) {
                provider::Fault lastWord;
                // Captures this and reaches m_control when the list reply is produced, not when
                // the fault is set.
                lastWord.editReply = [this](protocol::Bytes&) { m_control->Control().CloseListener(); };
                m_control->State().SetFault(protocol::MSG_CODE_REQ_FILE_LIST, lastWord);
            }
            // Set with no count: every server question of this run stalls or is closed.
            m_control->State().SetFault(protocol::MSG_CODE_REQ_FILE_SERVER, c.fault);
            const filelisting::Listing listing = filelisting::ListFiles(kUserId, kind);
            // Only the silent unfinished case asks a.bin's segments, between its two time-outs.
            std::vector<std::string> wire = finished ? c.finishedWire : c.unfinishedWire;
            for (std::string& w : wire)
                if (w == "245:{0}") w = "245:" + Id(0);
            EXPECT_EQ(Wire(), wire);
            EXPECT_TRUE(listing.listed);
            EXPECT_TRUE(listing.complete);
            ASSERT_EQ(Names(listing), (std::vector<std::string>{"a.bin", "b.bin", "c.bin"}));
            for (size_t i = 0; i < 3; ++i) {
                EXPECT_EQ(listing.files[i].file.fileId, m_ids[i]) << i;
                // No server answered in either case, so no record has a server.
                EXPECT_FALSE(listing.files[i].serverKnown) << i;
                EXPECT_TRUE(listing.files[i].server.host.empty()) << i;
                // a.bin keeps its segments only when silent. When out of reach, nothing after the
                // closed server question gets through.
                EXPECT_EQ(listing.files[i].segments.size(), finished ? 0u : c.segments[i]) << i;
            }
            m_control->Stop();
        }
    }
}

TEST_F(FileListingTest, AListThatKeepsComingForLongerThanATimeOutIsReadWhole) {
    // 1500 records, 1.3 MB, at 180 KB/s: about 7.4 s, each moment well above a trickle.
    std::vector<Stored> many(1500, {"f.bin", 8, true});
    Start(many);
    // Throttles the provider's replies so the list takes longer than one time-out while bytes keep
    // arriving.
    m_control->Control().SetReplyRate(180 * 1000);
    const filelisting::Listing listing = filelisting::ListFiles(kUserId, Kind::Finished);
    EXPECT_TRUE(listing.listed);
    EXPECT_TRUE(listing.complete);
    // Every record arrives, in stored order, with server 8's host.
    ASSERT_EQ(listing.files.size(), many.size());
    for (size_t i = 0; i < listing.files.size(); ++i) {
        EXPECT_EQ(listing.files[i].file.fileId, m_ids[i]) << i;
        EXPECT_EQ(listing.files[i].server.host, "10.0.0.8") << i;
    }
}

// The time-out bounds each answer, not the whole listing: 60 unfinished records on one server mean
// 60 segments questions plus the list and one server question.
TEST_F(FileListingTest, AListThatTakesLongerThanATimeOutAtAServerThatAnswersComesWhole) {
    // 60 records at 50 ms a reply: about 6 s of questions, each answered well within its time-out.
    std::vector<Stored> many;
    for (int i = 0; i < 60; ++i) many.push_back({"f.bin", 8, false});
    Start(many);
    provider::Fault slow;
    slow.delayMs = 50;
    // Every kind of answer the listing waits for is delayed the same way.
    for (uint32_t code :
         {protocol::MSG_CODE_REQ_FILE_LIST, protocol::MSG_CODE_REQ_FILE_SERVER, protocol::MSG_CODE_REQ_UPLOAD_INFO})
        m_control->State().SetFault(code, slow);
    const filelisting::Listing listing = filelisting::ListFiles(kUserId, Kind::Unfinished);
    EXPECT_TRUE(listing.complete);
    ASSERT_EQ(listing.files.size(), 60u);
    for (size_t i = 0; i < listing.files.size(); ++i) {
        EXPECT_EQ(listing.files[i].file.fileId, m_ids[i]) << i;
        // Every record gets its server and its one segment despite the delays.
        EXPECT_TRUE(listing.files[i].serverKnown) << i;
        EXPECT_EQ(listing.files[i].segments.size(), 1u) << i;
    }
}

// Raising the stop flag while ListFiles waits on a stalled server question must end the call,
// which runs on another thread.
TEST_F(FileListingTest, AStopEndsAListingThatWaitsOnASilentServer) {
    Start({{"a.bin", 8, false}, {"b.bin", 9, false}});
    provider::Fault silent;
    silent.stall = true;
    m_control->State().SetFault(protocol::MSG_CODE_REQ_FILE_SERVER, silent);
    std::atomic<bool> stop{false};
    filelisting::Listing listing;
    // ListFiles runs on its own thread so this one can raise the flag; listing is read only after
    // join.
    std::thread worker([&] { listing = filelisting::ListFiles(kUserId, Kind::Unfinished, &stop); });
    // Waits up to 10000 ms for the first server question, so the flag is raised while the listing
    // is blocked on that question.
    EXPECT_TRUE(m_control->State().WaitForRequests(protocol::MSG_CODE_REQ_FILE_SERVER, 1, 10000));
    stop = true;
    worker.join();
    // Cut where it waited: nothing more asked, the list not complete.
    EXPECT_TRUE(listing.listed);
    EXPECT_FALSE(listing.complete);
    // Neither record is kept: a stopped listing returns no records even though the list itself
    // arrived.
    EXPECT_TRUE(listing.files.empty());
    EXPECT_EQ(Wire(), (std::vector<std::string>{"243:61", "249:8"}));
}

// Both kinds on an empty list: one list question each, nothing after it.
TEST_F(FileListingTest, AnEmptyListAsksNothingMoreAndNoListIsReported) {
    Start({});
    for (Kind kind : {Kind::Unfinished, Kind::Finished}) {
        const filelisting::Listing listing = filelisting::ListFiles(kUserId, kind);
        EXPECT_TRUE(listing.listed);
        EXPECT_TRUE(listing.files.empty());
        EXPECT_TRUE(listing.complete);
    }
    // Two listings, two list questions, and no server or segments questions.
    EXPECT_EQ(Wire(), (std::vector<std::string>{"243:61", "243:61"}));

    // A list question that is not answered, and a control server that is not there.
    provider::Fault close;
    close.closeWithoutReply = true;
    // The list question is closed unanswered: listed is false.
    m_control->State().SetFault(protocol::MSG_CODE_REQ_FILE_LIST, close);
    EXPECT_FALSE(filelisting::ListFiles(kUserId, Kind::Finished).listed);
    // With the provider stopped no connection can be made: not listed, and no files.
    m_control->Stop();
    const filelisting::Listing none = filelisting::ListFiles(kUserId, Kind::Unfinished);
    EXPECT_FALSE(none.listed);
    EXPECT_TRUE(none.files.empty());
}

// A host written with zero-padded numbers would reach another address ("010" is octal 8): the
// answer names no server, and the records are listed as records whose server did not answer.
TEST_F(FileListingTest, AZeroPaddedHostNamesNoServer) {
    for (Kind kind : {Kind::Unfinished, Kind::Finished}) {
        SCOPED_TRACE(kind == Kind::Finished ? "finished" : "unfinished");
        const bool finished = kind == Kind::Finished;
        // Two records on servers 8 and 9, whose hosts the provider now writes zero-padded.
        Start({{"a.bin", 8, finished}, {"b.bin", 9, finished}});
        m_control->State().SetZeroPaddedHosts(true);
        const filelisting::Listing listing = filelisting::ListFiles(kUserId, kind);
        EXPECT_TRUE(listing.complete);
        ASSERT_EQ(Names(listing), (std::vector<std::string>{"a.bin", "b.bin"}));
        for (const filelisting::ListedFile& f : listing.files) {
            EXPECT_FALSE(f.serverKnown);
            EXPECT_TRUE(f.server.host.empty()) << f.server.host;
            EXPECT_EQ(f.segments.size(), finished ? 0u : 1u);
        }
        // Each server is asked once and its refused host is not asked again; unfinished records
        // still get their segments.
        EXPECT_EQ(m_control->State().RequestsOf(protocol::MSG_CODE_REQ_FILE_SERVER).size(), 2u);
        m_control->Stop();
    }
}

// The stand-in's garbage mode writes file-server lengths no record fits (below 44, over 1024):
// each answer is its record, and the question after it goes over a new connection.
TEST_F(FileListingTest, AFileServerLengthThatIsGarbageStillGivesEveryRecordItsServer) {
    for (Kind kind : {Kind::Unfinished, Kind::Finished}) {
        SCOPED_TRACE(kind == Kind::Finished ? "finished" : "unfinished");
        const bool finished = kind == Kind::Finished;
        // Each server twice, so each length lie (in turn per question) meets the next question.
        Start({{"a.bin", 8, finished},
               {"b.bin", 9, finished},
               {"c.bin", 10, finished},
               {"d.bin", 8, finished},
               {"e.bin", 10, finished}});
        // Turns on the length lies for every file-server answer of this run.
        m_control->State().SetHeaderGarbage(true);
        const filelisting::Listing listing = filelisting::ListFiles(kUserId, kind);
        EXPECT_TRUE(listing.complete);
        ASSERT_EQ(listing.files.size(), 5u);
        // The expected server per record, in seeding order.
        const uint32_t servers[] = {8, 9, 10, 8, 10};
        for (size_t i = 0; i < 5; ++i) {
            EXPECT_TRUE(listing.files[i].serverKnown) << i;
            EXPECT_EQ(listing.files[i].server.host, "10.0.0." + std::to_string(servers[i])) << i;
            EXPECT_EQ(listing.files[i].server.port, 20000 + servers[i]) << i;
            ASSERT_EQ(listing.files[i].segments.size(), finished ? 0u : 1u) << i;
            // Segments still arrive, 1200 bytes done as seeded, after each reconnection.
            if (!finished) EXPECT_EQ(listing.files[i].segments[0].bytesDone, 1200u) << i;
        }
        // Three server questions for five records: the answers from 8 and 10 are reused for d and
        // e.
        EXPECT_EQ(m_control->State().RequestsOf(protocol::MSG_CODE_REQ_FILE_SERVER).size(), 3u);
        m_control->Stop();
    }
}

// A control server that leaves one server id's question unanswered and answers the others: that
// question costs its own answer; every later record keeps its server and its segments.
TEST_F(FileListingTest, OneUnansweredFileServerQuestionCostsOnlyItsOwnAnswer) {
    for (Kind kind : {Kind::Unfinished, Kind::Finished}) {
        SCOPED_TRACE(kind == Kind::Finished ? "finished" : "unfinished");
        const bool finished = kind == Kind::Finished;
        Start({{"a.bin", 8, finished}, {"b.bin", 9, finished}, {"c.bin", 10, finished}, {"d.bin", 9, finished}});
        // The provider leaves every question for server 9 unanswered and answers all the others.
        m_control->State().SetUnansweredFileServer(9);
        const filelisting::Listing listing = filelisting::ListFiles(kUserId, kind);
        // Server 9 is asked once, and d.bin on server 9 asks only its segments.
        EXPECT_EQ(Wire(), FourRecordsAskedFor(finished));
        EXPECT_TRUE(listing.complete);
        ASSERT_EQ(Names(listing), (std::vector<std::string>{"a.bin", "b.bin", "c.bin", "d.bin"}));
        for (size_t i = 0; i < 4; ++i) {
            // b.bin and d.bin are the records on server 9.
            const bool silent = i == 1 || i == 3;
            EXPECT_EQ(listing.files[i].serverKnown, !silent) << i;
            EXPECT_EQ(listing.files[i].server.host, silent ? "" : i == 0 ? "10.0.0.8" : "10.0.0.10") << i;
            EXPECT_EQ(listing.files[i].segments.size(), finished ? 0u : 1u) << i;
        }
        m_control->Stop();
    }
}

// Servers write the file-server answer's length as they please. The whole message's 56, or 0,
// with the record behind it: the record is the answer, taken at once, and each later answer stays
// in step. A bare header on a connection kept open is a reply cut by the time-out: the first
// costs its own answer, the second ends the asking, as with a silent server.
TEST_F(FileListingTest, AFileServerAnswerIsItsRecordWhateverItsLengthSays) {
    using Length = provider::ProviderState::FileServerLength;
    for (Length length : {Length::WholeMessage, Length::Zero}) {
        for (Kind kind : {Kind::Unfinished, Kind::Finished}) {
            SCOPED_TRACE(std::string(length == Length::Zero ? "length 0" : "length 56") +
                         (kind == Kind::Finished ? ", finished" : ", unfinished"));
            const bool finished = kind == Kind::Finished;
            Start({{"a.bin", 8, finished}, {"b.bin", 9, finished}, {"c.bin", 10, finished}, {"d.bin", 8, finished}});
            // Every file-server answer of this run carries the chosen length.
            m_control->State().SetFileServerLength(length);
            const auto began = std::chrono::steady_clock::now();
            const filelisting::Listing listing = filelisting::ListFiles(kUserId, kind);
            const auto took = std::chrono::steady_clock::now() - began;
            // No question waited out its time-out.
            EXPECT_LT(took, std::chrono::milliseconds(CServerExchange::kTimeOut));
            // Four records on 8, 9, 10 and 8: d.bin reuses server 8's answer and asks only its
            // segments.
            EXPECT_EQ(Wire(), FourRecordsAskedFor(finished));
            EXPECT_TRUE(listing.complete);
            ASSERT_EQ(Names(listing), (std::vector<std::string>{"a.bin", "b.bin", "c.bin", "d.bin"}));
            const uint32_t servers[] = {8, 9, 10, 8};
            for (size_t i = 0; i < 4; ++i) {
                EXPECT_TRUE(listing.files[i].serverKnown) << i;
                EXPECT_EQ(listing.files[i].server.host, "10.0.0." + std::to_string(servers[i])) << i;
                EXPECT_EQ(listing.files[i].server.port, 20000 + servers[i]) << i;
                ASSERT_EQ(listing.files[i].segments.size(), finished ? 0u : 1u) << i;
                if (!finished) {
                    EXPECT_EQ(listing.files[i].segments[0].bytesDone, 1200u) << i;
                }
            }
            m_control->Stop();
        }
    }
    for (Kind kind : {Kind::Unfinished, Kind::Finished}) {
        SCOPED_TRACE(kind == Kind::Finished ? "bare header, finished" : "bare header, unfinished");
        const bool finished = kind == Kind::Finished;
        Start({{"a.bin", 8, finished}, {"b.bin", 9, finished}, {"c.bin", 10, finished}});
        // Each answer is a bare header on an open connection: a.bin's question times out and costs
        // its answer, b.bin's ends the asking, and c.bin's server is never asked.
        m_control->State().SetFileServerLength(Length::BareHeader);
        const filelisting::Listing listing = filelisting::ListFiles(kUserId, kind);
        EXPECT_EQ(Wire(), finished ? (std::vector<std::string>{"243:61", "249:8", "249:9"})
                                   : (std::vector<std::string>{"243:61", "249:8", "245:" + Id(0), "249:9"}));
        EXPECT_TRUE(listing.complete);
        ASSERT_EQ(Names(listing), (std::vector<std::string>{"a.bin", "b.bin", "c.bin"}));
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_FALSE(listing.files[i].serverKnown) << i;
            EXPECT_TRUE(listing.files[i].server.host.empty()) << i;
            // Only a.bin, asked between the two time-outs, has segments.
            EXPECT_EQ(listing.files[i].segments.size(), !finished && i == 0 ? 1u : 0u) << i;
        }
        m_control->Stop();
    }
}

}  // namespace
