/*
 * Builds the byte images of the client's requests and reads and parses the replies. Each request
 * is a packed struct that is zeroed, filled and copied whole into Bytes. ReadReplyTo takes one
 * reply off a connection through a Receive callback, choosing by the request code how many bytes
 * to read and which header to accept. The Parse functions then copy fixed records out of that
 * message, checking bounds before every read. Nothing here keeps state between calls.
 */
#include "client/transfer/Protocol.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "client/app/Utf8.h"
#include "client/transfer/UploadRules.h"

namespace protocol {
namespace {

// Copies the object's bytes as they lie in memory, so each builder zeroes its struct first: any
// byte no field sets goes out as zero.
template <typename T>
Bytes ToBytesOf(const T& value) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&value);
    return Bytes(p, p + sizeof(T));
}

template <typename T>
T Zeroed() {
    T value;
    std::memset(&value, 0, sizeof(T));
    return value;
}

// Tests offset > size first so that size - offset cannot wrap; e.g. size 20, offset 16 and an
// 8-byte T leave 4 < 8, and the read is refused.
template <typename T>
bool ReadAt(const uint8_t* data, size_t size, size_t offset, T& out) {
    if (offset > size || size - offset < sizeof(T)) return false;
    std::memcpy(&out, data + offset, sizeof(T));
    return true;
}

// Strictly less, so a NUL always fits after the text: 63 bytes fit a 64-byte field, 64 do not.
bool FitsField(const std::string& text, size_t fieldSize) { return text.size() < fieldSize; }

// With no password, as in a session login, the password field stays all zeros; the body length is
// the struct's size past its header.
bool BuildLoginMessage(uint32_t code, const std::string& mail, const std::string* password, Bytes& out) {
    out.clear();
    // A cut mail or password would log in as somebody else: refuse instead.
    if (!FitsField(mail, kShortField) || (password && !FitsField(*password, kShortField))) return false;
    LoginRequest r = Zeroed<LoginRequest>();
    r.header = MakeHeader(code, sizeof(LoginRequest) - sizeof(PacketHeader));
    WriteTextField(r.mail, sizeof r.mail, mail);
    if (password) WriteTextField(r.password, sizeof r.password, *password);
    out = ToBytesOf(r);
    return true;
}

// The body is the 8-byte id alone.
Bytes IdMessage(uint32_t code, uint64_t id) {
    IdRequest r = Zeroed<IdRequest>();
    r.header = MakeHeader(code, 8);
    r.id = id;
    return ToBytesOf(r);
}

// The body is the two 8-byte ids.
Bytes UserFileMessage(uint32_t code, uint64_t userId, uint64_t fileId) {
    UserFileRequest r = Zeroed<UserFileRequest>();
    r.header = MakeHeader(code, 16);
    r.userId = userId;
    r.fileId = fileId;
    return ToBytesOf(r);
}

// Items of a list body: u32 count, then records. Never reads past the body, and never more
// than `limit` items.
template <typename Record, typename Item, typename Convert>
bool ParseList(const uint8_t* message, size_t size, size_t limit, std::vector<Item>& out, ListInfo* info,
               Convert convert) {
    // Cleared first, so a message too short for the count leaves the list empty.
    out.clear();
    uint32_t count = 0;
    if (!ReadAt(message, size, sizeof(PacketHeader), count)) return false;
    // Whole records that fit after the count. ReadAt has just proved size >= header + 4, so this
    // cannot wrap; a body of 4 bytes plus three and a half records gives 3.
    size_t fit = (size - sizeof(PacketHeader) - 4) / sizeof(Record);
    // The smallest of the claimed count, what fits and `limit` is taken; `truncated` tells the
    // caller that the server claimed more than was read.
    size_t take = count;
    if (take > fit) take = fit;
    if (take > limit) take = limit;
    for (size_t i = 0; i < take; ++i) {
        Record r;
        // Copied into a local record, so no misaligned struct is read in place.
        std::memcpy(&r, message + sizeof(PacketHeader) + 4 + i * sizeof(Record), sizeof(Record));
        out.push_back(convert(r));
    }
    if (info) {
        info->claimedCount = count;
        info->truncated = take < count;
    }
    return true;
}

