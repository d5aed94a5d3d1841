// ferrant_provider: the provider stand-in as a program of its own, for the demo, the road test
// and the upload benchmark. It serves the control, data and session servers (and, when asked, the
// web server) on one loopback address until its standard input closes or Ctrl+C.
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <set>
#include <string>
#include <vector>

#include "provider/Provider.h"
#include "provider/SessionService.h"
#include "provider/ConsoleOptions.h"
#include "provider/TcpServer.h"
#include "provider/WebSite.h"

namespace {

// Printed for --help; the ready-line and file-line formats it shows are the ones wmain and
// PrintFile print, so both must stay alike for a caller that parses them.
const char kHelp[] =
    "Usage: ferrant_provider [options]\n"
    "\n"
    "Runs the stand-in of the provider's servers (control, data and session service, and the web\n"
    "server when asked) on one loopback address. Prints one line when ready, e.g.\n"
    "  ferrant_provider ready: address=127.0.0.1 control=20000 data=20001 session=14002 plain=0 web=0\n"
    "and runs until its standard input closes (Ctrl+D, or the parent closing the pipe) or Ctrl+C.\n"
    "When it stops it prints one line per file it holds: its id, size, segments, whether complete;\n"
    "while it runs, the same line (\"finished file ...\") once for each file as it completes.\n"
    "\n"
    "Options (ports: 0 lets the system pick a free one; the ready line tells which):\n"
    "  --address A          loopback address to bind, 127.x.y.z (default 127.0.0.1)\n"
    "  --control-port N     control server: login, lists, announcement, delete (default 20000)\n"
    "  --data-port N        data server, one segment per connection (default 20001; the client\n"
    "                       always sends data to 20001)\n"
    "  --session-port N     session service for the web-started login (default 14002; -1: none)\n"
    "  --plain-port N       also run a plain receiver that reads and drops whatever a connection\n"
    "                       sends, for comparisons with a bare sender (default: none)\n"
    "  --sink KIND          where uploaded bytes go:\n"
    "                         memory   kept in memory for files up to 64 MiB, larger files are\n"
    "                                  taken and dropped (default)\n"
    "                         discard  taken and dropped, whatever the size\n"
    "                         file     one file per upload in --sink-folder, removed again when\n"
    "                                  the upload is deleted or the program ends\n"
    "  --sink-folder DIR    folder of the file sink (required with --sink file)\n"
    "  --user MAIL:PASSWORD the account that may log in (default demo@example.com:demo)\n"
    "  --user-id N          its user id (default 1)\n"
    "  --used BYTES         its used space (default 0)\n"
    "  --quota BYTES        its total space; 0: no quota (default 0)\n"
    "  --session KEY:BIND   session key and bind id the session query hands out for the account\n"
    "                       (default: none, so a web-started login is refused)\n"
    "  --server-id N        id of the one upload server listed, this address (default 1)\n"
    "  --web-port N         also run the web server: the login check of a handed-over web session\n"
    "                       answers result=1 for the account and --web-session, result=0 otherwise;\n"
    "                       the version file names a version no client is older than (default: none)\n"
    "  --web-session SID    the web session id the login check accepts (default: none accepted)\n"
    "  --header-garbage     garbage in every reply field the client does not read: whole headers\n"
    "                       of the login, session-query and file-server replies (a length of 0\n"
    "                       among them), magic and length of the user-space reply, the codes of\n"
    "                       the other replies and the magic of the segment and file lists, unread\n"
    "                       record fields and the bytes after a text's NUL\n"
    "  --file NAME:PERCENT:HOURS:PATH\n"
    "                       the account holds a file at the start, its content read from PATH (a\n"
    "                       path the client can open, as the record names it): PERCENT of every\n"
    "                       one of its 10 segments received (100: finished, in the uploaded list;\n"
    "                       less: an upload the client can resume, the bytes not received zero),\n"
    "                       HOURS before it expires; counted as used space. Repeatable; the files\n"
    "                       get ids 501, 502, ... and link keys key501, ...\n"
    "  --ignore-stdin       run until Ctrl+C only, e.g. when started with stdin closed\n"
    "  --help               this text\n";

// The path whose POST the web server answers in ServeWeb.
const char kLoginCheckPath[] = "/mail/login/opt/loginAction_loginCheck.do";

// Manual-reset event set by a console control event or by the end of standard input;
// RunUntilStopped looks at it every 200 ms.
HANDLE g_stop = nullptr;

// For Ctrl+C and Ctrl+Break, returning TRUE keeps the system from ending the process, so the
// program stops through g_stop and still prints its final lines.
BOOL WINAPI OnConsoleControl(DWORD) {
    SetEvent(g_stop);
    return TRUE;
}

DWORD WINAPI WatchStdin(LPVOID) {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    char buffer[256];
    DWORD got = 0;
    // Reads and drops input until ReadFile fails or reads 0 bytes (end of file, a closed pipe);
    // with no standard input handle the loop never runs and the program stops at once.
    while (in && in != INVALID_HANDLE_VALUE && ReadFile(in, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    }
    SetEvent(g_stop);
    return 0;
}

// Reads and drops every byte of every connection, through the same bounded reads (and the same
// read size) as the data server, so a bare sender meets the same receiving side.
class PlainReceiver : public provider::TcpServer {
public:
    // Stopped here, in the derived destructor, so no connection still runs Serve or adds to
    // m_received once this part is gone.
    ~PlainReceiver() override { Stop(); }
    uint64_t Received() const { return m_received; }

protected:
    void Serve(SOCKET s) override {
        // One buffer per connection, as large as the data server's chunk.
        std::vector<char> buffer(provider::DataServer::kDataChunk);
        for (;;) {
            int n = ReceiveSome(s, buffer.data(), static_cast<int>(buffer.size()));
            // 0 (the peer closed) or an error ends this connection.
            if (n <= 0) return;
            m_received += static_cast<uint64_t>(n);
        }
    }

private:
    // Atomic because Serve adds to it on the serving side while wmain reads it at the end.
    std::atomic<uint64_t> m_received{0};
};

// A port free on the address just now (0 when none): the session service takes a fixed port.
uint16_t FreePort(const std::string& address) {
    // Binding port 0 lets the system choose; getsockname reads the choice back before the socket
    // is closed again. Any failure gives 0.
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return 0;
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = inet_addr(address.c_str());
    int len = sizeof a;
    uint16_t port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    closesocket(s);
    return port;
}

// Each wide character is converted to char, so only ASCII text comes through unchanged; used for
// addresses, mails and keys.
std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

bool ParseNumber(const std::wstring& text, long long low, long long high, long long& out) {
    if (text.empty()) return false;
    wchar_t* end = nullptr;
    // The whole text must be a base-10 number within [low, high], e.g. "65536" for a port fails on
    // the range, "12x" on the x, "" on the empty check.
    long long v = wcstoll(text.c_str(), &end, 10);
    if (*end != L'\0' || v < low || v > high) return false;
    out = v;
    return true;
}

bool SplitPair(const std::wstring& text, std::string& first, std::string& second) {
    // Splits at the first colon, e.g. "a:b:c" gives "a" and "b:c"; the second part may be empty,
    // the first may not.
    size_t colon = text.find(L':');
    if (colon == std::wstring::npos) return false;
    first = Narrow(text.substr(0, colon));
    second = Narrow(text.substr(colon + 1));
    return !first.empty();
}

// A file the account holds when the stand-in starts.
struct HeldFile {
    std::wstring name, path;
    long long percent = 0, hours = 0;
};

std::string Utf8(const std::wstring& w) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
    // The first call's size counts the NUL, hence size - 1 characters; an empty or unconvertible
    // text gives an empty string.
    std::string out(size > 0 ? size - 1 : 0, '\0');
    if (size > 1) WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, &out[0], size, nullptr, nullptr);
    return out;
}

