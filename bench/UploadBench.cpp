// upload_bench: uploads a file over 10 segments through the upload engine to the provider
// stand-in (its own process, so the figures below are this client's alone), then sends the same
// file through a bare Winsock sender of the same chunk size, and prints both side by side.
#include <winsock2.h>
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/app/CAppSettings.h"
#include "client/session/CLoginSession.h"
#include "client/transfer/CIcmpPing.h"
#include "client/transfer/CServerExchange.h"
#include "client/transfer/Protocol.h"
#include "client/transfer/CUploadSegments.h"
#include "client/transfer/SocketFunctions.h"
#include "client/transfer/CUploading.h"
#include "provider/ConsoleOptions.h"
#include "framework/CFile.h"
#include "framework/CFileException.h"

namespace {

// Printed as is by the option parser for --help; the 4 GiB limit it leaves unsaid is enforced in
// ParseSize.
const char kHelp[] =
    "Usage: upload_bench [options]\n"
    "\n"
    "Uploads a file over 10 segments with the upload engine to ferrant_provider (started here as\n"
    "a separate process, on a loopback address), then sends the same file to the provider's plain\n"
    "receiver through a bare Winsock sender: one blocking send() per chunk of the segment sender's\n"
    "size, over as many connections as segments. Prints MB/s (10^6 bytes per second), CPU seconds\n"
    "and peak memory of this process for each, and the ratio. A smaller upload runs first so that\n"
    "its peak memory stands beside the large one's.\n"
    "\n"
    "  --size BYTES      size of the file (default 1G; suffixes K, M, G are powers of 1024)\n"
    "  --small BYTES     size of the first, smaller upload (default 64M; 0: none)\n"
    "  --segments N      segments and plain connections, 1 to 10 (default 10)\n"
    "  --data-dir DIR    where the files are made or reused (default: bench-data beside the program)\n"
    "  --provider PATH   the provider program (default: found beside this program or in ..\\provider)\n"
    "  --address A       loopback address for the provider (default 127.0.77.x, x from the process\n"
    "                    id; the client always sends data to port 20001, so the address must be free)\n"
    "  --repeat N        runs of each sender over the large file, taken in turn (default 3);\n"
    "                    the ratio is that of the medians, so a busy machine skews it less\n"
    "  --explain         also run the plain sender with one of the segment sender's ways at a\n"
    "                    time (its socket buffer sizes, its non-blocking send, its seek and read\n"
    "                    of several chunks at a time), with all three, and to the provider's data\n"
    "                    server instead of the plain receiver, to show what each costs\n"
    "  --help            this text\n"
    "\n"
    "Exit status 0 when every upload completed and the plain sender sent everything.\n";

// Filled by Parse: it starts from these defaults, option values override them, and empty paths and
// an empty address are filled in afterwards.
struct Options {
    uint64_t size = 1ull << 30;
    uint64_t small = 64ull << 20;
    int segments = 10;
    std::wstring dataDir, provider;
    std::string address;
    bool explain = false;
    int repeat = 3;
};

// GetModuleFolder's result already ends in a separator, so callers append a bare file or folder
// name.
std::wstring ProgramDir() { return static_cast<LPCWSTR>(GetModuleFolder()); }  // ends in a separator

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Reads a decimal count with an optional K, M or G suffix (either case), all powers of 1024, and
// rejects trailing text, an empty number and sizes of 4 GiB or more.
bool ParseSize(const wchar_t* text, uint64_t& out) {
    wchar_t* end = nullptr;
    unsigned long long v = wcstoull(text, &end, 10);
    if (end == text) return false;
    uint64_t unit = 1;
    // Only the first character after the digits is examined; anything other than nothing or one
    // suffix letter fails the parse.
    switch (towupper(*end)) {
    case L'\0': break;
    case L'K':
        unit = 1ull << 10;
        ++end;
        break;
    case L'M':
        unit = 1ull << 20;
        ++end;
        break;
    case L'G':
        unit = 1ull << 30;
        ++end;
        break;
    default: return false;
    }
    // Example: for "4G" the unit is 2^30 and 0xFFFFFFFF / 2^30 is 3, so 4 is refused while "3G"
    // passes; checking against the quotient also keeps v * unit from overflowing.
    if (*end != L'\0' || v > (0xFFFFFFFFull / unit)) return false;  // the engine completes files below 4 GiB only
    out = v * unit;
    return true;
}

int Parse(int argc, wchar_t** argv, Options& o) {
    // True only for --explain; the assignment inside the && sets the option and yields true, so
    // any other name returns false without touching it.
    auto flag = [&](const std::wstring& a) { return a == L"--explain" && (o.explain = true); };
    // Applies one option that takes a value and reports Unknown for a name it does not know,
    // BadValue when the value fails its check, and Ok otherwise.
    auto valued = [&](const std::wstring& a, const std::wstring& value) {
        const wchar_t* v = value.c_str();
        bool ok = true;
        if (a == L"--size") {
            // Zero is refused for the large file, while --small accepts 0 and that turns the small
            // run off.
            ok = ParseSize(v, o.size) && o.size > 0;
        } else if (a == L"--small") {
            ok = ParseSize(v, o.small);
        } else if (a == L"--segments") {
            o.segments = _wtoi(v);
            // _wtoi gives 0 for text that is not a number, which fails the range check; the upper
            // bound is the engine's own segment maximum.
            ok = o.segments >= 1 && o.segments <= CUploadSegments::kMaxSegments;
        } else if (a == L"--repeat") {
            o.repeat = _wtoi(v);
            ok = o.repeat >= 1 && o.repeat <= 100;
        } else if (a == L"--data-dir") {
            o.dataDir = value;
        } else if (a == L"--provider") {
            o.provider = value;
        } else if (a == L"--address") {
            o.address.assign(value.begin(), value.end());
            // Only an address beginning "127." that inet_addr can read is accepted, so the
            // provider stays on loopback.
            ok = o.address.compare(0, 4, "127.") == 0 && inet_addr(o.address.c_str()) != INADDR_NONE;
        } else {
            return OptionResult::Unknown;
        }
        return ok ? OptionResult::Ok : OptionResult::BadValue;
    };
    // A nonzero result stops Parse before defaults are filled in; wmain maps 1 (after --help) to
    // exit status 0 and returns any other value as it is.
    if (int parsed = ParseConsoleOptions(argc, argv, "upload_bench", kHelp, flag, valued)) return parsed;
    if (o.dataDir.empty()) o.dataDir = ProgramDir() + L"bench-data";
    if (o.provider.empty()) {
        o.provider = ProgramDir() + L"ferrant_provider.exe";
        // Falls back to the provider folder beside this program's parent folder; that second path
        // is not checked to exist, so a wrong one surfaces when the process fails to start.
        if (!Exists(o.provider)) o.provider = ProgramDir() + L"..\\provider\\ferrant_provider.exe";
    }
    if (o.address.empty()) o.address = "127.0.77." + std::to_string(1 + GetCurrentProcessId() % 250);
    return 0;
}

// Absolute seconds from the performance counter with no origin, so only differences between two
// calls mean anything; the frequency is read once, at the first call.
double Now() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return static_cast<double>(c.QuadPart) / static_cast<double>(frequency.QuadPart);
}