const char kKeyStart[] = "<SessionKey>";
const char kKeyEnd[] = "</SessionKey>";
const char kBindStart[] = "<BindId>";
const char kBindEnd[] = "</BindId>";

// The end tag counts only after the start tag, so a stray end before the start does not close the
// element.
bool HasElementEnd(const std::string& text, const std::string& start, const std::string& end) {
    const size_t at = text.find(start);
    return at != std::string::npos && text.find(end, at + start.size()) != std::string::npos;
}

// Whether more bytes could still change the key or the bind id: not after the text's NUL, nor
// once both elements are closed (later bytes move no first occurrence).
bool SessionTextComplete(const uint8_t* message, size_t size) {
    // A header with no body yet has no text to judge.
    if (size <= sizeof(PacketHeader)) return false;
    const std::string text = SessionReplyText(message, size);
    // Text shorter than the body received means a NUL arrived, and no later byte can join the
    // text.
    if (text.size() < size - sizeof(PacketHeader)) return true;
    return HasElementEnd(text, kKeyStart, kKeyEnd) && HasElementEnd(text, kBindStart, kBindEnd);
}

// The user name comes from the launch text, which any web page can send: it must not be able
// to add elements of its own to the query.
std::string EscapeXml(const std::string& text) {
    // Replaces each of the five XML special characters with its entity. Every other byte is copied
    // as it is, so UTF-8 passes through unchanged.
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

}  // namespace

PacketHeader MakeHeader(uint32_t code, uint32_t bodyLength) {
    PacketHeader h;
    h.magic = kMagic;
    h.code = code;
    h.bodyLength = bodyLength;
    return h;
}

// The whole field is zeroed, then at most fieldSize - 1 bytes are copied, the length Utf8FitLength
// allows, so a NUL always ends the text. The count copied is returned; a zero-size field gets
// nothing.
size_t WriteTextField(char* field, size_t fieldSize, const std::string& text) {
    std::memset(field, 0, fieldSize);
    if (fieldSize == 0) return 0;
    size_t n = text::Utf8FitLength(text.data(), text.size(), fieldSize - 1);
    std::memcpy(field, text.data(), n);
    return n;
}

// The length comes from FieldLength over at most fieldSize bytes, so a field with no NUL is still
// read only within its size.
std::string ReadTextField(const char* field, size_t fieldSize) {
    return std::string(field, text::FieldLength(field, fieldSize));
}

bool BuildLogin(const std::string& mail, const std::string& password, Bytes& out) {
    return BuildLoginMessage(MSG_CODE_REQ_LOGIN, mail, &password, out);
}

bool BuildLoginBySession(const std::string& mail, Bytes& out) {
    return BuildLoginMessage(MSG_CODE_REQ_LOGIN_BY_SESSION, mail, nullptr, out);
}

Bytes BuildUserSpace(uint64_t userId) { return IdMessage(MSG_CODE_REQ_USER_SPACE, userId); }
Bytes BuildServerList() { return ToBytesOf(MakeHeader(MSG_CODE_REQ_SERVER_LIST, 0)); }
Bytes BuildFileList(uint64_t userId) { return IdMessage(MSG_CODE_REQ_FILE_LIST, userId); }
Bytes BuildFileServer(uint64_t serverId) { return IdMessage(MSG_CODE_REQ_FILE_SERVER, serverId); }

Bytes BuildUploadInfo(uint64_t userId, uint64_t fileId) {
    return UserFileMessage(MSG_CODE_REQ_UPLOAD_INFO, userId, fileId);
}