// NAME:PERCENT:HOURS:PATH; the path last, since it holds colons of its own.
bool ParseHeldFile(const std::wstring& text, HeldFile& f) {
    // a, b and c are the first three colons, e.g. "r.bin:50:24:C:\x\r.bin" gives name r.bin, 50
    // percent, 24 hours and path C:\x\r.bin. Fewer than three colons, or a colon first (an empty
    // name), fails.
    const size_t a = text.find(L':');
    const size_t b = a == std::wstring::npos ? a : text.find(L':', a + 1);
    const size_t c = b == std::wstring::npos ? b : text.find(L':', b + 1);
    if (c == std::wstring::npos || a == 0) return false;
    f.name = text.substr(0, a);
    f.path = text.substr(c + 1);
    return !f.path.empty() && ParseNumber(text.substr(a + 1, b - a - 1), 0, 100, f.percent) &&
           ParseNumber(text.substr(b + 1, c - b - 1), 0, 65535, f.hours);
}

// Defaults as kHelp lists them; a port of -1 means that server is not run.
struct Options {
    std::string address = "127.0.0.1";
    long long controlPort = protocol::kControlPort, dataPort = protocol::kDataPort, sessionPort = 14002;
    long long plainPort = -1;
    std::wstring sink = L"memory", sinkFolder;
    std::string mail = "demo@example.com", password = "demo";
    long long userId = 1, used = 0, quota = 0, serverId = 1;
    std::string sessionKey, bindId;
    long long webPort = -1;
    std::string webSession;
    bool ignoreStdin = false;
    bool headerGarbage = false;
    std::vector<HeldFile> files;
};

