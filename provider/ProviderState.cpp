/*
 * Answers the protocol's request messages from in-memory users, sessions, servers and stored
 * files, and can be set to misbehave in chosen ways. Handle takes the one mutex, sends each
 * request code to a builder that reads fixed-layout records from the message and returns a whole
 * reply, and then optionally garbles that reply. UploadFile registers a file and cuts it into
 * segments. AcceptSegment and StoreData then check segment data and write it into the file's Sink,
 * raising each segment's received count. Record, the WaitFor methods and the condition variable
 * let a caller observe requests and finished files, while the setters and faults keyed by request
 * code change how later replies look.
 */
#include "provider/ProviderState.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "client/app/Utf8.h"

namespace provider {

using namespace protocol;

namespace {

// Clears every byte, padding included, so fields a builder does not set go out as zeros; fit only
// for plain record types that memset may overwrite.
template <typename T>
T Zeroed() {
    T v;
    std::memset(&v, 0, sizeof v);
    return v;
}

// Appends the object's raw bytes in host layout, padding included, with no byte-order conversion.
template <typename T>
void Append(Bytes& out, const T& v) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&v);
    out.insert(out.end(), p, p + sizeof v);
}

// Reads a T at `offset` bytes into the body, that is past the PacketHeader, and returns false with
// `out` untouched when the message is too short. For example, UploadInfo's read at offset 8 needs
// at least sizeof(PacketHeader) + 16 bytes.
template <typename T>
bool BodyAt(const Bytes& m, size_t offset, T& out) {
    if (m.size() < sizeof(PacketHeader) + offset + sizeof(T)) return false;
    std::memcpy(&out, m.data() + sizeof(PacketHeader) + offset, sizeof(T));
    return true;
}

void CopyText(char* field, size_t size, const std::string& text) { WriteTextField(field, size, text); }

// "127.0.66.10" as "127.000.066.010".
std::string ZeroPadded(const std::string& host) {
    // The loop runs one step past the end so the last part is flushed too; parts longer than three
    // characters are kept whole, and an empty host yields "000".
    std::string out, part;
    for (size_t i = 0; i <= host.size(); ++i) {
        if (i < host.size() && host[i] != '.') {
            part += host[i];
            continue;
        }
        out += std::string(part.size() < 3 ? 3 - part.size() : 0, '0') + part + (i < host.size() ? "." : "");
        part.clear();
    }
    return out;
}

// Starts from a zeroed record so the unused fields and the bytes after the host text are zero
// until Garble changes them.
ServerRecord ToRecord(const ServerInfo& s, bool zeroPadded) {
    ServerRecord r = Zeroed<ServerRecord>();
    r.serverId = s.serverId;
    CopyText(r.host, sizeof r.host, zeroPadded ? ZeroPadded(s.host) : s.host);
    r.load = s.load;
    r.extra = s.extra;
    r.port = s.port;
    return r;
}

// The text of an XML element as its writer meant it: the five predefined entities undone.
std::string XmlText(const std::string& escaped) {
    // Entities are tried at each position and the output is never rescanned, so "&amp;lt;" becomes
    // "&lt;" and not "<". Numeric references and any unknown '&' are copied unchanged.
    static const struct {
        const char* entity;
        char c;
    } kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    for (size_t i = 0; i < escaped.size();) {
        bool replaced = false;
        for (const auto& e : kEntities) {
            const size_t n = std::strlen(e.entity);
            if (escaped.compare(i, n, e.entity) == 0) {
                out += e.c;
                i += n;
                replaced = true;
                break;
            }
        }
        if (!replaced) out += escaped[i++];
    }
    return out;
}

// Every reply code is the request code plus one, except the user-space request, whose reply has
// its own code.
uint32_t ReplyCode(uint32_t request) {
    return request == MSG_CODE_REQ_USER_SPACE ? uint32_t(MSG_CODE_RSP_USER_SPACE) : request + 1;
}

// Any value but `truth`.
uint32_t Other(std::mt19937& g, uint32_t truth) {
    // Flipping the low bit of an equal draw guarantees the result differs from `truth`, so the
    // garbled field is always wrong.
    uint32_t v = g();
    return v == truth ? v ^ 1u : v;
}

void GarbleBytes(std::mt19937& g, void* field, size_t size) {
    uint8_t* p = static_cast<uint8_t*>(field);
    for (size_t i = 0; i < size; ++i) p[i] = static_cast<uint8_t>(g());
}