Bytes BuildDeleteFile(uint64_t userId, uint64_t fileId) {
    return UserFileMessage(MSG_CODE_REQ_DELETE_FILE, userId, fileId);
}

Bytes BuildUploadFile(uint64_t userId, uint64_t fileSize, uint32_t serverId, uint32_t threadCount,
                      const std::string& fileName, const std::string& filePath) {
    UploadFileRequest r = Zeroed<UploadFileRequest>();
    r.header = MakeHeader(MSG_CODE_REQ_UPLOAD_FILE, sizeof(UploadFileRequest) - sizeof(PacketHeader));
    r.userId = userId;
    r.fileSize = fileSize;
    r.serverId = serverId;
    r.threadCount = threadCount;
    WriteTextField(r.fileName, sizeof r.fileName, fileName);
    WriteTextField(r.filePath, sizeof r.filePath, filePath);
    return ToBytesOf(r);
}

Bytes BuildRenameFile(uint64_t userId, uint64_t fileId, const std::string& newName) {
    RenameFileRequest r = Zeroed<RenameFileRequest>();
    r.header = MakeHeader(MSG_CODE_REQ_RENAME_FILE, sizeof(RenameFileRequest) - sizeof(PacketHeader));
    r.userId = userId;
    r.fileId = fileId;
    WriteTextField(r.newName, sizeof r.newName, newName);
    return ToBytesOf(r);
}

std::string SessionQueryXml(const std::string& userName) {
    // Only the user name varies; all the rest of the query is fixed text.
    return "<?xml version='1.0' encoding='UTF-8' standalone='no' ?><xml><SessionQuery type='result'><UserName>" +
           EscapeXml(userName) + "</UserName><Thread>1234567890</Thread><AppType>nsm</AppType></SessionQuery></xml>";
}

bool BuildSessionQuery(const std::string& userName, Bytes& out) {
    out.clear();
    std::string xml = SessionQueryXml(userName);
    char digits[32];
    // Sixteen zero-padded decimal digits of the XML's length plus 2; e.g. XML of 200 bytes gives
    // "0000000000000202".
    std::snprintf(digits, sizeof digits, "%016lu", static_cast<unsigned long>(xml.size() + 2));
    std::string frame = std::string(digits) + "SGDP000000000001" + xml;
    // A frame that, with its header, would pass kSessionQueryLimit is refused, and `out` stays
    // empty.
    if (sizeof(PacketHeader) + frame.size() > kSessionQueryLimit) return false;
    out = ToBytesOf(MakeHeader(MSG_CODE_REQ_SESSION_QUERY, static_cast<uint32_t>(frame.size())));
    out.insert(out.end(), frame.begin(), frame.end());
    return true;
}

// Each 32-bit value is widened as unsigned before it turns signed, so none goes negative:
// 0xFFFFFFFF becomes 4294967295, not -1.
SegmentRecord MakeSegmentRecord(uint32_t serverId, uint32_t segmentNumber, uint32_t userId, uint32_t fileId,
                                uint32_t offset, uint32_t bytesDone, uint32_t bytesRemaining) {
    SegmentRecord r = Zeroed<SegmentRecord>();
    r.header = MakeHeader(MSG_CODE_SEND_FILE_DATA, sizeof(SegmentRecord) - sizeof(PacketHeader));
    r.serverId = static_cast<int64_t>(static_cast<uint64_t>(serverId));
    r.segmentNumber = static_cast<int64_t>(static_cast<uint64_t>(segmentNumber));
    r.userId = static_cast<int64_t>(static_cast<uint64_t>(userId));
    r.fileId = static_cast<int64_t>(static_cast<uint64_t>(fileId));
    r.offset = static_cast<int64_t>(static_cast<uint64_t>(offset));
    r.bytesDone = static_cast<int64_t>(static_cast<uint64_t>(bytesDone));
    r.bytesRemaining = static_cast<int64_t>(static_cast<uint64_t>(bytesRemaining));
    return r;
}

