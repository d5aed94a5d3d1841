#include "client/transfer/FileListing.h"

#include <cstring>

#include "client/transfer/CServerExchange.h"
#include "client/transfer/EngineLog.h"

namespace filelisting {

namespace {

// The file server's reply is taken from one receive: a reply that is only a header, or shorter
// than its record, leaves the record's server unknown without waiting for bytes that may never
// come. Bytes of a reply that is not whole in itself could be read as the next answer, so the
// connection is dropped then and the next question goes on a new one.
bool AskFileServer(CServerExchange& exchange, CTimeOutSocket& socket, uint64_t serverId, protocol::ServerInfo& out) {
    out = protocol::ServerInfo();
    if (!exchange.Send(protocol::BuildFileServer(serverId))) return false;
    protocol::Bytes reply(sizeof(protocol::FileServerReply));
    const int size = static_cast<int>(reply.size());
    const int got = socket.Receive(reply.data(), size);
    if (got == size) return protocol::ParseFileServerReply(reply.data(), reply.size(), out);
    bool whole = false;
    if (got >= static_cast<int>(sizeof(protocol::PacketHeader))) {
        protocol::PacketHeader h;
        std::memcpy(&h, reply.data(), sizeof h);
        whole = h.magic == protocol::kMagic && h.bodyLength == static_cast<uint32_t>(got) - sizeof h;
    }
    if (!whole) exchange.Close();
    return false;
}

}  // namespace

Listing ListFiles(uint64_t userId, Kind kind, const std::atomic<bool>* stop) {
    Listing listing;
    CTimeOutSocket socket;
    CServerExchange exchange(socket);
    const auto stopped = [stop] { return stop && stop->load(); };
    exchange.SetStopTest(stopped);  // a stop cuts the wait under way
    // Each question gets the whole time-out from its own start: the timer's schedule starts again.
    const auto fresh = [&socket] { socket.SetTimeOut(CServerExchange::kTimeOut); };
    protocol::Bytes reply;
    if (!exchange.ConnectToControl()) {
        EngineLog(L"ListFiles, no connection to the control server");
        return listing;
    }
    fresh();
    if (!exchange.Request(protocol::BuildFileList(userId), reply)) {
        EngineLog(L"ListFiles, no answer to the list question");
        return listing;
    }
    listing.listed = true;
    std::vector<protocol::FileEntry> entries;
    protocol::ParseFileList(reply.data(), reply.size(), entries);
    const bool unfinished = kind == Kind::Unfinished;
    // A connection that broke is opened again; a control server that is gone ends the list.
    const auto connected = [&exchange] { return exchange.Connected() || exchange.ConnectToControl(); };
    for (const protocol::FileEntry& entry : entries) {
        if (entry.finished == unfinished) continue;
        if (stopped()) return listing;
        if (!connected()) {
            EngineLog(L"ListFiles, control server lost, list ends before file %llu",
                      static_cast<unsigned long long>(entry.fileId));
            return listing;
        }
        ListedFile listed;
        listed.file = entry;
        fresh();
        listed.serverKnown = AskFileServer(exchange, socket, entry.serverId, listed.server);
        if (!listed.serverKnown)
            EngineLog(L"ListFiles, no file server %llu for file %llu", static_cast<unsigned long long>(entry.serverId),
                      static_cast<unsigned long long>(entry.fileId));
        if (unfinished && !stopped() && connected()) {
            fresh();
            if (exchange.Request(protocol::BuildUploadInfo(userId, entry.fileId), reply))
                protocol::ParseSegmentList(reply.data(), reply.size(), listed.segments);
            else
                EngineLog(L"ListFiles, no segment list for file %llu", static_cast<unsigned long long>(entry.fileId));
        }
        if (stopped()) return listing;
        listing.files.push_back(std::move(listed));
    }
    listing.complete = true;
    return listing;
}

}  // namespace filelisting
