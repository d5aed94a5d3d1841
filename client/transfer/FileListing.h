// ListedFile, Listing: the user's files as the control server lists them, each with its file
// server and, for an unfinished upload, its segment list: asked in the order the server listed
// them, on one connection while it holds. The windows build their rows from what this reports.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "client/transfer/Protocol.h"

namespace filelisting {

// Which records of the list are wanted: the upload page resumes the unfinished ones, the
// uploaded tab shows the finished ones.
enum class Kind { Unfinished, Finished };

struct ListedFile {
    protocol::FileEntry file;
    // False when the file-server question found no whole answer: `server` is then empty, and
    // the record is listed all the same (a resume asks for its server again, a link is not made).
    bool serverKnown = false;
    protocol::ServerInfo server;
    std::vector<protocol::SegmentInfo> segments;  // Unfinished only; empty when the question failed
};

struct Listing {
    bool listed = false;  // the control server answered the list question (an empty list too)
    std::vector<ListedFile> files;
    // Every wanted record is listed; false when the listing was stopped.
    bool complete = false;
};

// The list (243); then each file server the wanted records name, once (249), and for each
// unfinished record its segments (245). A question whose answer fails costs that answer only: a
// broken connection, or one left unanswered for the time-out, is opened again for the next
// question. A second time-out, or a server that can no longer be reached, ends the asking: the
// records left are listed as records whose server did not answer. `stop`, when set from another
// thread, ends the listing at once (a wait under way is cut); the listing is then not complete.
Listing ListFiles(uint64_t userId, Kind kind, const std::atomic<bool>* stop = nullptr);

}  // namespace filelisting
