#include "provider/UploadServers.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace provider {

using namespace protocol;

void ShapeReply(const Fault& fault, uint32_t requestCode, Bytes& reply) {
    auto put32 = [&](size_t at, uint32_t v) {
        if (reply.size() >= at + 4) std::memcpy(reply.data() + at, &v, 4);
    };
    // By the request: the reply's own code may be garbage.
    if (fault.editSegment && requestCode == MSG_CODE_REQ_UPLOAD_INFO) {
        for (size_t at = sizeof(PacketHeader) + 4; at + sizeof(SegmentDescriptor) <= reply.size();
             at += sizeof(SegmentDescriptor)) {
            SegmentDescriptor d;
            std::memcpy(&d, reply.data() + at, sizeof d);
            fault.editSegment(d);
            std::memcpy(reply.data() + at, &d, sizeof d);
        }
    }
    if (fault.wrongMagic) put32(0, kMagic ^ 0x01000000u);
    if (fault.bodyLength) put32(8, *fault.bodyLength);
    if (fault.count) put32(12, *fault.count);
    if (fault.editReply) fault.editReply(reply);
}

uint32_t ReplyPiecesSeed() {
    static const uint32_t seed = [] {
        char value[32] = {};
        const DWORD n = GetEnvironmentVariableA("FERRANT_REPLY_PIECES", value, sizeof value);
        if (n == 0 || n >= sizeof value) return 0u;
        if (std::string(value) != "random") return static_cast<uint32_t>(std::strtoul(value, nullptr, 10));
        uint32_t drawn = std::random_device()() ^ GetTickCount();
        return drawn ? drawn : 1u;
    }();
    return seed;
}

void ControlServer::Serve(SOCKET s) {
    std::mt19937 pieces(m_pieceSeed + 7919u * m_connections++);
    if (m_pieceSeed || m_replyPiece) {
        // Each piece its own segment on the wire, however small.
        BOOL on = TRUE;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    }
    sockaddr_in local = {};
    int len = sizeof local;
    getsockname(s, reinterpret_cast<sockaddr*>(&local), &len);
    for (;;) {
        PacketHeader h;
        if (!ReceiveExact(s, &h, sizeof h)) return;
        if (h.bodyLength > kMaxRequestBody) return;
        ReceivedRequest request;
        request.code = h.code;
        request.port = ntohs(local.sin_port);
        request.bytes.resize(sizeof h + h.bodyLength);
        std::memcpy(request.bytes.data(), &h, sizeof h);
        if (!ReceiveExact(s, request.bytes.data() + sizeof h, h.bodyLength)) return;
        // Recorded once handled, so a test that waits for a request also sees its effect.
        Bytes reply = m_state.Handle(h.code, request.bytes);
        m_state.Record(request);
        if (!SendReply(s, h.code, std::move(reply), pieces)) return;
    }
}

bool ControlServer::SendReply(SOCKET s, uint32_t code, Bytes reply, std::mt19937& pieces) {
    Fault f = m_state.TakeFault(code);
    if (f.stall) {
        HoldUnread(s);
        return false;
    }
    if (f.delayMs > 0 && !Pause(f.delayMs)) return false;
    if (f.closeWithoutReply) return false;
    if (reply.empty()) return true;
    ShapeReply(f, code, reply);
    bool closeAfter = false;
    if (f.shortBytes >= 0 && static_cast<size_t>(f.shortBytes) < reply.size()) {
        reply.resize(static_cast<size_t>(f.shortBytes));
        closeAfter = true;
    }
    ++m_underWay;
    const bool sent = SendShaped(s, reply, f.splitBytes > 0 ? static_cast<size_t>(f.splitBytes) : 0, pieces);
    if (!sent && !Stopping()) ++m_abandoned;
    --m_underWay;
    return sent && !closeAfter;
}