// Its result is what Parse returns for a bad command line.
int Usage(const char* problem) { return ConsoleUsage("ferrant_provider", problem); }

// 0 when parsed, 1 after --help, 2 on a bad command line.
int Parse(int argc, wchar_t** argv, Options& o) {
    // The largest long long; u64 options are parsed as signed numbers and so capped here.
    const long long kMaxU64 = 0x7FFFFFFFFFFFFFFFll;
    // True only for the two options that take no value.
    auto flag = [&](const std::wstring& a) {
        if (a == L"--ignore-stdin") return o.ignoreStdin = true;
        if (a == L"--header-garbage") return o.headerGarbage = true;
        return false;
    };
    // Checks and stores one option with its value; any other name is Unknown.
    auto valued = [&](const std::wstring& a, const std::wstring& v) {
        bool ok = true;
        if (a == L"--address") {
            o.address = Narrow(v);
            // Under 16 characters (a dotted address has at most 15), accepted by inet_addr, and
            // starting with "127.".
            ok = v.size() < 16 && inet_addr(o.address.c_str()) != INADDR_NONE && o.address.compare(0, 4, "127.") == 0;
        } else if (a == L"--control-port") {
            ok = ParseNumber(v, 0, 65535, o.controlPort);
        } else if (a == L"--data-port") {
            ok = ParseNumber(v, 0, 65535, o.dataPort);
        } else if (a == L"--session-port") {
            // Only this port may be -1, meaning no session service.
            ok = ParseNumber(v, -1, 65535, o.sessionPort);
        } else if (a == L"--plain-port") {
            ok = ParseNumber(v, 0, 65535, o.plainPort);
        } else if (a == L"--sink") {
            o.sink = v;
            ok = v == L"memory" || v == L"discard" || v == L"file";
        } else if (a == L"--sink-folder") {
            o.sinkFolder = v;
        } else if (a == L"--user") {
            ok = SplitPair(v, o.mail, o.password);
        } else if (a == L"--user-id") {
            // A user id of 0 is refused.
            ok = ParseNumber(v, 1, kMaxU64, o.userId);
        } else if (a == L"--used") {
            ok = ParseNumber(v, 0, kMaxU64, o.used);
        } else if (a == L"--quota") {
            ok = ParseNumber(v, 0, kMaxU64, o.quota);
        } else if (a == L"--session") {
            ok = SplitPair(v, o.sessionKey, o.bindId);
        } else if (a == L"--server-id") {
            // Capped at 32 bits since the listed server's id is a uint32_t.
            ok = ParseNumber(v, 0, 0xFFFFFFFFll, o.serverId);
        } else if (a == L"--web-port") {
            ok = ParseNumber(v, 0, 65535, o.webPort);
        } else if (a == L"--file") {
            HeldFile f;
            ok = ParseHeldFile(v, f);
            o.files.push_back(f);
        } else if (a == L"--web-session") {
            o.webSession = Narrow(v);
            ok = !v.empty();
        } else {
            return OptionResult::Unknown;
        }
        return ok ? OptionResult::Ok : OptionResult::BadValue;
    };
    // A non-zero result (1 after --help, an error code otherwise) ends parsing and is returned as
    // it is.
    if (int parsed = ParseConsoleOptions(argc, argv, "ferrant_provider", kHelp, flag, valued)) return parsed;
    // Checks that need all options at once: the sink folder and every --file path must exist
    // before any server starts.
    if (o.sink == L"file" && o.sinkFolder.empty()) return Usage("--sink file needs --sink-folder");
    if (o.sink == L"file" && GetFileAttributesW(o.sinkFolder.c_str()) == INVALID_FILE_ATTRIBUTES)
        return Usage("the sink folder does not exist");
    for (const HeldFile& f : o.files)
        if (GetFileAttributesW(f.path.c_str()) == INVALID_FILE_ATTRIBUTES) return Usage("a --file path does not exist");
    return 0;
}