Bytes ToBytes(const SegmentRecord& record) { return ToBytesOf(record); }

ServerInfo ToServerInfo(const ServerRecord& r) {
    ServerInfo s;
    s.serverId = r.serverId;
    s.host = ReadTextField(r.host, sizeof r.host);
    s.load = r.load;
    s.extra = r.extra;
    s.port = r.port;
    return s;
}

// Any nonzero flag counts as finished.
FileEntry ToFileEntry(const FileListRecord& r) {
    FileEntry f;
    f.fileId = r.fileId;
    f.serverId = r.serverId;
    f.userId = r.userId;
    f.filePath = ReadTextField(r.filePath, sizeof r.filePath);
    f.fileName = ReadTextField(r.fileName, sizeof r.fileName);
    f.linkKey = ReadTextField(r.linkKey, sizeof r.linkKey);
    f.fileSize = r.fileSize;
    f.hoursLeft = r.hoursLeft;
    f.finished = r.finished != 0;
    return f;
}

// Returns true for a refused login too, with `accepted` false. The space and user id are kept only
// when the result is 1, and otherwise keep LoginResult's defaults.
bool ParseLoginReply(const uint8_t* message, size_t size, LoginResult& out) {
    out = LoginResult();
    LoginReply r;
    if (size < sizeof r || !ReadAt(message, size, 0, r)) return false;
    out.accepted = r.result == 1;
    if (out.accepted) {
        out.usedSpace = r.usedSpace;
        out.totalSpace = r.totalSpace;
        out.userId = r.userId;
    }
    return true;
}

bool ParseUserSpaceReply(const uint8_t* message, size_t size, uint64_t& used, uint64_t& total) {
    used = total = 0;
    UserSpaceReply r;
    // A reply whose code is not the user-space answer is refused, and both values stay 0.
    if (!ReadAt(message, size, 0, r) || r.header.code != MSG_CODE_RSP_USER_SPACE) return false;
    used = r.usedSpace;
    total = r.totalSpace;
    return true;
}

bool ParseServerList(const uint8_t* message, size_t size, std::vector<ServerInfo>& out, ListInfo* info) {
    // Servers whose host is not a dotted IPv4 address are dropped after the parse, so `info`
    // counts the records as the server sent them, before the drop.
    if (!ParseList<ServerRecord>(message, size, SIZE_MAX, out, info, ToServerInfo)) return false;
    out.erase(
        std::remove_if(out.begin(), out.end(), [](const ServerInfo& s) { return !uploadrules::IsDottedIPv4(s.host); }),
        out.end());
    return true;
}

bool ParseSegmentList(const uint8_t* message, size_t size, std::vector<SegmentInfo>& out, ListInfo* info) {
    // At most kSegmentLimit descriptors are taken, whatever the count claims.
    return ParseList<SegmentDescriptor>(message, size, kSegmentLimit, out, info, [](const SegmentDescriptor& d) {
        SegmentInfo s;
        s.segmentNumber = d.segmentNumber;
        s.startOffset = d.startOffset;
        s.bytesDone = d.bytesDone;
        s.bytesRemaining = d.bytesRemaining;
        return s;
    });
}

bool ParseFileList(const uint8_t* message, size_t size, std::vector<FileEntry>& out, ListInfo* info) {
    return ParseList<FileListRecord>(message, size, SIZE_MAX, out, info, ToFileEntry);
}

bool ParseUploadFileReply(const uint8_t* message, size_t size, uint64_t& fileId) {
    fileId = 0;
    // The file id is the 8 bytes right after the header; it is 0 when they are missing.
    return ReadAt(message, size, sizeof(PacketHeader), fileId);
}