// The bytes after the text's NUL.
void GarbleText(std::mt19937& g, char* field, size_t size) {
    // Only the bytes past the terminator change, so the text still reads the same; when the text
    // leaves no byte after its NUL, nothing is written.
    const size_t length = text::FieldLength(field, size);
    if (length + 1 < size) GarbleBytes(g, field + length + 1, size - length - 1);
}

// Touches only the record's unused fields and the tail of its host text, so a reader that checks
// named fields sees the same values.
void GarbleServer(std::mt19937& g, ServerRecord& r) {
    GarbleBytes(g, &r.unused1, sizeof r.unused1);
    GarbleText(g, r.host, sizeof r.host);
    GarbleBytes(g, r.unused2, sizeof r.unused2);
}

void GarbleSegment(std::mt19937& g, SegmentDescriptor& d) {
    GarbleBytes(g, d.unused1, sizeof d.unused1);
    GarbleBytes(g, &d.unused2, sizeof d.unused2);
    GarbleBytes(g, &d.unused3, sizeof d.unused3);
    GarbleBytes(g, &d.unused4, sizeof d.unused4);
}

void GarbleFile(std::mt19937& g, FileListRecord& r) {
    GarbleBytes(g, r.unused1, sizeof r.unused1);
    GarbleText(g, r.filePath, sizeof r.filePath);
    GarbleText(g, r.fileName, sizeof r.fileName);
    GarbleBytes(g, r.unused2, sizeof r.unused2);
    GarbleText(g, r.linkKey, sizeof r.linkKey);
}

// Each record of a list body (u32 count, then records) or the one record at `offset`.
template <typename Record, typename Edit>
void EditRecords(Bytes& reply, size_t offset, size_t count, Edit edit) {
    // Each record is copied out and back rather than accessed in place, which avoids unaligned
    // access. The loop stops at the end of the reply even when `count` claims more records than
    // are present.
    for (size_t i = 0, at = offset; i < count && at + sizeof(Record) <= reply.size(); ++i, at += sizeof(Record)) {
        Record r;
        std::memcpy(&r, reply.data() + at, sizeof r);
        edit(r);
        std::memcpy(reply.data() + at, &r, sizeof r);
    }
}

// The count is the first u32 of the body; a body shorter than that leaves it 0, so nothing is
// edited.
template <typename Record, typename Edit>
void EditList(Bytes& reply, Edit edit) {
    uint32_t count = 0;
    if (reply.size() >= sizeof(PacketHeader) + 4) std::memcpy(&count, reply.data() + sizeof(PacketHeader), 4);
    EditRecords<Record>(reply, sizeof(PacketHeader) + 4, count, edit);
}

}  // namespace

// Builds a header whose body length is the body's size, followed by the body bytes.
Bytes Reply(uint32_t code, const Bytes& body) {
    Bytes out;
    Append(out, MakeHeader(code, static_cast<uint32_t>(body.size())));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Token bucket. A zero rate means unlimited and also resets the bucket, so the next nonzero rate
// starts empty and the first grant is 0. The bucket holds at most a twentieth of a second of data
// and at least one byte, and fractional tokens carry over between calls. Example: at rate 1000, 10
// ms after the last call the bucket gains 10 tokens (cap 50), so a request for 64 gets 10.
size_t Pacer::Grant(uint64_t rate, size_t want) {
    if (rate == 0) {
        m_started = false;
        return want;
    }
    auto now = std::chrono::steady_clock::now();
    if (!m_started) {
        m_started = true;
        m_last = now;
        m_tokens = 0;
    }
    double burst = std::max(static_cast<double>(rate) / 20.0, 1.0);
    double seconds = std::chrono::duration<double>(now - m_last).count();
    m_tokens = std::min(burst, m_tokens + seconds * static_cast<double>(rate));
    m_last = now;
    size_t n = static_cast<size_t>(std::min(static_cast<double>(want), std::floor(m_tokens)));
    m_tokens -= static_cast<double>(n);
    return n;
}

ProviderState::~ProviderState() = default;

// A file with no segments, such as an empty upload, counts as finished; forceFinished overrides
// the segment counts.
bool StoredFile::Finished() const {
    if (forceFinished) return true;
    for (const SegmentState& s : segments)
        if (s.received < s.length) return false;
    return true;
}

void ProviderState::AddUser(const UserAccount& user) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_users.push_back(user);
}

