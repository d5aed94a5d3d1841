#include "client/transfer/FileListing.h"

#include <map>

#include "client/transfer/CServerExchange.h"
#include "client/transfer/EngineLog.h"

namespace filelisting {

namespace {

// What one listing learnt of a file server: asked once, its answer (or its silence) serves every
// record the server holds.
struct ServerAnswer {
    bool known = false;
    protocol::ServerInfo server;
};

}  // namespace

Listing ListFiles(uint64_t userId, Kind kind, const std::atomic<bool>* stop) {
    Listing listing;
    CServerExchange exchange;
    const auto stopped = [stop] { return stop && stop->load(); };
    exchange.SetStopTest(stopped);  // a stop cuts the wait under way
    protocol::Bytes reply;
    if (!exchange.ConnectToControl()) {
        EngineLog(L"ListFiles, no connection to the control server");
        return listing;
    }
    if (!exchange.Request(protocol::BuildFileList(userId), reply)) {
        EngineLog(L"ListFiles, no answer to the list question");
        return listing;
    }
    listing.listed = true;
    std::vector<protocol::FileEntry> entries;
    protocol::ParseFileList(reply.data(), reply.size(), entries);
    const bool unfinished = kind == Kind::Unfinished;
    // A question left unanswered costs its own answer: the next goes over a new connection. After
    // a second time-out, or once the control server is out of reach, the records left are listed
    // without asking it: a silent server costs the listing two time-outs, not one per record.
    bool answering = true;
    int timeOuts = 0;
    const auto failed = [&exchange, &answering, &stopped, &timeOuts] {
        if (stopped()) return;
        if ((exchange.TimedOut() && ++timeOuts >= 2) || (!exchange.Connected() && !exchange.ConnectToControl())) {
            EngineLog(L"ListFiles, the control server does not answer, the rest is listed without asking");
            answering = false;
        }
    };
    std::map<uint64_t, ServerAnswer> servers;
    for (const protocol::FileEntry& entry : entries) {
        if (entry.finished == unfinished) continue;
        if (stopped()) return listing;
        ListedFile listed;
        listed.file = entry;
        auto asked = servers.find(entry.serverId);
        if (asked == servers.end() && answering) {
            ServerAnswer answer;
            if (exchange.Request(protocol::BuildFileServer(entry.serverId), reply))
                answer.known = protocol::ParseFileServerReply(reply.data(), reply.size(), answer.server);
            else
                failed();
            if (stopped()) return listing;
            if (!answer.known)
                EngineLog(L"ListFiles, no file server %llu", static_cast<unsigned long long>(entry.serverId));
            // An unreached server is not remembered: it was not asked.
            if (answering) asked = servers.emplace(entry.serverId, answer).first;
        }
        if (asked != servers.end()) {
            listed.serverKnown = asked->second.known;
            listed.server = asked->second.server;
        }
        if (unfinished && answering) {
            if (exchange.Request(protocol::BuildUploadInfo(userId, entry.fileId), reply)) {
                protocol::ParseSegmentList(reply.data(), reply.size(), listed.segments);
            } else {
                EngineLog(L"ListFiles, no segment list for file %llu", static_cast<unsigned long long>(entry.fileId));
                failed();
            }
            if (stopped()) return listing;
        }
        listing.files.push_back(std::move(listed));
    }
    listing.complete = true;
    return listing;
}

}  // namespace filelisting