// The held file as an interrupted upload left it: 10 segments as an announcement cuts them, each
// received up to its share; the bytes not received are zero, so only a resume can complete them.
bool AddHeldFile(provider::ProviderState& state, const Options& o, const HeldFile& held, uint64_t fileId) {
    provider::StoredFile f;
    FILE* in = _wfopen(held.path.c_str(), L"rb");
    if (!in) return false;
    std::vector<uint8_t> content;
    uint8_t buffer[65536];
    // The whole file is read, 64 KiB at a time.
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, in)) > 0;) content.insert(content.end(), buffer, buffer + n);
    fclose(in);
    f.fileId = fileId;
    f.userId = static_cast<uint64_t>(o.userId);
    f.serverId = static_cast<uint64_t>(o.serverId);
    f.name = Utf8(held.name);
    f.path = Utf8(held.path);
    f.linkKey = "key" + std::to_string(fileId);
    f.size = content.size();
    f.hoursLeft = static_cast<uint16_t>(held.hours);
    // Every byte starts as zero; only each segment's received part is copied in below.
    f.data.assign(content.size(), 0);
    // Segment length rounds up so at most kSegmentLimit segments cover the file, e.g. 1005 bytes
    // with a limit of 10 give 101 each and 96 for the last. An empty file gets no segments.
    const uint64_t each = (f.size + protocol::kSegmentLimit - 1) / protocol::kSegmentLimit;
    uint32_t number = 0;
    for (uint64_t start = 0; start < f.size; start += each) {
        provider::SegmentState s;
        s.number = number++;
        s.start = static_cast<uint32_t>(start);
        s.length = static_cast<uint32_t>(std::min<uint64_t>(each, f.size - start));
        // The received part rounds down, e.g. 101 bytes at 50 percent give 50.
        s.received = static_cast<uint32_t>(static_cast<uint64_t>(s.length) * held.percent / 100);
        std::copy(content.begin() + start, content.begin() + start + s.received, f.data.begin() + start);
        f.segments.push_back(s);
    }
    state.AddFile(f);
    return true;
}