void ProviderState::AddSession(const std::string& userName, const SessionGrant& grant) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sessions[userName] = grant;
}

void ProviderState::AddServer(const ServerInfo& server) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_servers.push_back(server);
}

// An id of 0 takes the next free id. Initial data is written into a new sink, clipped to `size`,
// and then cleared because the sink now holds the content; Snapshot reads it back. A file with an
// id already present replaces the old entry.
uint64_t ProviderState::AddFile(StoredFile file) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (file.fileId == 0) file.fileId = m_nextFileId++;
    file.sink = NewSink(file.fileId, file.size);
    if (!file.data.empty()) file.sink->Write(0, file.data.data(), std::min<size_t>(file.data.size(), file.size));
    file.data.clear();
    uint64_t id = file.fileId;
    m_files[id] = std::move(file);
    return id;
}

void ProviderState::SetZeroPaddedHosts(bool padded) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_zeroPaddedHosts = padded;
}

void ProviderState::SetUnansweredFileServer(uint32_t serverId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_unansweredServer = serverId;
}

void ProviderState::SetRefuseUploads(bool refuse) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_refuseUploads = refuse;
}

// Dropping the entries releases the map's references to their sinks; a sink already taken by
// Content or StoreData lives on until that call finishes.
void ProviderState::ForgetFiles() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_files.clear();
}

void ProviderState::SetFileServerLength(FileServerLength mode) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fileServerLength = mode;
}

void ProviderState::SetHeaderGarbage(bool garbage) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_headerGarbage = garbage;
}

void ProviderState::SetSegmentGaps(uint32_t gapBytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_segmentGap = gapBytes;
}

void ProviderState::SetFinishedSegments(FinishedSegments mode) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_finishedSegments = mode;
}

// Affects only sinks created after this call; existing files keep their sinks.
void ProviderState::SetSinkFolder(const std::wstring& folder) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sinkFolder = folder;
}

void ProviderState::SetDiscardAll(bool discard) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_discardAll = discard;
}

// `overall` selects one pacer shared by every connection instead of each connection's own pacer.
void ProviderState::SetThrottle(uint64_t bytesPerSecond, bool overall) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_throttleRate = bytesPerSecond;
    m_throttleOverall = overall;
}

std::shared_ptr<Sink> ProviderState::NewSink(uint64_t fileId, uint64_t size) {
    if (m_discardAll) return MakeDiscardSink();
    if (!m_sinkFolder.empty()) {
        std::wstring folder = m_sinkFolder;
        if (folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
        if (auto sink = MakeFileSink(folder + L"upload-" + std::to_wstring(fileId) + L".part")) return sink;
    }
    if (size <= kMemorySinkLimit) return MakeMemorySink(size);
    return MakeDiscardSink();
}

// Only sinks within the memory limit are read back into `data`; larger files come back with empty
// data, and the result of Read is not checked.
StoredFile ProviderState::Snapshot(const StoredFile& f) const {
    StoredFile copy = f;
    if (f.sink && f.size <= kMemorySinkLimit) f.sink->Read(copy.data);
    return copy;
}

void ProviderState::SetFault(uint32_t code, const Fault& fault) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults[code] = fault;
}

void ProviderState::ClearFaults() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.clear();
}

// Takes the fault with no condition; when none is set for the code, a default-constructed Fault is
// returned.
Fault ProviderState::TakeFault(uint32_t code) {
    return TakeFaultIf(code, [](const Fault&) { return true; }).value_or(Fault());
}

// `after` counts matching calls to skip before the fault fires, and `times` of 0 keeps it armed
// forever. Example: after 2, times 1 gives nothing on the first two matching calls, then returns
// the fault on the third and erases it. `applies` runs under the lock, and calls it rejects do not
// count down `after`.
std::optional<Fault> ProviderState::TakeFaultIf(uint32_t code, const std::function<bool(const Fault&)>& applies) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_faults.find(code);
    if (it == m_faults.end() || !applies(it->second)) return std::nullopt;
    if (it->second.after > 0) {
        --it->second.after;
        return std::nullopt;
    }
    Fault f = it->second;
    if (it->second.times > 0 && --it->second.times == 0) m_faults.erase(it);
    return f;
}

// Notifying after the lock is released lets woken waiters take the mutex without at once blocking
// on it.
void ProviderState::Record(const ReceivedRequest& request) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(request);
    }
    m_changed.notify_all();
}