bool ParseFileServerReply(const uint8_t* message, size_t size, ServerInfo& out) {
    out = ServerInfo();
    FileServerReply r;
    if (!ReadAt(message, size, 0, r)) return false;
    const ServerInfo server = ToServerInfo(r.server);
    // A record whose host is no dotted IPv4 address fails, and `out` stays a default ServerInfo.
    if (!uploadrules::IsDottedIPv4(server.host)) return false;
    out = server;
    return true;
}

// Uses the first occurrence of each tag. A missing tag and an empty element both give an empty
// string.
std::string ExtractBetweenText(const std::string& text, const std::string& start, const std::string& end) {
    size_t first = text.find(start);
    if (first == std::string::npos) return std::string();
    first += start.size();
    size_t last = text.find(end, first);
    if (last == std::string::npos) return std::string();
    return text.substr(first, last - first);
}

std::string SessionReplyText(const uint8_t* message, size_t size) {
    if (size <= sizeof(PacketHeader)) return std::string();
    const char* body = reinterpret_cast<const char*>(message) + sizeof(PacketHeader);
    // The text runs up to the body's first NUL, or to the body's end when it has none.
    return std::string(body, text::FieldLength(body, size - sizeof(PacketHeader)));
}

// True whenever a header came, even if neither element was found, so callers must test the key and
// the bind id for emptiness.
bool ParseSessionReply(const uint8_t* message, size_t size, std::string& sessionKey, std::string& bindId) {
    sessionKey.clear();
    bindId.clear();
    if (size < sizeof(PacketHeader)) return false;
    const std::string textPart = SessionReplyText(message, size);
    sessionKey = ExtractBetweenText(textPart, kKeyStart, kKeyEnd);
    bindId = ExtractBetweenText(textPart, kBindStart, kBindEnd);
    return true;
}

// Caps the body length a header may claim before the buffer is allocated. A list's cap is a 4-byte
// count plus a fixed number of records; e.g. a segment list may hold up to 256 descriptors.
uint32_t MaxReplyBody(uint32_t requestCode) {
    switch (requestCode) {
    case MSG_CODE_REQ_SERVER_LIST: return 4 + 1024 * sizeof(ServerRecord);
    case MSG_CODE_REQ_UPLOAD_INFO: return 4 + 256 * sizeof(SegmentDescriptor);
    case MSG_CODE_REQ_FILE_LIST: return 4 + 16384 * sizeof(FileListRecord);
    case MSG_CODE_REQ_UPLOAD_FILE: return 1024;
    default: return 1024;
    }
}

// Server-list and upload replies must carry the magic, segment and file lists a nonzero length;
// every other reply is not checked.
HeaderCheck HeaderCheckFor(uint32_t requestCode) {
    switch (requestCode) {
    case MSG_CODE_REQ_SERVER_LIST:
    case MSG_CODE_REQ_UPLOAD_FILE: return HeaderCheck::Magic;
    case MSG_CODE_REQ_UPLOAD_INFO:
    case MSG_CODE_REQ_FILE_LIST: return HeaderCheck::NonZeroLength;
    default: return HeaderCheck::None;
    }
}