bool ControlServer::SendShaped(SOCKET s, const Bytes& reply, size_t fixedPiece, std::mt19937& pieces) {
    const uint32_t seed = m_pieceSeed;
    const uint64_t rate = m_replyRate;
    const auto start = std::chrono::steady_clock::now();
    for (size_t at = 0; at < reply.size();) {
        size_t piece = reply.size() - at;
        int gapMs = 0;
        if (fixedPiece) {
            piece = fixedPiece;
            gapMs = 5;
        } else if (rate) {
            const size_t fixed = m_replyPiece;
            piece = fixed ? fixed : static_cast<size_t>(std::max<uint64_t>(1, rate / 20));  // a twentieth of a second
        } else if (seed) {
            // Mostly a few bytes, so headers and records split anywhere; a long list in about
            // twenty pieces, so it still comes in moments.
            const size_t most = std::max<size_t>(16, reply.size() / 10);
            piece = 1 + pieces() % (pieces() % 2 ? 16 : most);
            gapMs = static_cast<int>(pieces() % 4);
        }
        piece = std::min(piece, reply.size() - at);
        if (Stopping()) return false;
        if (at > 0 && gapMs > 0) Sleep(static_cast<DWORD>(gapMs));
        if (rate) {
            // Not ahead of the rate: the piece goes once the bytes before it were due.
            const auto due = start + std::chrono::microseconds(static_cast<uint64_t>(at) * 1000000 / rate);
            while (std::chrono::steady_clock::now() < due)
                if (!Pause(1)) return false;
        }
        if (!SendAll(s, reply.data() + at, piece)) return false;
        m_bytesSent += piece;
        at += piece;
    }
    return true;
}

void DataServer::Serve(SOCKET s) {
    // Decided before any read: a connection that is never read has no record to judge.
    if (m_state.TakeFaultIf(MSG_CODE_SEND_FILE_DATA, [](const Fault& f) { return f.neverRead; })) {
        HoldUnread(s);
        return;
    }
    sockaddr_in local = {};
    int len = sizeof local;
    getsockname(s, reinterpret_cast<sockaddr*>(&local), &len);
    SegmentRecord record;
    if (!ReceiveExact(s, &record, sizeof record)) return;
    ReceivedRequest request;
    request.code = record.header.code;
    request.port = ntohs(local.sin_port);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&record);
    request.bytes.assign(p, p + sizeof record);
    // A record that does not fit its file's segments is refused before any byte is taken. It is
    // recorded once checked and its fault taken, so a test that waits for it also sees the refusal
    // counted, and a fault it sets next is left to a later connection.
    bool accepted =
        record.header.magic == kMagic && record.header.code == MSG_CODE_SEND_FILE_DATA && m_state.AcceptSegment(record);
    Fault f = accepted ? m_state.TakeFault(MSG_CODE_SEND_FILE_DATA) : Fault();
    m_state.Record(request);
    if (!accepted) return;
    if (f.closeWithoutReply) return;
    if (f.stall) {
        // Stop reading: the sender's buffers fill and its writes time out.
        HoldUnread(s);
        return;
    }
    if (f.delayMs > 0 && !Pause(f.delayMs)) return;
    uint64_t offset = static_cast<uint64_t>(record.offset);
    uint64_t left = static_cast<uint64_t>(record.bytesRemaining), take = left;
    if (f.cutAfterBytes >= 0) take = std::min(take, static_cast<uint64_t>(f.cutAfterBytes));
    bool reset = false;
    if (f.cutWhenLeftBytes >= 0) {
        uint64_t before = left - std::min(left, static_cast<uint64_t>(f.cutWhenLeftBytes));
        reset = before <= take;
        take = std::min(take, before);
    }
    Pacer pacer;
    Bytes buffer(kDataChunk);
    while (take > 0) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(take, kDataChunk));
        size_t granted = m_state.GrantData(pacer, want);
        if (granted == 0) {
            if (!Pause(10)) return;
            continue;
        }
        int n = ReceiveSome(s, buffer.data(), static_cast<int>(granted));
        if (n <= 0) return;
        m_state.RefundData(pacer, granted - static_cast<size_t>(n));
        if (!m_state.StoreData(record, offset, buffer.data(), static_cast<size_t>(n))) return;
        offset += static_cast<uint64_t>(n);
        take -= static_cast<uint64_t>(n);
    }
    // A plain close sends a FIN first and resets only for bytes already arrived.
    if (reset) Reset(s);
}

}  // namespace provider