std::vector<ReceivedRequest> ProviderState::Requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

std::vector<ReceivedRequest> ProviderState::RequestsOf(uint32_t code) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<ReceivedRequest> out;
    for (const ReceivedRequest& r : m_requests)
        if (r.code == code) out.push_back(r);
    return out;
}

// Counts every request of the code recorded so far, including those recorded before the call, and
// returns false on timeout. Wakeups come from Record and StoreData.
bool ProviderState::WaitForRequests(uint32_t code, size_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return static_cast<size_t>(std::count_if(m_requests.begin(), m_requests.end(),
                                                 [&](const ReceivedRequest& r) { return r.code == code; })) >= count;
    });
}

// Returns a snapshot, so later uploads do not change the caller's copy.
std::optional<StoredFile> ProviderState::File(uint64_t fileId) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_files.find(fileId);
    if (it == m_files.end()) return std::nullopt;
    return Snapshot(it->second);
}

std::vector<StoredFile> ProviderState::Files() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<StoredFile> out;
    for (const auto& f : m_files) out.push_back(Snapshot(f.second));
    return out;
}

// The whole request is handled under the lock, so the builders use the state without locking
// themselves. Deletes, renames and unknown codes produce an empty reply, which Garble leaves alone
// because it is shorter than a header.
Bytes ProviderState::Handle(uint32_t code, const Bytes& m) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Bytes reply;
    switch (code) {
    case MSG_CODE_REQ_LOGIN: reply = Login(m, false); break;
    case MSG_CODE_REQ_LOGIN_BY_SESSION: reply = Login(m, true); break;
    case MSG_CODE_REQ_USER_SPACE: reply = UserSpace(m); break;
    case MSG_CODE_REQ_SERVER_LIST: reply = ServerList(); break;
    case MSG_CODE_REQ_FILE_LIST: reply = FileList(m); break;
    case MSG_CODE_REQ_UPLOAD_INFO: reply = UploadInfo(m); break;
    case MSG_CODE_REQ_UPLOAD_FILE: reply = UploadFile(m); break;
    case MSG_CODE_REQ_FILE_SERVER: reply = FileServer(m); break;
    case MSG_CODE_REQ_SESSION_QUERY: reply = SessionQuery(m); break;
    case MSG_CODE_REQ_DELETE_FILE: DeleteFile(m); break;
    case MSG_CODE_REQ_RENAME_FILE: RenameFile(m); break;
    default: break;
    }
    if (m_headerGarbage) Garble(code, reply);
    return reply;
}

// m_garbage is one generator shared by all codes, and m_garbageTurns counts replies per code. That
// count cycles the false body length through 0, the true length plus one, and a random other
// value; for a 32-byte login body, turns 0, 1 and 2 give 0, 33 and any value but 32.
void ProviderState::Garble(uint32_t code, Bytes& reply) {
    if (reply.size() < sizeof(PacketHeader)) return;
    std::mt19937& g = m_garbage;
    // The random tail of 1 to 16 bytes is appended before the true length is measured, so `truth`
    // includes it.
    if (code == MSG_CODE_REQ_SESSION_QUERY) {
        // After the text's NUL: bytes nobody reads.
        Bytes tail(1 + g() % 16);
        GarbleBytes(g, tail.data(), tail.size());
        reply.insert(reply.end(), tail.begin(), tail.end());
    }
    PacketHeader h;
    std::memcpy(&h, reply.data(), sizeof h);
    const uint32_t truth = static_cast<uint32_t>(reply.size() - sizeof h);
    const uint32_t turn = m_garbageTurns[code]++;
    const uint32_t lie = turn % 3 == 0 ? 0 : turn % 3 == 1 ? truth + 1 : Other(g, truth);
    switch (code) {
    case MSG_CODE_REQ_LOGIN:
    case MSG_CODE_REQ_LOGIN_BY_SESSION:
        h = {Other(g, kMagic), Other(g, h.code), lie};
        // The offset is counted from the start of the reply, so this lands inside the login record
        // itself.
        GarbleBytes(g, reply.data() + offsetof(LoginReply, unused), sizeof(uint32_t));
        break;
    case MSG_CODE_REQ_USER_SPACE: h = {Other(g, kMagic), h.code, lie}; break;  // the code 227 is read
    case MSG_CODE_REQ_FILE_SERVER: {
        // The file-server reply gets its own cycle: 0, the size of the whole reply record
        // including its header, or any value but 44.
        const uint32_t wild = turn % 3 == 0 ? 0 : turn % 3 == 1 ? uint32_t(sizeof(FileServerReply)) : Other(g, 44);
        h = {Other(g, kMagic), Other(g, h.code), wild};
        // The file-server reply carries exactly one record directly after the header.
        EditRecords<ServerRecord>(reply, sizeof(PacketHeader), 1, [&g](ServerRecord& r) { GarbleServer(g, r); });
        break;
    }
    case MSG_CODE_REQ_SESSION_QUERY: h = {Other(g, kMagic), Other(g, h.code), lie}; break;
    // Bodies read by their length: only what the reader does not test goes.
    case MSG_CODE_REQ_SERVER_LIST:
        // These cases keep the magic and the body length; the code stays valid here only for the
        // user-space reply handled above.
        h.code = Other(g, h.code);
        EditList<ServerRecord>(reply, [&g](ServerRecord& r) { GarbleServer(g, r); });
        break;
    case MSG_CODE_REQ_UPLOAD_FILE: h.code = Other(g, h.code); break;
    case MSG_CODE_REQ_UPLOAD_INFO:
        h = {Other(g, kMagic), Other(g, h.code), h.bodyLength};
        EditList<SegmentDescriptor>(reply, [&g](SegmentDescriptor& d) { GarbleSegment(g, d); });
        break;
    case MSG_CODE_REQ_FILE_LIST:
        h = {Other(g, kMagic), Other(g, h.code), h.bodyLength};
        EditList<FileListRecord>(reply, [&g](FileListRecord& r) { GarbleFile(g, r); });
        break;
    default: return;
    }
    // Each case leaves its edited header in `h`, and it is written back over the reply's first
    // bytes only here.
    std::memcpy(reply.data(), &h, sizeof h);
}

