// ControlServer, DataServer: the control server (port 20000: login, lists, quota, announcement, rename, delete) and the
// data server (port 20001: one segment per connection) of the upload protocol.
#pragma once

#include <atomic>
#include <random>

#include "provider/ProviderState.h"
#include "provider/TcpServer.h"

namespace provider {

// The seed of the pieces mode for every control server of the process, from FERRANT_REPLY_PIECES
// in the environment: a number, or "random" for one drawn once per process; 0 when unset.
uint32_t ReplyPiecesSeed();

class ControlServer : public TcpServer {
public:
    explicit ControlServer(ProviderState& state) : m_state(state) {}
    ~ControlServer() override { Stop(); }

    // Largest request body taken; a longer announced body ends the connection.
    static const uint32_t kMaxRequestBody = 64 * 1024;

    // Every reply handed over in small pieces with short gaps, their sizes and gaps drawn from
    // `seed` and the connection's number (0: each reply whole). ReplyPiecesSeed() is the start value.
    void SetReplyPieces(uint32_t seed) { m_pieceSeed = seed; }
    // Every reply sent steadily at this many bytes per second (0: at once), in pieces of
    // `pieceBytes` each on its own segment (0: a twentieth of a second's worth per piece).
    void SetReplyRate(uint64_t bytesPerSecond, size_t pieceBytes = 0) {
        m_replyPiece = pieceBytes;
        m_replyRate = bytesPerSecond;
    }
    // Replies being sent now: one leaves the count once sent whole, or once the client went away.
    size_t RepliesUnderWay() const { return m_underWay; }
    // Replies left unsent because the client went away while they were being sent.
    size_t RepliesAbandoned() const { return m_abandoned; }
    // Bytes of replies handed to the network so far.
    uint64_t ReplyBytesSent() const { return m_bytesSent; }

protected:
    void Serve(SOCKET connection) override;

private:
    // False when the connection is to be closed.
    bool SendReply(SOCKET s, uint32_t code, Bytes reply, std::mt19937& pieces);
    // Sends the reply as the pieces and rate modes say; false on a failed send or stop.
    bool SendShaped(SOCKET s, const Bytes& reply, size_t fixedPiece, std::mt19937& pieces);
    ProviderState& m_state;
    std::atomic<uint32_t> m_pieceSeed{ReplyPiecesSeed()};
    std::atomic<uint64_t> m_replyRate{0};
    std::atomic<size_t> m_replyPiece{0};
    std::atomic<uint32_t> m_connections{0};
    std::atomic<size_t> m_underWay{0};
    std::atomic<size_t> m_abandoned{0};
    std::atomic<uint64_t> m_bytesSent{0};
};

class DataServer : public TcpServer {
public:
    explicit DataServer(ProviderState& state) : m_state(state) {}
    ~DataServer() override { Stop(); }

    // Largest read of a data connection.
    static const uint32_t kDataChunk = 64 * 1024;

protected:
    void Serve(SOCKET connection) override;

private:
    ProviderState& m_state;
};

// Applies the reply-shaping parts of a fault (magic, length, count) to the reply to a request of
// `requestCode`.
void ShapeReply(const Fault& fault, uint32_t requestCode, Bytes& reply);

}  // namespace provider
