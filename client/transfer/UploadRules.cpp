/*
 * Turns the server's segment numbers into ranges held inside the file, measures how many file
 * bytes those ranges cover, and from that and a run's flags picks what an upload row does next. It
 * also checks and converts the hosts the servers name. Clamp produces the Segment values that
 * HeldBytes measures, and HoldsWholeFile and NothingLeftToSend build on that measure; AfterRun
 * reads only the report's flags and run count.
 */
#include "client/transfer/UploadRules.h"

#include <algorithm>

namespace uploadrules {

// A configured 0 or less gives 1 thread and 15 gives kMaxSegments (10).
int ThreadCount(int configured) { return std::min(std::max(configured, 1), kMaxSegments); }

Segment Clamp(uint32_t number, uint32_t offset, uint32_t done, uint32_t remaining, uint64_t fileSize) {
    Segment s;
    s.number = number;
    s.offset = std::min<uint64_t>(offset, fileSize);
    s.done = std::min<uint64_t>(done, fileSize);
    s.remaining = std::min<uint64_t>(remaining, fileSize - s.offset);
    // The test uses the raw values, not the clamped ones: offset 100 with done 150 in a 200-byte
    // file keeps clamped fields but is not rangeKnown, since done exceeds offset.
    s.rangeKnown = offset <= fileSize && done <= offset && remaining <= fileSize - offset;
    return s;
}

uint64_t DoneSum(const std::vector<Segment>& segments) {
    uint64_t sum = 0;
    // The sum stops at UINT64_MAX instead of wrapping.
    for (const Segment& s : segments) sum = s.done > UINT64_MAX - sum ? UINT64_MAX : sum + s.done;
    return sum;
}

uint64_t HeldBytes(std::vector<Segment> segments, uint64_t fileSize) {
    // Segments whose range is not known are dropped, so they vouch for no byte.
    segments.erase(std::remove_if(segments.begin(), segments.end(),
                                  [&](const Segment& s) { return !s.rangeKnown || s.offset > fileSize; }),
                   segments.end());
    std::sort(segments.begin(), segments.end(),
              [](const Segment& a, const Segment& b) { return a.offset - a.done < b.offset - b.done; });
    // Ranges are taken in order of their start, and reached is the farthest end covered so far.
    // For [0,50) and [30,80), the first adds 50 and reaches 50; the second starts from
    // max(30,50)=50 and adds 30, 80 in all.
    uint64_t held = 0, reached = 0;
    for (const Segment& s : segments) {
        const uint64_t from = std::max(s.offset - s.done, reached);
        if (s.offset > from) held += s.offset - from;
        reached = std::max(reached, s.offset);
    }
    return held;
}

namespace {

bool NoneRemaining(const std::vector<Segment>& segments) {
    return std::all_of(segments.begin(), segments.end(), [](const Segment& s) { return s.remaining == 0; });
}

}  // namespace

bool HoldsWholeFile(const std::vector<Segment>& segments, uint64_t fileSize) {
    return NoneRemaining(segments) && HeldBytes(segments, fileSize) == fileSize;
}

bool NothingLeftToSend(const std::vector<Segment>& segments, uint64_t fileSize) {
    // An empty list never counts as nothing left to send.
    return !segments.empty() && NoneRemaining(segments) && HeldBytes(segments, fileSize) != fileSize;
}

bool IsDottedIPv4(const std::string& host) {
    int parts = 0, digits = 0, value = 0;
    for (char c : host) {
        if (c >= '0' && c <= '9') {
            // "010" would go out as octal 8: a leading zero names no address.
            if (digits > 0 && value == 0) return false;
            value = value * 10 + (c - '0');
            if (++digits > 3 || value > 255) return false;
        } else if (c == '.' && digits > 0 && parts < 3) {
            ++parts;
            digits = value = 0;
        } else {
            return false;
        }
    }
    // Exactly four numbers are needed, so a trailing dot ("1.2.3.") fails on digits == 0.
    return parts == 3 && digits > 0;
}

bool ServerAddress(const std::string& host, uint32_t& address) {
    address = 0;
    if (!IsDottedIPv4(host)) return false;
    uint32_t value = 0, part = 0;
    for (char c : host) {
        if (c == '.') {
            value = value << 8 | part;
            part = 0;
        } else {
            part = part * 10 + static_cast<uint32_t>(c - '0');
        }
    }
    value = value << 8 | part;
    if (value == 0 || value == 0xFFFFFFFFu) return false;
    address = value;
    return true;
}

Outcome AfterRun(const RunReport& r) {
    // The checks run in order, so a cancel outranks everything and a proven whole file outranks a
    // missing file id.
    if (r.cancelled) return Outcome::Cancelled;
    if (r.listed && r.wholeFile) return Outcome::Done;
    // A server may drop a finished file's segments, or fail to list them: its file list decides.
    const bool listSilent = !r.listed || r.noSegments;
    if (r.fileKnown && listSilent && r.finishedOnServer) return Outcome::Done;
    // Paused before the server named the file: the resume starts the upload.
    if (!r.fileKnown) return r.paused ? Outcome::Resumable : Outcome::Retry;
    // Nothing to resume from: the list leaves nothing to send where bytes lack, or names no
    // segment of a file the file list does not name finished.
    if (r.listed && (r.stuck || (r.noSegments && r.fileListAnswered))) return Outcome::Retry;
    if (r.paused || !r.listed || r.noSegments) return Outcome::Resumable;
    // Before the first run, the row always runs.
    if (r.runs == 0) return Outcome::RunAgain;
    // Progress at runs 3 still runs again; at runs 4 it exceeds kAutoResumes, so the row becomes
    // Resumable.
    return r.progressed && r.runs <= kAutoResumes ? Outcome::RunAgain : Outcome::Resumable;
}

}  // namespace uploadrules