// The request is copied from the start of the message rather than through BodyAt, and a message
// shorter than LoginRequest gets a failed reply. A session login ignores the password, the first
// user with a matching mail wins, and an unknown user leaves result 0 with zeroed space and id.
Bytes ProviderState::Login(const Bytes& m, bool bySession) {
    LoginReply r = Zeroed<LoginReply>();
    r.header = MakeHeader(ReplyCode(bySession ? MSG_CODE_REQ_LOGIN_BY_SESSION : MSG_CODE_REQ_LOGIN), 32);
    LoginRequest q;
    if (m.size() >= sizeof q) {
        std::memcpy(&q, m.data(), sizeof q);
        std::string mail = ReadTextField(q.mail, sizeof q.mail), pass = ReadTextField(q.password, sizeof q.password);
        for (const UserAccount& u : m_users) {
            if (u.mail != mail || (!bySession && u.password != pass)) continue;
            r.result = 1;
            r.usedSpace = u.usedSpace;
            r.totalSpace = u.totalSpace;
            r.userId = u.userId;
            break;
        }
    }
    Bytes out;
    Append(out, r);
    return out;
}

Bytes ProviderState::UserSpace(const Bytes& m) {
    uint64_t userId = 0;
    BodyAt(m, 0, userId);
    UserSpaceReply r = Zeroed<UserSpaceReply>();
    r.header = MakeHeader(MSG_CODE_RSP_USER_SPACE, 16);
    // Every matching user overwrites the fields, so the last match wins; an unknown id or a short
    // message (userId 0 unless a user has it) yields zeros.
    for (const UserAccount& u : m_users)
        if (u.userId == userId) {
            r.usedSpace = u.usedSpace;
            r.totalSpace = u.totalSpace;
        }
    Bytes out;
    Append(out, r);
    return out;
}

// The body is the server count followed by one record per server, in the order they were added.
Bytes ProviderState::ServerList() {
    Bytes body;
    Append(body, static_cast<uint32_t>(m_servers.size()));
    for (const ServerInfo& s : m_servers) Append(body, ToRecord(s, m_zeroPaddedHosts));
    return Reply(ReplyCode(MSG_CODE_REQ_SERVER_LIST), body);
}