struct Cpu {
    double user = 0, kernel = 0;
    double Total() const { return user + kernel; }
};

// FILETIME counts 100 ns units, so dividing by 1e7 gives seconds; a failed query returns zeros,
// which makes the difference taken by callers meaningless rather than an error.
Cpu ProcessCpu() {
    FILETIME created, exited, kernel, user;
    Cpu c;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return c;
    auto seconds = [](const FILETIME& t) {
        return static_cast<double>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
    };
    c.user = seconds(user);
    c.kernel = seconds(kernel);
    return c;
}

struct Memory {
    double workingSet = 0, peakWorkingSet = 0, pagefile = 0, peakPagefile = 0;  // MiB
};

// Byte counters turned into MiB; a failed query leaves every field at 0.
Memory ProcessMemory() {
    PROCESS_MEMORY_COUNTERS m = {};
    m.cb = sizeof m;
    Memory r;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &m, sizeof m)) return r;
    const double mib = 1024.0 * 1024.0;
    r.workingSet = m.WorkingSetSize / mib;
    r.peakWorkingSet = m.PeakWorkingSetSize / mib;
    r.pagefile = m.PagefileUsage / mib;
    r.peakPagefile = m.PeakPagefileUsage / mib;
    return r;
}

// Files of pseudo-random bytes, made once and reused while their size is right.
bool MakeFile(const std::wstring& path, uint64_t size) {
    // A file whose size matches is reused as it stands; its contents are not checked.
    WIN32_FILE_ATTRIBUTE_DATA a;
    if (GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &a) &&
        ((static_cast<uint64_t>(a.nFileSizeHigh) << 32) | a.nFileSizeLow) == size)
        return true;
    printf("making %ls (%llu bytes)\n", path.c_str(), static_cast<unsigned long long>(size));
    fflush(stdout);
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    // One 1 MiB buffer of 262144 words is refilled with fresh bytes before each write.
    std::vector<uint32_t> block((1u << 20) / 4);
    // A 32-bit xorshift with a fixed seed, so every file of a given size gets the same bytes on
    // every run.
    uint32_t x = 2463534242u;
    bool ok = true;
    for (uint64_t left = size; ok && left > 0;) {
        for (auto& w : block) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            w = x;
        }
        // Example: for 1.5 MiB the first write is 1 MiB and the second the remaining 0.5 MiB,
        // taken from the start of the refilled buffer.
        DWORD piece = static_cast<DWORD>(std::min<uint64_t>(left, block.size() * 4)), done = 0;
        ok = WriteFile(h, block.data(), piece, &done, nullptr) && done == piece;
        left -= piece;
    }
    CloseHandle(h);
    // A partly written file is deleted so its wrong size cannot be reused by a later run.
    if (!ok) DeleteFileW(path.c_str());
    return ok;
}