// The web-mail server's part of the road: the login check of a handed-over session and a
// version file that offers no update.
void ServeWeb(provider::WebSite& web, const Options& o) {
    // The login check accepts exactly this body; without --web-session every check answers
    // result=0.
    const std::string accepted = "usr=" + o.mail + "&sid=" + o.webSession;
    const bool anySession = !o.webSession.empty();
    web.SetResponder(kLoginCheckPath, [accepted, anySession](const provider::WebSite::Request& request) {
        return anySession && request.method == "POST" && request.body == accepted ? "result=1" : "result=0";
    });
    web.SetVersionBody("version=0.0.0.0");
}

// Written to standard error and flushed at once, so a parent reading a pipe sees each line as it
// happens.
void PrintFile(const char* what, const provider::StoredFile& f) {
    fprintf(stderr, "ferrant_provider: %s %llu \"%s\" %llu bytes, %zu segments, %s\n", what,
            static_cast<unsigned long long>(f.fileId), f.name.c_str(), static_cast<unsigned long long>(f.size),
            f.segments.size(), f.Finished() ? "complete" : "incomplete");
    fflush(stderr);
}

void PrintFiles(const provider::ProviderState& state) {
    // The same line, as "file", for every file the state still holds.
    for (const provider::StoredFile& f : state.Files()) PrintFile("file", f);
}