// Only files of the requesting user are listed; `finished` reflects segment progress or
// forceFinished.
Bytes ProviderState::FileList(const Bytes& m) {
    uint64_t userId = 0;
    BodyAt(m, 0, userId);
    std::vector<FileListRecord> records;
    for (const auto& entry : m_files) {
        const StoredFile& f = entry.second;
        if (f.userId != userId) continue;
        FileListRecord r = Zeroed<FileListRecord>();
        r.fileId = f.fileId;
        r.serverId = f.serverId;
        r.userId = f.userId;
        CopyText(r.filePath, sizeof r.filePath, f.path);
        CopyText(r.fileName, sizeof r.fileName, f.name);
        CopyText(r.linkKey, sizeof r.linkKey, f.linkKey);
        r.fileSize = f.size;
        r.hoursLeft = f.hoursLeft;
        r.finished = f.Finished() ? 1 : 0;
        records.push_back(r);
    }
    Bytes body;
    Append(body, static_cast<uint32_t>(records.size()));
    for (const FileListRecord& r : records) Append(body, r);
    return Reply(ReplyCode(MSG_CODE_REQ_FILE_LIST), body);
}

// The file id sits 8 bytes into the request body. An unknown file yields a count of 0.
Bytes ProviderState::UploadInfo(const Bytes& m) {
    uint64_t fileId = 0;
    BodyAt(m, 8, fileId);
    Bytes body;
    auto it = m_files.find(fileId);
    std::vector<SegmentState> segments;
    if (it != m_files.end()) {
        // For a finished file, EmptyReply sends a header with no body, Keep lists every segment
        // with nothing remaining, and any other mode sends a count of 0.
        const bool whole = it->second.Finished();
        if (whole && m_finishedSegments == FinishedSegments::EmptyReply)
            return Reply(ReplyCode(MSG_CODE_REQ_UPLOAD_INFO), Bytes());
        if (!whole || m_finishedSegments == FinishedSegments::Keep) segments = it->second.segments;
    }
    Append(body, static_cast<uint32_t>(segments.size()));
    // Each descriptor points at the segment's next missing byte. Example: start 1000, length 500,
    // received 200 gives startOffset 1200, bytesDone 200 and bytesRemaining 300.
    for (const SegmentState& s : segments) {
        SegmentDescriptor d = Zeroed<SegmentDescriptor>();
        d.segmentNumber = s.number;
        d.startOffset = s.start + s.received;
        d.bytesDone = s.received;
        d.bytesRemaining = s.length - s.received;
        Append(body, d);
    }
    return Reply(ReplyCode(MSG_CODE_REQ_UPLOAD_INFO), body);
}

Bytes ProviderState::UploadFile(const Bytes& m) {
    UploadFileRequest q;
    uint64_t fileId = 0;
    // When the message is too short, nothing is copied and no owner is found, and a refused upload
    // answers with file id 0.
    if (m.size() >= sizeof q) std::memcpy(&q, m.data(), sizeof q);
    UserAccount* owner = nullptr;
    // Every matching user overwrites `owner`, so the last match is charged.
    for (UserAccount& u : m_users)
        if (m.size() >= sizeof q && u.userId == q.userId) owner = &u;
    // A known user with a quota gets no file that would not fit.
    bool fits = !owner || owner->totalSpace == 0 || owner->usedSpace + q.fileSize <= owner->totalSpace;
    // Segment offsets are 32-bit on the wire: a larger file could never be described or finished.
    if (m.size() >= sizeof q && !m_refuseUploads && fits && q.fileSize <= 0xFFFFFFFFu) {
        // Quota is charged when the file is announced, not as its data arrives.
        if (owner) owner->usedSpace += q.fileSize;
        StoredFile f;
        f.fileId = fileId = m_nextFileId++;
        f.userId = q.userId;
        f.serverId = q.serverId;
        f.name = ReadTextField(q.fileName, sizeof q.fileName);
        f.path = ReadTextField(q.filePath, sizeof q.filePath);
        f.linkKey = "key" + std::to_string(fileId);
        f.size = q.fileSize;
        f.sink = NewSink(fileId, f.size);
        // Segments: n = the threads offered, at least 1 and at most 10; the file is cut into
        // contiguous ranges of ceil(size / n) bytes from offset 0, the last one shorter. Ranges
        // that would start at or past the end are left out, so a small file gets fewer segments
        // than offered, and an empty file none (it is finished as announced).
        uint64_t threads = std::min<uint64_t>(std::max<uint32_t>(q.threadCount, 1), kSegmentLimit);
        // Ceiling division. Example: size 10 with 4 threads gives each = 3 and segments [0,3),
        // [3,6), [6,9) and [9,10); size 2 gives two one-byte segments. When size is 0, each is 0
        // and the loop never runs.
        uint64_t each = (f.size + threads - 1) / threads;
        for (uint64_t i = 0, start = 0; i < threads && start < f.size; ++i, start += each) {
            SegmentState s;
            s.number = static_cast<uint32_t>(i);
            s.start = static_cast<uint32_t>(start);
            s.length = static_cast<uint32_t>(std::min(each, f.size - start));
            // The gap trims each segment's end, at most down to zero length. The trimmed bytes
            // belong to no segment, yet the file still counts as finished without them.
            s.length -= std::min(s.length, m_segmentGap);
            f.segments.push_back(s);
        }
        m_files[fileId] = std::move(f);
    }
    Bytes body;
    Append(body, fileId);
    return Reply(ReplyCode(MSG_CODE_REQ_UPLOAD_FILE), body);
}