// Asks for at most 0x10000000 bytes at a time, so the length passed as int never overflows. A
// receive that returns 0, a negative value or more than it was asked for fails the whole read.
bool ReceiveExact(const Receive& receive, void* buffer, size_t size) {
    uint8_t* p = static_cast<uint8_t*>(buffer);
    size_t got = 0;
    while (got < size) {
        size_t want = size - got;
        if (want > 0x10000000) want = 0x10000000;
        int n = receive(p + got, static_cast<int>(want));
        if (n <= 0 || static_cast<size_t>(n) > want) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

// The header is checked and its length capped before the body buffer is made. The message is
// swapped in only when it is whole, so it stays empty on any failure.
bool ReadReply(const Receive& receive, uint32_t requestCode, HeaderCheck check, Bytes& message) {
    message.clear();
    PacketHeader h;
    if (!ReceiveExact(receive, &h, sizeof h)) return false;
    if (check == HeaderCheck::Magic && h.magic != kMagic) return false;
    if (check == HeaderCheck::NonZeroLength && h.bodyLength == 0) return false;
    if (h.bodyLength > MaxReplyBody(requestCode)) return false;
    Bytes m(sizeof h + h.bodyLength);
    std::memcpy(m.data(), &h, sizeof h);
    if (!ReceiveExact(receive, m.data() + sizeof h, h.bodyLength)) return false;
    message.swap(m);
    return true;
}

// Always reads exactly one header plus one record. `inStep` is false when the header's length
// differs from the record's size, since unread bytes of this answer may then still wait on the
// connection.
bool ReadFileServerReply(const Receive& receive, Bytes& message, bool& inStep) {
    inStep = true;
    message.clear();
    // Servers send the header and one record whatever length they write (0, the record, the
    // whole message, anything): the record is read always, and nothing past it is waited for.
    Bytes m(sizeof(FileServerReply));
    if (!ReceiveExact(receive, m.data(), m.size())) return false;
    PacketHeader h;
    std::memcpy(&h, m.data(), sizeof h);
    // Any other length may have left bytes of this answer behind it.
    inStep = h.bodyLength == sizeof(ServerRecord);
    message.swap(m);
    return true;
}

// On a short read the message is cleared, so no partial reply is left behind.
bool ReadFixedReply(const Receive& receive, size_t size, Bytes& message) {
    message.assign(size, 0);
    if (ReceiveExact(receive, message.data(), size)) return true;
    message.clear();
    return false;
}

// Reads until the limit is reached, the connection stops giving bytes, or the text can no longer
// change. Whatever arrived is kept, provided at least a whole header came.
bool ReadSessionReply(const Receive& receive, Bytes& message) {
    message.clear();
    Bytes m(kSessionReplyLimit);
    size_t got = 0;
    while (got < m.size()) {
        const size_t want = m.size() - got;
        const int n = receive(m.data() + got, static_cast<int>(want));
        // A close, an error or the time-out's cut ends the reply with what came.
        if (n <= 0 || static_cast<size_t>(n) > want) break;
        got += static_cast<size_t>(n);
        // A server may keep the connection open after a whole reply: no waiting for its close.
        if (SessionTextComplete(m.data(), got)) break;
    }
    if (got < sizeof(PacketHeader)) return false;
    m.resize(got);
    message.swap(m);
    return true;
}

// Segment data, deletes and renames get no reply, so nothing is read after them.
bool HasReply(uint32_t requestCode) {
    switch (requestCode) {
    case MSG_CODE_SEND_FILE_DATA:
    case MSG_CODE_REQ_DELETE_FILE:
    case MSG_CODE_REQ_RENAME_FILE: return false;
    default: return true;
    }
}

// Picks a reader by the request code. A request that has no reply returns false with an empty
// message. `inStep` stays true except for a file-server answer whose length was not one record.
bool ReadReplyTo(uint32_t requestCode, const Receive& receive, Bytes& message, bool* inStep) {
    message.clear();
    if (inStep) *inStep = true;
    switch (requestCode) {
    case MSG_CODE_REQ_LOGIN:
    case MSG_CODE_REQ_LOGIN_BY_SESSION: return ReadFixedReply(receive, sizeof(LoginReply), message);
    case MSG_CODE_REQ_USER_SPACE: return ReadFixedReply(receive, sizeof(UserSpaceReply), message);
    case MSG_CODE_REQ_SESSION_QUERY: return ReadSessionReply(receive, message);
    case MSG_CODE_REQ_FILE_SERVER: {
        bool read = true;
        const bool ok = ReadFileServerReply(receive, message, read);
        if (inStep) *inStep = read;
        return ok;
    }
    default:
        if (!HasReply(requestCode)) return false;
        return ReadReply(receive, requestCode, HeaderCheckFor(requestCode), message);
    }
}

}  // namespace protocol
