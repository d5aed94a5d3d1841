/*
 * Checks the pure upload rules one table at a time: the thread count, clamping the numbers a
 * server lists for a segment into the file, how much of the file the segments' ranges cover, the
 * checks on host text, and the outcome a run report leads to. Each test walks its table and tags
 * every failed expectation with the case's text or input, so a failure names its row.
 */
#include "client/transfer/UploadRules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using namespace uploadrules;

// ThreadCount clamps the configured count into 1..10: -5 and 0 give 1, 11 and 2^30 give 10, and
// values inside come back unchanged.
TEST(UploadRules, ThreadCountStaysWithinTheRow) {
    const struct {
        int configured, expected;
    } cases[] = {{-5, 1}, {0, 1}, {1, 1}, {5, 5}, {10, 10}, {11, 10}, {1 << 30, 10}};
    for (const auto& c : cases) EXPECT_EQ(ThreadCount(c.configured), c.expected) << c.configured;
}

// Clamp takes the three 32-bit counts a server writes and returns them as 64-bit values held
// inside a file of the given size. Traced: offset 900 with 2^31 remaining in a 1000-byte file
// keeps offset 900 and cuts remaining to the 100 bytes after it. An offset of 5000 falls to the
// file's end, 1000, with nothing remaining. In an empty file every count becomes 0.
TEST(UploadRules, ServerNumbersAreHeldInsideTheFile) {
    const struct {
        const char* what;
        uint32_t offset, done, remaining;
        uint64_t size;
        uint64_t offsetOut, doneOut, remainingOut;
    } cases[] = {
        {"as listed", 500, 500, 500, 1000, 500, 500, 500},
        {"done at 2^31 is no negative number", 0, 0x80000000u, 0, 0xC0000000ull, 0, 0x80000000ull, 0},
        {"done above the file", 0, 0xFFFFFFFFu, 0, 1000, 0, 1000, 0},
        {"remaining past the end", 900, 0, 0x80000000u, 1000, 900, 0, 100},
        {"offset beyond the file", 5000, 0, 100, 1000, 1000, 0, 0},
        {"empty file", 0, 0, 7, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        // Every case passes segment number 3, which must come back untouched whatever the counts.
        const Segment s = Clamp(3, c.offset, c.done, c.remaining, c.size);
        EXPECT_EQ(s.number, 3u) << c.what;
        EXPECT_EQ(s.offset, c.offsetOut) << c.what;
        EXPECT_EQ(s.done, c.doneOut) << c.what;
        EXPECT_EQ(s.remaining, c.remainingOut) << c.what;
    }
}

// HeldBytes counts the union of the segments' ranges, each range being the done bytes that end at
// the segment's offset. For example, seg(600, 600, 0, 1000) covers 0..600 and seg(1000, 400, 0,
// 1000) covers 600..1000, so 1000 bytes are held. HoldsWholeFile is true only when that union is
// the whole file and no segment still has bytes remaining.
TEST(UploadRules, WholeFileOnlyWhenTheReceivedRangesCoverIt) {
    // A segment as the server lists it: the next byte's offset, bytes received before it, bytes
    // still to send.
    auto seg = [](uint32_t offset, uint32_t done, uint32_t remaining, uint64_t size) {
        // Each listed segment goes through Clamp first, as a server's numbers would, always as
        // segment number 0.
        return Clamp(0, offset, done, remaining, size);
    };
    // The list's order does not matter and overlaps count once: [0,600) and [500,900) hold 900,
    // not 1000. A segment whose done exceeds its offset, as seg(500, 1000, ...), adds nothing, so
    // that case holds only the other segment's 500.
    const struct {
        const char* what;
        std::vector<Segment> list;
        uint64_t size, held;
        bool whole;
    } cases[] = {
        {"all received", {seg(600, 600, 0, 1000), seg(1000, 400, 0, 1000)}, 1000, 1000, true},
        {"listed in another order", {seg(1000, 400, 0, 1000), seg(600, 600, 0, 1000)}, 1000, 1000, true},
        {"a segment lacks its tail", {seg(600, 600, 0, 1000), seg(931, 331, 69, 1000)}, 1000, 931, false},
        {"nothing remains but bytes are missing", {seg(600, 600, 0, 1000), seg(900, 300, 0, 1000)}, 1000, 900, false},
        // The counts add up to the file, yet the last 100 bytes are listed nowhere.
        {"a gap hidden by an overlap", {seg(600, 600, 0, 1000), seg(900, 400, 0, 1000)}, 1000, 900, false},
        {"overlapping ranges that cover the file", {seg(700, 700, 0, 1000), seg(1000, 500, 0, 1000)}, 1000, 1000, true},
        {"the same range twice", {seg(1000, 1000, 0, 1000), seg(1000, 1000, 0, 1000)}, 1000, 1000, true},
        {"covered, but the server still wants bytes",
         {seg(1000, 1000, 0, 1000), seg(500, 500, 1, 1000)},
         1000,
         1000,
         false},
        // Numbers that describe no range inside the file vouch for nothing.
        {"more received than lies before the next byte",
         {seg(500, 1000, 0, 1000), seg(1000, 500, 0, 1000)},
         1000,
         500,
         false},
        {"offset beyond the file", {seg(600, 600, 0, 1000), seg(5000, 4600, 0, 1000)}, 1000, 600, false},
        {"counts of 0xFFFFFFFF", std::vector<Segment>(10, seg(0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0xFFFFFFF6ull)),
         0xFFFFFFF6ull, 0, false},
        {"empty file without segments", {}, 0, 0, true},
        {"file without segments", {}, 1, 0, false},
    };
    // Both calls are checked on the same list. An empty list holds the whole file only when the
    // file is empty.
    for (const auto& c : cases) {
        EXPECT_EQ(HeldBytes(c.list, c.size), c.held) << c.what;
        EXPECT_EQ(HoldsWholeFile(c.list, c.size), c.whole) << c.what;
    }
    // No run from such a list can send what lacks.
    EXPECT_TRUE(NothingLeftToSend({seg(600, 600, 0, 1000), seg(900, 300, 0, 1000)}, 1000));
    // NothingLeftToSend is true for the 900-of-1000 list, where no segment has bytes remaining yet
    // the ranges leave the file short. It is false for a whole file, for a segment still wanting
    // 69 bytes, and for an empty list.
    EXPECT_FALSE(NothingLeftToSend({seg(600, 600, 0, 1000), seg(1000, 400, 0, 1000)}, 1000));
    EXPECT_FALSE(NothingLeftToSend({seg(600, 600, 0, 1000), seg(931, 331, 69, 1000)}, 1000));
    EXPECT_FALSE(NothingLeftToSend({}, 1));
    // DoneSum adds the done counts; three empty segments give 0.
    EXPECT_EQ(DoneSum(std::vector<Segment>(3, seg(0, 0, 0, 0))), 0u);
    // Only done is set on this otherwise default Segment. Three counts of UINT64_MAX / 2 would
    // wrap past 2^64, so the sum stops at UINT64_MAX instead.
    Segment big;
    big.done = UINT64_MAX / 2;
    EXPECT_EQ(DoneSum(std::vector<Segment>(3, big)), UINT64_MAX);
}

TEST(UploadRules, HostTextMustBeADottedAddress) {
    for (const char* good : {"127.0.0.1", "10.20.30.40", "255.255.255.255", "0.0.0.0"})
        EXPECT_TRUE(IsDottedIPv4(good)) << good;
    // Zero-padded parts would be read as octal by the socket layer ("010" is 8).
    for (const char* bad : {"", "localhost", "1.2.3", "1.2.3.4.5", "1.2.3.256", "1..2.3", ".1.2.3", "1.2.3.",
                            "1.2.3.4 ", "1234.1.1.1", "a.b.c.d", "-1.2.3.4", "010.0.0.1", "1.2.3.04", "00.0.0.0"})
        EXPECT_FALSE(IsDottedIPv4(bad)) << bad;
}

TEST(UploadRules, AServerGivenHostIsConnectedOnlyAtThePlainAddressItWrites) {
    const struct {
        const char* host;
        uint32_t address;
    } good[] = {
        {"127.0.66.10", 0x7F00420Au},  {"1.2.3.4", 0x01020304u}, {"255.255.255.254", 0xFFFFFFFEu}, {"0.0.0.1", 1u},
        {"10.200.0.100", 0x0AC80064u},
    };
    for (const auto& c : good) {
        uint32_t address = 0;
        EXPECT_TRUE(ServerAddress(c.host, address)) << c.host;
        EXPECT_EQ(address, c.address) << c.host;
    }
    // Leading zeros, octal and hex forms, short forms, spaces, trailing dots, the any and the
    // broadcast address, over-long and empty texts: no address at all.
    const std::vector<std::string> refused = {"127.0.66.010",
                                              "0127.0.0.1",
                                              "127.0.0.01",
                                              "0x7f.0.0.1",
                                              "0x7F000001",
                                              "127.1",
                                              "127.0.1",
                                              "2130706433",
                                              " 127.0.0.1",
                                              "127.0.0.1 ",
                                              "127. 0.0.1",
                                              "127.0.0.1.",
                                              "127.0.0..1",
                                              "0.0.0.0",
                                              "255.255.255.255",
                                              "127.0.0.1000",
                                              "1.2.3.4.5",
                                              "127.0.0.256",
                                              std::string(300, '1'),
                                              "",
                                              "localhost",
                                              "127.0.0.1\n"};
    // Every refusal must also set the out value to 0, so the 7 written before each call has to be
    // gone.
    for (const std::string& bad : refused) {
        uint32_t address = 7;
        EXPECT_FALSE(ServerAddress(bad, address)) << bad;
        EXPECT_EQ(address, 0u) << bad;
    }
    // A NUL inside the text ends no host early.
    uint32_t address = 7;
    // Built with an explicit length of 8 so the NUL stays inside the string; constructing from the
    // literal alone would stop at the NUL and leave a plain 1.2.3.4.
    EXPECT_FALSE(ServerAddress(std::string("1.2.3.4\0", 8), address));
}

// AfterRun turns a RunReport into one Outcome, and the table pins its precedence. A cancel beats
// everything. A whole file is Done even when paused, as is a file the file list calls finished
// when the segments say nothing against it. Uncovered bytes with nothing left to send, or a file
// the server has forgotten, give Retry even when paused. The first run, or one that moved bytes,
// goes again until kAutoResumes runs are used. A pause, a missing list or a run that moved nothing
// leaves it Resumable.
TEST(UploadRules, WhatARunEndsIn) {
    // The table fills these fields in order: the first seven flags and runs in every case, and the
    // last three only where a case needs them, otherwise false.
    struct Flags {
        bool cancelled, paused, known, listed, whole, noSegments, progressed;
        int runs;
        bool stuck = false, finished = false, answered = false;  // answered: the file list came
    };
    // fileListAnswered is forced true whenever finished is set, so no case marks the file finished
    // while claiming the file list never came.
    auto report = [](Flags f) {
        RunReport r;
        r.cancelled = f.cancelled;
        r.paused = f.paused;
        r.fileKnown = f.known;
        r.listed = f.listed;
        r.wholeFile = f.whole;
        r.noSegments = f.noSegments;
        r.progressed = f.progressed;
        r.runs = f.runs;
        r.stuck = f.stuck;
        r.finishedOnServer = f.finished;
        r.fileListAnswered = f.answered || f.finished;
        return r;
    };
    const struct {
        const char* what;
        Flags flags;
        Outcome outcome;
    } cases[] = {
        {"cancel wins", {true, true, true, true, true, false, true, 1}, Outcome::Cancelled},
        {"server holds everything", {false, false, true, true, true, false, true, 1}, Outcome::Done},
        {"paused after the last byte arrived", {false, true, true, true, true, false, false, 1}, Outcome::Done},
        {"empty file the server lists no segment of", {false, false, true, true, true, true, false, 0}, Outcome::Done},
        {"paused", {false, true, true, true, false, false, true, 1}, Outcome::Resumable},
        {"the first run", {false, false, true, true, false, false, false, 0}, Outcome::RunAgain},
        {"bytes missing after a run that moved some: again",
         {false, false, true, true, false, false, true, 1},
         Outcome::RunAgain},
        {"a run that moved nothing", {false, false, true, true, false, false, false, 1}, Outcome::Resumable},
        {"no list", {false, false, true, false, false, false, false, 0}, Outcome::Resumable},
        {"no list after a run", {false, false, true, false, false, false, false, 2}, Outcome::Resumable},
        {"automatic runs used up",
         {false, false, true, true, false, false, true, kAutoResumes + 1},
         Outcome::Resumable},
        {"failed before the server named the file",
         {false, false, false, false, false, false, false, 0},
         Outcome::Retry},
        // The resume then starts the upload.
        {"paused before the server named the file",
         {false, true, false, false, false, false, false, 0},
         Outcome::Resumable},
        // Resuming could never succeed: the file goes again as a new one.
        {"the server no longer knows the file",
         {false, false, true, true, false, true, false, 0, false, false, true},
         Outcome::Retry},
        {"paused, and the server no longer knows the file",
         {false, true, true, true, false, true, false, 1, false, false, true},
         Outcome::Retry},
        // Neither list says anything of the file: the server keeps what it has.
        {"no segments, and no file list came", {false, false, true, true, false, true, false, 1}, Outcome::Resumable},
        // A server that drops a finished file's segments, or whose list does not come: its file
        // list says whether the file is whole.
        {"no segments, the file listed finished",
         {false, false, true, true, false, true, false, 1, false, true},
         Outcome::Done},
        {"no list, the file listed finished",
         {false, false, true, false, false, false, false, 1, false, true},
         Outcome::Done},
        {"cancel wins over a finished file",
         {true, false, true, false, false, false, false, 1, false, true},
         Outcome::Cancelled},
        // Nothing left to send, yet bytes lack: no resume can finish it.
        {"nothing left to send, bytes missing",
         {false, false, true, true, false, false, false, 0, true, false},
         Outcome::Retry},
        // Ranges that leave bytes uncovered outweigh the file list's finished flag.
        {"nothing left to send, bytes missing, the file listed finished",
         {false, false, true, true, false, false, false, 1, true, true},
         Outcome::Retry},
        {"segments left to send, the file listed finished",
         {false, false, true, true, false, false, false, 1, false, true},
         Outcome::Resumable},
    };
    // Outcomes are compared as ints, which gtest prints as plain numbers on a mismatch.
    for (const auto& c : cases)
        EXPECT_EQ(static_cast<int>(AfterRun(report(c.flags))), static_cast<int>(c.outcome)) << c.what;
}

}  // namespace