// m_unansweredServer of 0 turns the silence off; otherwise that server id gets an empty reply,
// which Handle returns as is.
Bytes ProviderState::FileServer(const Bytes& m) {
    uint64_t serverId = 0;
    BodyAt(m, 0, serverId);
    if (m_unansweredServer && serverId == m_unansweredServer) return Bytes();
    FileServerReply r = Zeroed<FileServerReply>();
    r.header = MakeHeader(ReplyCode(MSG_CODE_REQ_FILE_SERVER), sizeof(ServerRecord));
    // An unknown server id leaves the record zeroed.
    for (const ServerInfo& s : m_servers)
        if (s.serverId == serverId) r.server = ToRecord(s, m_zeroPaddedHosts);
    // By default the length is one ServerRecord. WholeMessage counts the header too, Zero sends
    // the full record while claiming 0 bytes, and BareHeader claims 0 and sends only the header.
    if (m_fileServerLength == FileServerLength::WholeMessage) r.header.bodyLength = sizeof r;
    if (m_fileServerLength == FileServerLength::Zero || m_fileServerLength == FileServerLength::BareHeader)
        r.header.bodyLength = 0;
    Bytes out;
    Append(out, r);
    if (m_fileServerLength == FileServerLength::BareHeader) out.resize(sizeof(PacketHeader));
    return out;
}

// The frame is everything after the header (empty when the message is shorter), and the user name
// is unescaped before lookup. An unknown user gets an empty SessionResult.
Bytes ProviderState::SessionQuery(const Bytes& m) {
    std::string frame(m.begin() + std::min(m.size(), sizeof(PacketHeader)), m.end());
    std::string user = XmlText(ExtractBetweenText(frame, "<UserName>", "</UserName>"));
    std::string text = "<?xml version='1.0' encoding='UTF-8'?><xml><SessionResult>";
    auto it = m_sessions.find(user);
    // The key and bind id go in exactly as stored, with no escaping.
    if (it != m_sessions.end())
        text += "<SessionKey>" + it->second.sessionKey + "</SessionKey><BindId>" + it->second.bindId + "</BindId>";
    text += "</SessionResult></xml>";
    Bytes body(text.begin(), text.end());
    // The terminating NUL is part of the body and is counted in its length.
    body.push_back(0);
    return Reply(ReplyCode(MSG_CODE_REQ_SESSION_QUERY), body);
}

// Both ids are required and the file must belong to that user; otherwise nothing happens. Used
// space shrinks by the file's size but never below zero.
void ProviderState::DeleteFile(const Bytes& m) {
    uint64_t userId = 0, fileId = 0;
    if (!BodyAt(m, 0, userId) || !BodyAt(m, 8, fileId)) return;
    auto it = m_files.find(fileId);
    if (it == m_files.end() || it->second.userId != userId) return;
    for (UserAccount& u : m_users)
        if (u.userId == userId) u.usedSpace -= std::min(u.usedSpace, it->second.size);
    m_files.erase(it);
}

void ProviderState::RenameFile(const Bytes& m) {
    RenameFileRequest q;
    if (m.size() < sizeof q) return;
    std::memcpy(&q, m.data(), sizeof q);
    // A rename from a user other than the owner, or of an unknown file, is ignored without an
    // error.
    auto it = m_files.find(q.fileId);
    if (it != m_files.end() && it->second.userId == q.userId)
        it->second.name = ReadTextField(q.newName, sizeof q.newName);
}