// Runs until told to stop, saying each file once when it is complete, so that a caller sees it
// even when the file is deleted before the stand-in stops. Candidates: the held files and one id
// per announcement (accepted ones take the next ids in turn); a file's bytes are read only once.
void RunUntilStopped(const provider::ProviderState& state, uint64_t firstHeld, uint64_t held) {
    // Announced files are looked for from id 1001, one id per recorded upload request.
    const uint64_t firstAnnounced = 1001;
    std::set<uint64_t> said;
    auto say = [&](uint64_t id) {
        // Each id is said once; until its file finishes it is looked at again every round.
        if (said.count(id) || !state.WaitForFinished(id, 0)) return;
        said.insert(id);
        if (auto f = state.File(id)) PrintFile("finished file", *f);
    };
    // One round always runs, even when the stop is already set, so a file finished just before the
    // stop is still said.
    do {
        for (uint64_t i = 0; i < held; ++i) say(firstHeld + i);
        const size_t announced = state.RequestsOf(protocol::MSG_CODE_REQ_UPLOAD_FILE).size();
        for (uint64_t i = 0; i < announced; ++i) say(firstAnnounced + i);
    } while (WaitForSingleObject(g_stop, 200) == WAIT_TIMEOUT);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    Options o;
    // Parse's 1 (after --help) exits with 0; a bad command line exits with Parse's own code.
    if (int parsed = Parse(argc, argv, o)) return parsed == 1 ? 0 : parsed;  // 1: after --help

    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
        fprintf(stderr, "ferrant_provider: WSAStartup failed\n");
        return 1;
    }
    provider::Provider servers;
    provider::ProviderState& state = servers.State();
    provider::UserAccount user;
    user.mail = o.mail;
    user.password = o.password;
    user.userId = static_cast<uint64_t>(o.userId);
    user.usedSpace = static_cast<uint64_t>(o.used);
    // The held files count as used space on top of --used, e.g. --used 1000 and one 500-byte file
    // give 1500.
    for (const HeldFile& f : o.files) {
        WIN32_FILE_ATTRIBUTE_DATA a;
        if (GetFileAttributesExW(f.path.c_str(), GetFileExInfoStandard, &a))
            user.usedSpace += (static_cast<uint64_t>(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
    }
    user.totalSpace = static_cast<uint64_t>(o.quota);
    state.AddUser(user);
    // A session is handed out only when --session gave a key.
    if (!o.sessionKey.empty()) state.AddSession(o.mail, {o.sessionKey, o.bindId});
    // The one listed upload server points at the data port on the same address.
    protocol::ServerInfo server;
    server.serverId = static_cast<uint32_t>(o.serverId);
    server.host = o.address;
    server.port = static_cast<uint16_t>(o.dataPort);
    state.AddServer(server);
    if (o.sink == L"discard") state.SetDiscardAll(true);
    if (o.sink == L"file") state.SetSinkFolder(o.sinkFolder);
    state.SetHeaderGarbage(o.headerGarbage);
    // Held files take ids 501 upward in command-line order; RunUntilStopped watches that same
    // range.
    const uint64_t firstHeld = 501;
    uint64_t heldId = firstHeld;
    for (const HeldFile& f : o.files) {
        if (!AddHeldFile(state, o, f, heldId++)) {
            fprintf(stderr, "ferrant_provider: cannot read %s\n", Utf8(f.path).c_str());
            return 1;
        }
    }

    // Port 0 lets the system pick; the ready line prints the ports really in use.
    if (!servers.Start(o.address, static_cast<uint16_t>(o.controlPort), static_cast<uint16_t>(o.dataPort))) {
        fprintf(stderr, "ferrant_provider: cannot listen on %s (control %lld, data %lld): error %d\n",
                o.address.c_str(), o.controlPort, o.dataPort, WSAGetLastError());
        return 1;
    }
    provider::SessionService session;
    uint16_t sessionPort = 0;
    if (o.sessionPort >= 0) {
        // A session port of 0 becomes a concrete free port before Start, and FreePort's 0 counts
        // as a failure.
        sessionPort = o.sessionPort ? static_cast<uint16_t>(o.sessionPort) : FreePort(o.address);
        if (!sessionPort || !session.Start(o.address, sessionPort)) {
            fprintf(stderr, "ferrant_provider: cannot listen on %s:%lld (session service): error %d\n",
                    o.address.c_str(), o.sessionPort, WSAGetLastError());
            return 1;
        }
    }
    PlainReceiver plain;
    // A plain port of -1 skips the plain receiver.
    if (o.plainPort >= 0 && !plain.Start(o.address, static_cast<uint16_t>(o.plainPort))) {
        fprintf(stderr, "ferrant_provider: cannot listen on %s:%lld (plain receiver): error %d\n", o.address.c_str(),
                o.plainPort, WSAGetLastError());
        return 1;
    }

    provider::WebSite web;
    if (o.webPort >= 0) {
        ServeWeb(web, o);
        if (!web.Start(o.address, static_cast<uint16_t>(o.webPort))) {
            fprintf(stderr, "ferrant_provider: cannot listen on %s:%lld (web server): error %d\n", o.address.c_str(),
                    o.webPort, WSAGetLastError());
            return 1;
        }
    }

    // Created before the console handler and the reading thread, both of which set it.
    g_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    // The thread's handle is closed at once; the thread runs on and sets g_stop when input ends.
    if (!o.ignoreStdin) CloseHandle(CreateThread(nullptr, 0, WatchStdin, nullptr, 0, nullptr));

    // Printed only once every server listens, and flushed so a pipe passes it on at once; unused
    // servers show port 0.
    printf("ferrant_provider ready: address=%s control=%u data=%u session=%u plain=%u web=%u\n", o.address.c_str(),
           servers.ControlPort(), servers.DataPort(), sessionPort, o.plainPort >= 0 ? plain.Port() : 0u,
           o.webPort >= 0 ? web.Port() : 0u);
    fflush(stdout);

    RunUntilStopped(state, firstHeld, o.files.size());
    // The servers stop before the final listing, so no connection changes the files while they are
    // printed.
    web.Stop();
    plain.Stop();
    session.Stop();
    servers.Stop();
    PrintFiles(state);
    // The count covers every file the state holds at the end, held files included.
    fprintf(stderr, "ferrant_provider: stopped (%zu files announced, plain receiver took %llu bytes)\n",
            state.Files().size(), static_cast<unsigned long long>(plain.Received()));
    WSACleanup();
    return 0;
}