// Reads the file once so that both senders find it in the system's cache.
void Warm(const std::wstring& path) {
    // Reads with the sequential-scan hint; a file that cannot be opened is skipped silently.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    std::vector<char> buffer(1u << 20);
    DWORD got = 0;
    // Ends at end of file, where ReadFile succeeds with 0 bytes, or at the first failed read.
    while (ReadFile(h, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) && got > 0) {
    }
    CloseHandle(h);
}

// The provider program, with its standard input on a pipe that this process closes to stop it.
class ProviderProcess {
public:
    // Stop checks each handle for null, so calling it again after an explicit Stop does nothing.
    ~ProviderProcess() { Stop(); }

    bool Start(const Options& o) {
        // Inheritable pipes so that the child can receive its ends; the parent's ends are turned
        // non-inheritable below.
        SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
        HANDLE childIn = nullptr, childOut = nullptr;
        if (!CreatePipe(&childIn, &m_in, &inherit, 0)) return false;
        if (!CreatePipe(&m_out, &childOut, &inherit, 0)) {
            CloseHandle(childIn);
            return false;
        }
        // Without this the child would also hold the write end of its own input, so closing m_in
        // in Stop would never give it end of file.
        SetHandleInformation(m_in, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(m_out, HANDLE_FLAG_INHERIT, 0);
        std::wstring address(o.address.begin(), o.address.end());
        // The data port is fixed at 20001 because the engine always sends there; the control and
        // plain ports are read back from the provider's ready line.
        std::wstring line = L"\"" + o.provider + L"\" --address " + address +
                            L" --control-port 0 --data-port 20001 --session-port 0 --plain-port 0 --sink discard"
                            L" --user bench@example.com:bench --user-id 77";
        STARTUPINFOW si = {};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = childIn;
        si.hStdOutput = childOut;
        si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        PROCESS_INFORMATION pi = {};
        // CreateProcessW may write into its command line, so it gets a writable, null-terminated
        // copy rather than the string's buffer.
        std::vector<wchar_t> command(line.begin(), line.end());
        command.push_back(0);
        BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
        // The parent's copies of the child's ends are closed whether or not the start succeeded,
        // so that the child's exit ends the pipe.
        CloseHandle(childIn);
        CloseHandle(childOut);
        if (!started) {
            fprintf(stderr, "upload_bench: cannot start %ls (error %lu)\n", o.provider.c_str(), GetLastError());
            return false;
        }
        CloseHandle(pi.hThread);
        m_process = pi.hProcess;
        // Start succeeds only when the ready line named both ports; on failure the handles stay
        // open until Stop or the destructor.
        return ReadReady();
    }

    // Closing the input pipe is the stop signal; the process then gets 15 seconds to exit before
    // it is terminated.
    void Stop() {
        if (m_in) CloseHandle(m_in), m_in = nullptr;
        if (m_process) {
            if (WaitForSingleObject(m_process, 15000) != WAIT_OBJECT_0) TerminateProcess(m_process, 1);
            CloseHandle(m_process);
            m_process = nullptr;
        }
        if (m_out) CloseHandle(m_out), m_out = nullptr;
    }

    // Zero until ReadReady has parsed the provider's ready line.
    uint16_t control = 0, plain = 0;

private:
    // Bounded: the provider either prints its ready line or ends.
    bool ReadReady() {
        std::string text;
        // PeekNamedPipe keeps ReadFile from blocking on an empty pipe, so the 30 second limit
        // holds; a process that has exited with nothing to read ends the loop.
        for (double end = Now() + 30; Now() < end;) {
            DWORD available = 0;
            if (!PeekNamedPipe(m_out, nullptr, 0, nullptr, &available, nullptr)) break;
            if (available == 0) {
                if (WaitForSingleObject(m_process, 10) == WAIT_OBJECT_0) break;
                continue;
            }
            char buffer[512];
            DWORD got = 0;
            // Never reads more than is available, so this ReadFile returns without waiting.
            if (!ReadFile(m_out, buffer, std::min<DWORD>(available, sizeof buffer), &got, nullptr)) break;
            text.append(buffer, got);
            size_t eol = text.find('\n');
            // Only the first complete line counts: if it lacks either port the loop breaks and
            // Start fails instead of waiting for later lines.
            if (eol == std::string::npos) continue;
            const std::string line = text.substr(0, eol);
            unsigned c = 0, p = 0;
            const char* at = strstr(line.c_str(), "control=");
            const char* plainAt = strstr(line.c_str(), "plain=");
            if (at && plainAt && sscanf(at, "control=%u", &c) == 1 && sscanf(plainAt, "plain=%u", &p) == 1) {
                control = static_cast<uint16_t>(c);
                plain = static_cast<uint16_t>(p);
                // A port reported as 0 counts as not ready.
                return control != 0 && plain != 0;
            }
            break;
        }
        fprintf(stderr, "upload_bench: the provider did not report ready: %s\n", text.c_str());
        return false;
    }

    HANDLE m_in = nullptr, m_out = nullptr, m_process = nullptr;
};

// One timed run of either sender, with the figures Print and wmain report.
struct Run {
    bool complete = false;
    double seconds = 0;      // start to end, everything included
    double dataSeconds = 0;  // from the first byte counted to the end
    // From the moment every byte had left this process to "完成": the server's close and its
    // segment list, asked before the row may say the file arrived.
    double confirmSeconds = 0;
    uint64_t bytes = 0;
    Cpu cpu;
    Memory after;                                       // the system's figures once the run ended
    // Updated by Sample every 5 ms while the run polls, as the largest current values seen, unlike
    // the peaks in after, which cover the whole process life.
    double sampledWorkingSet = 0, sampledPagefile = 0;  // largest seen while it ran, MiB
};

// Keeps the larger of the stored and current working set and pagefile use, so each call can only
// raise them.
void Sample(Run& r) {
    Memory m = ProcessMemory();
    r.sampledWorkingSet = std::max(r.sampledWorkingSet, m.workingSet);
    r.sampledPagefile = std::max(r.sampledPagefile, m.pagefile);
}

const uint64_t kUserId = 77;

// One exchange with the control server on a connection of its own, by the client's own path;
// false unless a reply came.
bool Exchange(const Options& o, uint16_t port, const protocol::Bytes& request, protocol::Bytes& reply) {
    // A fresh CServerExchange on each call, so every question opens and closes its own connection.
    CServerExchange control;
    const std::wstring host(o.address.begin(), o.address.end());
    return control.Connect(CString(host.c_str()), port) && control.Request(request, reply);
}

// True once the provider lists the file as finished: every byte arrived, not only left this
// process.
bool ProviderHoldsAll(const Options& o, uint16_t port, uint64_t fileId) {
    protocol::Bytes reply;
    std::vector<protocol::FileEntry> files;
    if (!Exchange(o, port, protocol::BuildFileList(kUserId), reply) ||
        !protocol::ParseFileList(reply.data(), reply.size(), files))
        return false;
    // The first entry with the uploaded file's id decides; a file missing from the list counts as
    // not held.
    for (const auto& f : files)
        if (f.fileId == fileId) return f.finished;
    return false;
}

// Runs one upload of the engine and polls it until it is no longer busy; complete needs the row's
// done state, every byte counted and the provider listing the file as finished.
Run UploadWithEngine(const std::wstring& path, uint64_t size, const Options& o, const ProviderProcess& provider) {
    std::wstring host(o.address.begin(), o.address.end());
    // The globals are set before the row is built so that the row and its segments meet this
    // provider with the chosen segment count and user.
    g_Settings.m_strServerAddr = CString(host.c_str());
    g_Settings.SetServerPort(provider.control);
    g_Settings.m_nMaxSendFileThread = o.segments;
    g_LoginSession.m_nUserId = kUserId;

    Run r;
    const Cpu before = ProcessCpu();
    std::unique_ptr<CUploading> row(
        new CUploading(CString(path.c_str()), L"", 0, CString(host.c_str()), provider.control));
    row->SetUserId(kUserId);
    const double start = Now();
    double firstByte = 0, allSent = 0;
    // A nonzero result from the start returns a Run with complete false and every figure at zero.
    if (row->OnStartUpload(reinterpret_cast<WPARAM>(new CString(path.c_str())), 0) != 0) return r;
    // Polled without a time limit: an upload that stalls shows as a figure, not a failure here.
    do {
        Sleep(5);
        const uint64_t done = row->BytesDone();
        // Times stay 0 until first reached; the 5 ms poll makes each one at most that late.
        if (!firstByte && done > 0) firstByte = Now();
        if (!allSent && done >= size) allSent = Now();
        Sample(r);
    } while (row->Busy());
    const double end = Now();
    r.bytes = row->BytesDone();
    r.complete = row->State() == CUploading::STATE_DONE && r.bytes == size;
    // The row says done only once the server listed every byte; the provider's own file list
    // must agree.
    r.complete = r.complete && ProviderHoldsAll(o, provider.control, row->m_nFileId);
    // The share of the run spent after the last byte left; 0 if the byte count never reached the
    // size.
    r.confirmSeconds = allSent ? end - allSent : 0;
    // The row is destroyed before CPU and memory are read, so its teardown is counted in this run.
    row.reset();
    r.cpu = ProcessCpu();
    r.cpu.user -= before.user;
    r.cpu.kernel -= before.kernel;
    r.seconds = end - start;
    r.dataSeconds = firstByte ? end - firstByte : 0;
    r.after = ProcessMemory();
    return r;
}

// What the bare sender borrows from the segment sender, one piece at a time.
struct Borrowed {
    bool buffers = false;     // socket buffers raised to the segment sender's floor
    bool swrite = false;      // chunks sent as the engine sends them: non-blocking, select when full
    bool cfile = false;       // CFile seek and read of the engine's read size
    bool dataServer = false;  // announced, and sent to the data server that the engine meets
    // The checks run from the data server down to single ways; each of the five combinations in
    // kVariants gets its own name.
    const char* Name() const {
        if (dataServer) return "plain to the data server";
        if (buffers && swrite && cfile) return "plain + all three";
        if (buffers) return "plain + engine's socket buffers";
        if (swrite) return "plain + engine's send";
        if (cfile) return "plain + engine's seek and read";
        return "plain";
    }
};

// A piece of the file for one connection; withRecord means the segment record is sent on the
// connection before any file bytes.
struct Range {
    uint64_t from = 0, length = 0;
    bool withRecord = false;
    protocol::SegmentRecord record;
};

// The file announced as the engine announces it; its segments as the provider lists them.
bool Announce(const Options& o, uint16_t control, const std::wstring& path, uint64_t size, uint64_t& fileId,
              std::vector<Range>& out) {
    protocol::Bytes reply;
    // The path is narrowed one wchar_t to one char at a time, which keeps only ASCII paths intact.
    const std::string name = "plain.bin", narrowPath(path.begin(), path.end());
    if (!Exchange(o, control, protocol::BuildUploadFile(kUserId, size, 1, o.segments, name, narrowPath), reply) ||
        !protocol::ParseUploadFileReply(reply.data(), reply.size(), fileId) || fileId == 0)
        return false;
    std::vector<protocol::SegmentInfo> segments;
    if (!Exchange(o, control, protocol::BuildUploadInfo(kUserId, fileId), reply) ||
        !protocol::ParseSegmentList(reply.data(), reply.size(), segments))
        return false;
    // Each listed segment becomes a range starting at its start offset and running for its bytes
    // remaining, with a record built from the same fields.
    for (const auto& g : segments) {
        Range r;
        r.from = g.startOffset;
        r.length = g.bytesRemaining;
        r.withRecord = true;
        r.record =
            protocol::MakeSegmentRecord(1, g.segmentNumber, static_cast<uint32_t>(kUserId),
                                        static_cast<uint32_t>(fileId), g.startOffset, g.bytesDone, g.bytesRemaining);
        out.push_back(r);
    }
    return true;
}

// The bare sender: per connection one thread reading its range of the file with its own handle
// and sending each chunk with one blocking send(), ranges cut as the provider cuts segments.
// Socket buffers are left as the system gives them.
Run UploadPlain(const std::wstring& path, uint64_t size, const Options& o, const ProviderProcess& provider,
                Borrowed with = {}) {
    Run r;
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    // The data server on the fixed protocol port when announcing, otherwise the provider's plain
    // receiver.
    to.sin_port = htons(with.dataServer ? protocol::kDataPort : provider.plain);
    to.sin_addr.s_addr = inet_addr(o.address.c_str());
    std::atomic<uint64_t> sent{0};
    std::atomic<bool> failed{false};
    std::atomic<int> finished{0};
    const Cpu before = ProcessCpu();
    const double start = Now();
    std::vector<Range> ranges;
    uint64_t fileId = 0;
    // When announcing, a failure leaves complete false and all times at zero, and the ranges come
    // from the provider rather than being cut here.
    if (with.dataServer) {
        if (!Announce(o, provider.control, path, size, fileId, ranges)) return r;
    } else {
        // Ceiling division, so the last range is the short one: size 10 with 3 segments gives 4,
        // then ranges 0-4, 4-8 and 8-10.
        const uint64_t each = (size + o.segments - 1) / o.segments;
        for (uint64_t from = 0; from < size; from += each) {
            Range g;
            g.from = from;
            g.length = std::min(each, size - from);
            ranges.push_back(g);
        }
    }
    std::vector<std::thread> threads;
    for (const Range& range : ranges) {
        const uint64_t from = range.from, length = range.length;
        // The range is copied into each thread; path, to, sent, failed and the others are captured
        // by reference and stay valid because every thread is joined before they go out of scope.
        threads.emplace_back([&, range, from, length] {
            SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
            HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
            LARGE_INTEGER at;
            at.QuadPart = static_cast<LONGLONG>(from);
            // The engine reads several chunks at a time and sends them one by one.
            std::vector<char> block(with.cfile ? kSegmentReadAhead : kSegmentChunkSize);
            // Buffers are raised only when either is below the floor, and neither is ever made
            // smaller than the system gave.
            if (with.buffers && s != INVALID_SOCKET) {
                int receiveSize = 0, sendSize = 0;
                if (GetSocketBufSize(s, &receiveSize, &sendSize) == 0 &&
                    (receiveSize < kSegmentSocketBufferFloor || sendSize < kSegmentSocketBufferFloor))
                    SetSocketBufSize(s, std::max(receiveSize, kSegmentSocketBufferFloor),
                                     std::max(sendSize, kSegmentSocketBufferFloor));
            }
            std::unique_ptr<CFile> cfile;
            if (with.cfile) {
                try {
                    cfile.reset(new CFile(path.c_str(), CFile::modeRead | CFile::shareDenyNone));
                } catch (CFileException* e) {
                    e->Delete();
                }
            }
            // Short-circuited in order: socket, file handle, CFile when asked for, connect, then
            // the seek to the range's start.
            bool ok = s != INVALID_SOCKET && f != INVALID_HANDLE_VALUE && (!with.cfile || cfile) &&
                      connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
                      SetFilePointerEx(f, at, nullptr, FILE_BEGIN);
            // The record goes out in a single send; a short send counts as a failure.
            if (ok && range.withRecord)
                ok = send(s, reinterpret_cast<const char*>(&range.record), sizeof range.record, 0) ==
                     static_cast<int>(sizeof range.record);
            // As the engine's stop test: asked while a send waits, never true here.
            std::atomic<bool> stop{false};
            // SWriteNonBlocking asks this while it waits for room; stop is never set, so it never
            // ends a send.
            const StopTest stopped = [&stop] { return stop.load(); };
            // From here on the socket is non-blocking only in the swrite variant, and it is made
            // blocking again before the final drain.
            if (ok && with.swrite) ok = SetSocketNonBlocking(s, 1) == 0;
            uint64_t position = from;
            for (uint64_t left = length; ok && left > 0;) {
                DWORD want = static_cast<DWORD>(std::min<uint64_t>(left, block.size())), got = 0;
                if (cfile) {
                    try {
                        // Seek returns the new position, so a mismatch means the seek failed; a
                        // short Read then fails the range too.
                        ok = cfile->Seek(static_cast<LONGLONG>(position), CFile::begin) == position;
                        got = ok ? cfile->Read(block.data(), want) : 0;
                    } catch (CFileException* e) {
                        e->Delete();
                        ok = false;
                    }
                    ok = ok && got == want;
                } else {
                    ok = ReadFile(f, block.data(), want, &got, nullptr) && got == want;
                }
                // Splits whatever was read into chunks of the segment sender's size, sent either
                // through the engine's non-blocking send or by a loop of blocking send calls.
                for (DWORD inBlock = 0; ok && inBlock < got;) {
                    const int piece = static_cast<int>(std::min<DWORD>(got - inBlock, kSegmentChunkSize));
                    if (with.swrite)
                        ok = SWriteNonBlocking(s, block.data() + inBlock, piece, g_SegmentTimeouts.chunk, stopped) ==
                             piece;
                    // Repeats send until the whole chunk has gone; any result of 0 or below stops
                    // the range.
                    for (int off = 0; ok && !with.swrite && off < piece;) {
                        int n = send(s, block.data() + inBlock + off, piece - off, 0);
                        ok = n > 0;
                        if (ok) off += n;
                    }
                    inBlock += static_cast<DWORD>(piece);
                }
                // The counters advance only after the whole block has been sent, so a failed block
                // adds nothing to sent.
                if (ok) left -= got, sent += got, position += got;
            }
            // Done once the receiver has read everything and closed its end.
            if (ok && with.swrite) ok = SetSocketNonBlocking(s, 0) == 0;
            if (ok) {
                // Half-closing then reading until recv returns 0 or fails waits for the receiver
                // to close its end, so the time covers the data arriving, not only leaving.
                shutdown(s, SD_SEND);
                while (recv(s, block.data(), static_cast<int>(block.size()), 0) > 0) {
                }
            }
            if (!ok) failed = true;
            if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
            if (s != INVALID_SOCKET) closesocket(s);
            // Counted on every path, failed or not, so the polling loop below always ends.
            ++finished;
        });
    }
    // Polls every 5 ms to sample memory while the threads run; the join then only collects threads
    // already finished.
    while (finished < static_cast<int>(threads.size())) {
        Sleep(5);
        Sample(r);
    }
    for (auto& t : threads) t.join();
    const double end = Now();
    r.cpu = ProcessCpu();
    r.cpu.user -= before.user;
    r.cpu.kernel -= before.kernel;
    // Both figures match for this sender, so Print shows no separate data phase; with the data
    // server they include announcing.
    r.seconds = r.dataSeconds = end - start;
    r.bytes = sent;
    // Every byte must be sent without a failure; via the data server the provider must also list
    // the file as finished.
    r.complete = !failed && sent == size && (!with.dataServer || ProviderHoldsAll(o, provider.control, fileId));
    r.after = ProcessMemory();
    return r;
}

// MB here is 10^6 bytes; a zero duration gives 0 rather than dividing by zero.
double MBps(uint64_t bytes, double seconds) { return seconds > 0 ? bytes / seconds / 1e6 : 0; }

// Takes its argument by value and sorts that copy; {3, 1, 2} gives 2, {4, 1, 3, 2} gives (2 + 3) /
// 2 = 2.5, and an empty list gives 0.
double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The data phase appears only when it differs from the total time and the confirmation only when
// it is positive, so plain runs print neither.
void Print(const char* what, uint64_t size, const Run& r) {
    printf("%-6s %7.1f MiB: %s, %.2f s, %.1f MB/s", what, size / 1048576.0, r.complete ? "complete" : "INCOMPLETE",
           r.seconds, MBps(r.bytes, r.seconds));
    if (r.dataSeconds != r.seconds)
        printf(" (data phase %.2f s, %.1f MB/s)", r.dataSeconds, MBps(r.bytes, r.dataSeconds));
    if (r.confirmSeconds > 0)
        printf("\n       confirmation (last byte sent to done): %.3f s, %.1f %% of the upload time", r.confirmSeconds,
               r.seconds > 0 ? r.confirmSeconds / r.seconds * 100 : 0);
    printf(
        "\n       CPU %.2f s (user %.2f, kernel %.2f); peak working set %.1f MiB, peak pagefile %.1f MiB;"
        " largest sampled: working set %.1f MiB, pagefile %.1f MiB\n",
        r.cpu.Total(), r.cpu.user, r.cpu.kernel, r.after.peakWorkingSet, r.after.peakPagefile, r.sampledWorkingSet,
        r.sampledPagefile);
    fflush(stdout);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    Options o;
    // Any other nonzero value from Parse becomes the exit status.
    if (int parsed = Parse(argc, argv, o)) return parsed == 1 ? 0 : parsed;  // 1: after --help

#ifdef _WIN64
    printf("upload_bench: x86_64 build\n");
#else
    printf("upload_bench: i686 build\n");
#endif
    fflush(stdout);
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 1;
    CIcmpPing::Startup();

    // The result is not checked: an existing folder is reused, and one that cannot be made shows
    // as MakeFile failing.
    CreateDirectoryW(o.dataDir.c_str(), nullptr);
    // The size in bytes is part of the file name, so files of different sizes sit side by side and
    // are each reused.
    const std::wstring bigPath = o.dataDir + L"\\upload-" + std::to_wstring(o.size) + L".bin";
    // The small run happens only when it is smaller than the large file; otherwise no small file
    // is made.
    const bool withSmall = o.small > 0 && o.small < o.size;
    const std::wstring smallPath = o.dataDir + L"\\upload-" + std::to_wstring(o.small) + L".bin";
    if (!MakeFile(bigPath, o.size) || (withSmall && !MakeFile(smallPath, o.small))) {
        fprintf(stderr, "upload_bench: cannot make the files in %ls\n", o.dataDir.c_str());
        return 1;
    }
    // Both files are read once before the provider starts, so the first timed run does not also
    // pay for reading the disk.
    Warm(bigPath);
    if (withSmall) Warm(smallPath);

    ProviderProcess provider;
    // On failure the destructor still runs Stop, closing the pipes and stopping a process that did
    // start.
    if (!provider.Start(o)) return 1;
    printf(
        "upload_bench: %d segments of chunks of %u bytes to %s (control %u, data 20001, plain %u);"
        " plain sender: %d connections, one blocking send() per chunk; MB = 10^6 bytes\n",
        o.segments, kSegmentChunkSize, o.address.c_str(), provider.control, provider.plain, o.segments);
    // Peaks already reached before any upload, to compare with the peaks printed after each run.
    const Memory start = ProcessMemory();
    printf("at start: peak working set %.1f MiB, peak pagefile %.1f MiB\n", start.peakWorkingSet, start.peakPagefile);
    fflush(stdout);

    bool ok = true;
    Run small;
    // Run once before the rounds, so its largest sampled memory can stand beside the large
    // upload's in the final line.
    if (withSmall) {
        small = UploadWithEngine(smallPath, o.small, o, provider);
        Print("engine", o.small, small);
        ok = ok && small.complete;
    }
    // Taken in turn, so that whatever else the machine does falls on all of them alike.
    const Borrowed kVariants[] = {{true, false, false, false},
                                  {false, true, false, false},
                                  {false, false, true, false},
                                  {true, true, true, false},
                                  {false, false, false, true}};
    // Empty unless --explain, so by default each round runs only the engine and the plain sender.
    const std::vector<Borrowed> variants =
        o.explain ? std::vector<Borrowed>(std::begin(kVariants), std::end(kVariants)) : std::vector<Borrowed>();
    std::vector<double> engineRates, plainRates, confirmShares;
    std::vector<double> engineCpu, engineUser, engineKernel, plainCpu, plainUser, plainKernel;
    std::vector<std::vector<double>> variantRates(variants.size()), variantCpu(variants.size());
    double engineWorkingSet = 0, enginePagefile = 0;
    // Each round runs the engine, then the plain sender, then every variant, so a slow spell on
    // the machine falls across all of them rather than one.
    for (int round = 0; round < o.repeat; ++round) {
        const Run engine = UploadWithEngine(bigPath, o.size, o, provider);
        Print("engine", o.size, engine);
        const Run plain = UploadPlain(bigPath, o.size, o, provider);
        Print("plain", o.size, plain);
        ok = ok && engine.complete && plain.complete;
        engineRates.push_back(MBps(engine.bytes, engine.seconds));
        // The confirmation share is kept as a percentage of that run's total time.
        confirmShares.push_back(engine.seconds > 0 ? engine.confirmSeconds / engine.seconds * 100 : 0);
        plainRates.push_back(MBps(plain.bytes, plain.seconds));
        engineCpu.push_back(engine.cpu.Total());
        engineUser.push_back(engine.cpu.user);
        engineKernel.push_back(engine.cpu.kernel);
        plainCpu.push_back(plain.cpu.Total());
        plainUser.push_back(plain.cpu.user);
        plainKernel.push_back(plain.cpu.kernel);
        // The largest sample across every round of the large upload, for the memory line at the
        // end.
        engineWorkingSet = std::max(engineWorkingSet, engine.sampledWorkingSet);
        enginePagefile = std::max(enginePagefile, engine.sampledPagefile);
        for (size_t v = 0; v < variants.size(); ++v) {
            const Run r = UploadPlain(bigPath, o.size, o, provider, variants[v]);
            printf("%s: %s, %.2f s, %.1f MB/s, CPU %.2f s (user %.2f, kernel %.2f)\n", variants[v].Name(),
                   r.complete ? "complete" : "INCOMPLETE", r.seconds, MBps(r.bytes, r.seconds), r.cpu.Total(),
                   r.cpu.user, r.cpu.kernel);
            fflush(stdout);
            ok = ok && r.complete;
            variantRates[v].push_back(MBps(r.bytes, r.seconds));
            variantCpu[v].push_back(r.cpu.Total());
        }
    }

    // Medians across the rounds; with the default 3 rounds one slow run does not move them.
    const double engineRate = Median(engineRates), plainRate = Median(plainRates);
    printf("all timed until the provider has every byte; medians of %d run(s): engine %.1f MB/s, plain %.1f MB/s\n",
           o.repeat, engineRate, plainRate);
    const double engineSeconds = Median(engineCpu), plainSeconds = Median(plainCpu);
    for (size_t v = 0; v < variants.size(); ++v)
        printf("  %s: %.1f MB/s, %.1f %% of plain; CPU %.2f s, %.2fx plain\n", variants[v].Name(),
               Median(variantRates[v]), plainRate > 0 ? Median(variantRates[v]) / plainRate * 100 : 0,
               Median(variantCpu[v]), plainSeconds > 0 ? Median(variantCpu[v]) / plainSeconds : 0);
    // Both ratios fall back to 0 when the plain median is 0, rather than dividing by zero.
    printf("ratio engine/plain: %.1f %% (target: at least 90 %%); CPU %.2fx\n",
           plainRate > 0 ? engineRate / plainRate * 100 : 0, plainSeconds > 0 ? engineSeconds / plainSeconds : 0);
    printf("CPU, medians: engine %.2f s (user %.2f, kernel %.2f), plain %.2f s (user %.2f, kernel %.2f)\n",
           engineSeconds, Median(engineUser), Median(engineKernel), plainSeconds, Median(plainUser),
           Median(plainKernel));
    printf("confirmation by the server, median share of the engine's upload time: %.1f %%\n", Median(confirmShares));
    // Printed only when a small run happened; the large figure is the largest sampled over all
    // rounds.
    if (withSmall)
        printf(
            "memory, %.0f MiB upload -> %.0f MiB upload: largest sampled working set %.1f -> %.1f MiB,"
            " pagefile %.1f -> %.1f MiB\n",
            o.small / 1048576.0, o.size / 1048576.0, small.sampledWorkingSet, engineWorkingSet, small.sampledPagefile,
            enginePagefile);
    fflush(stdout);
    // Stop is called here so the provider ends before Winsock is cleaned up; the destructor's
    // later Stop does nothing.
    provider.Stop();
    WSACleanup();
    // 1 if any upload or plain send in any round or variant was incomplete.
    return ok ? 0 : 1;
}