// The sink is taken under the lock and read outside it, so a long read does not block Handle. The
// shared pointer keeps the sink alive even if the file is forgotten meanwhile.
bool ProviderState::Content(uint64_t fileId, Bytes& out) const {
    std::shared_ptr<Sink> sink;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_files.find(fileId);
        if (it == m_files.end() || !it->second.sink) return false;
        sink = it->second.sink;
    }
    return sink->Read(out);
}

bool ProviderState::WaitForFinished(uint64_t fileId, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Only StoreData and Record notify, so a file that is missing or never finishes keeps the wait
    // going until the timeout.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        auto it = m_files.find(fileId);
        return it != m_files.end() && it->second.Finished();
    });
}

StoredFile* ProviderState::FindByRecord(const SegmentRecord& record) {
    // The record carries only the low 32 bits of the file id.
    uint32_t low = static_cast<uint32_t>(record.fileId);
    // The first file whose low 32 bits match wins, so two ids that differ only in their high bits
    // are confused.
    for (auto& entry : m_files)
        if (static_cast<uint32_t>(entry.first) == low) return &entry.second;
    return nullptr;
}

namespace {
// Comparing as int64_t means a negative segment number on the wire never matches.
SegmentState* FindSegment(StoredFile& f, int64_t number) {
    for (SegmentState& s : f.segments)
        if (static_cast<int64_t>(s.number) == number) return &s;
    return nullptr;
}
}  // namespace

bool ProviderState::AcceptSegment(const SegmentRecord& record) {
    std::lock_guard<std::mutex> lock(m_mutex);
    StoredFile* f = FindByRecord(record);
    SegmentState* s = f ? FindSegment(*f, record.segmentNumber) : nullptr;
    bool ok = false;
    // The offset may not skip past the segment's next missing byte, and the announced remaining
    // bytes must fit before the segment's end. Example: start 1000, length 500, received 200:
    // offset 1100 with 400 remaining passes, while offset 1300 is refused. Each refusal is
    // counted.
    if (s && record.offset >= 0 && record.bytesRemaining >= 0) {
        uint64_t offset = static_cast<uint64_t>(record.offset), end = uint64_t(s->start) + s->length;
        ok = offset >= s->start && offset <= uint64_t(s->start) + s->received &&
             static_cast<uint64_t>(record.bytesRemaining) <= end - offset;
    }
    if (!ok) ++m_refusedSegments;
    return ok;
}

uint64_t ProviderState::RefusedSegments() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_refusedSegments;
}

bool ProviderState::StoreData(const SegmentRecord& record, uint64_t offset, const uint8_t* data, size_t size) {
    std::shared_ptr<Sink> sink;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        StoredFile* f = FindByRecord(record);
        SegmentState* s = f ? FindSegment(*f, record.segmentNumber) : nullptr;
        // Never past the next missing byte: bytes counted as received are always contiguous.
        if (!s || !f->sink || offset < s->start || offset > uint64_t(s->start) + s->received ||
            size > uint64_t(s->start) + s->length - offset)
            return false;
        // The second lookup below checks that the file still holds this same sink, so data written
        // after the file was forgotten or replaced does not count.
        sink = f->sink;
    }
    // Written outside the lock so that segments go to the sink in parallel.
    if (!sink->Write(offset, data, size)) return false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        StoredFile* f = FindByRecord(record);
        SegmentState* s = f && f->sink == sink ? FindSegment(*f, record.segmentNumber) : nullptr;
        if (!s) return false;
        // `received` only grows, and only to the end of this write relative to the segment start.
        // Example: start 1000, received 200, a 300-byte write at 1100 gives end 400, so received
        // becomes 400; rewriting earlier bytes leaves it unchanged.
        uint64_t end = offset + size - s->start;
        if (end > s->received) s->received = static_cast<uint32_t>(end);
    }
    // Wakes WaitForFinished and WaitForRequests so they can recheck their conditions.
    m_changed.notify_all();
    return true;
}

// The lock also serializes use of the overall pacer, which every connection shares; a zero rate
// grants the whole request without touching either pacer.
size_t ProviderState::GrantData(Pacer& connection, size_t want) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_throttleRate == 0) return want;
    return (m_throttleOverall ? m_overallPacer : connection).Grant(m_throttleRate, want);
}

// Returns the bytes to whichever pacer the current throttle mode selects, the same choice
// GrantData makes.
void ProviderState::RefundData(Pacer& connection, size_t bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    (m_throttleOverall ? m_overallPacer : connection).Refund(bytes);
}

}  // namespace provider
