/*
 * Exercises the Windows service framework and the launcher service through gtest cases that call
 * their parsing, status, dispatch, message and registry helpers directly, without the service
 * control manager running them. Command lines go through Parse one token at a time, and Probe
 * counts stop and user-defined controls so that dispatch can be observed. The launcher tests point
 * CMyService at the launch-standin folder next to the test executable and at a pipe name made
 * unique by process id. They then read back the files written there by the program the service
 * launches. Those tests share that folder's files, so they rely on running one after another in
 * one process; the last test swaps in the static Launcher and QueueDecided hooks and resets both
 * to nullptr at its end.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "service/CMyService.h"
#include "service/CWinService.h"

namespace {
// Feeds each token to ParseParam the way a process's argument list would arrive. A leading '-' or
// '/' is dropped and marks the token as a flag, and the third argument is true only for the final
// token. For {L"/SN:a"}, ParseParam receives (L"SN:a", TRUE, true).
CWinServiceCommandLineInfo Parse(std::initializer_list<const wchar_t*> tokens) {
    CWinServiceCommandLineInfo info;
    std::size_t i = 0;
    for (const wchar_t* t : tokens) {
        ++i;
        BOOL flag = t[0] == L'-' || t[0] == L'/';
        info.ParseParam(flag ? t + 1 : t, flag, i == tokens.size());
    }
    return info;
}

// Minimal service that accepts only stop, with counters that the tests read to see which handler a
// control reached.
class Probe : public CWinService {
public:
    Probe() : CWinService(L"ProbeSvc", L"Probe Service", SERVICE_ACCEPT_STOP, L"probe") {}
    void OnStop() override { ++stops; }
    void OnUserDefinedRequest(DWORD control) override { lastUser = control; }
    int stops = 0;
    DWORD lastUser = 0;
};
}  // namespace

// Maps each switch to the m_nShellCommand value it sets. Matching ignores case and accepts '-' or
// '/', while a bare word without a prefix, or an unknown switch, leaves the value at 0.
TEST(ServiceCommandLine, ActionsTable) {
    struct Case {
        const wchar_t* token;
        int action;
    } cases[] = {
        {L"/install", 5},     {L"-INSTALL", 5}, {L"/InStAlL", 5}, {L"install", 0},    {L"/start", 1},   {L"/pause", 2},
        {L"/continue", 3},    {L"/stop", 4},    {L"/remove", 6},  {L"/uninstall", 6}, {L"/debug", 7},   {L"-app", 7},
        {L"/application", 7}, {L"/console", 7}, {L"/help", 8},    {L"/?", 8},         {L"/unknown", 0},
    };
    for (const auto& c : cases) {
        // Narrows the wide token one character at a time for the trace, which is enough for these
        // ASCII tokens.
        SCOPED_TRACE(testing::Message() << std::string(c.token, c.token + wcslen(c.token)));
        EXPECT_EQ(Parse({c.token}).m_nShellCommand, c.action);
    }
    EXPECT_EQ(CWinServiceCommandLineInfo().m_nShellCommand, 0);  // no arguments: the dispatcher
}

// Option names ignore case, as /sdn and /SN show, while the value after the colon keeps its case
// and spaces, leading '-' included.
TEST(ServiceCommandLine, OptionsTable) {
    auto info = Parse({L"/T:12000", L"/sdn:Mixed Case", L"/SN:svc", L"/SD:desc", L"/SCL:-x y", L"/U:bob", L"/P:pw",
                       L"/auto", L"/silent"});
    EXPECT_EQ(info.m_dwTimeout, 12000u);
    EXPECT_EQ(info.m_strServiceDisplayName, L"Mixed Case");
    EXPECT_EQ(info.m_strServiceName, L"svc");
    EXPECT_EQ(info.m_strServiceDescription, L"desc");
    EXPECT_EQ(info.m_strServiceCommandLine, L"-x y");
    EXPECT_EQ(info.m_strUserName, L"bob");
    EXPECT_EQ(info.m_strPassword, L"pw");
    EXPECT_TRUE(info.m_bAutoStart);
    EXPECT_TRUE(info.m_bSilent);

    EXPECT_EQ(Parse({L"/T:"}).m_dwTimeout, 5000u);  // nothing after the colon: ignored
    // A non-numeric value still replaces the 5000 default, giving 0, unlike the empty value above.
    EXPECT_EQ(Parse({L"/T:abc"}).m_dwTimeout, 0u);
    auto later = Parse({L"/start", L"/stop", L"/SN:a", L"/SN:b"});
    EXPECT_EQ(later.m_nShellCommand, 4);  // later tokens override earlier ones
    EXPECT_EQ(later.m_strServiceName, L"b");
}

// Runs shell commands against a service name that is not installed and checks that each returns a
// nonzero code. It also checks where the messages go: m_pMessageSink collects the text the
// commands produce, event logging is off, and /silent suppresses the text entirely. /T:500 sets
// m_dwTimeout below its 5000 default.
TEST(ServiceCommandLine, FailuresNeverExitWithZero) {
    Probe service;
    std::wstring messages;
    service.m_pMessageSink = &messages;
    service.m_bEventLogging = FALSE;
    auto info = Parse({L"/stop", L"/silent", L"/T:500"});
    DWORD code = service.ProcessShellCommand(info);
    EXPECT_EQ(code, static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
    EXPECT_EQ(messages, L"");  // silent
    info = Parse({L"/start", L"/T:500"});
    // Only the first 36 characters, up to and including "Error:1", are compared, so the message
    // must begin with an error code whose first digit is 1, and the remaining digits are free.
    EXPECT_NE(service.ProcessShellCommand(info), 0u);
    EXPECT_EQ(messages.compare(0, 36, L"Failed to start the service, Error:1"), 0)
        << std::string(messages.begin(), messages.end());
    // Cleared so that the /remove message can be matched from position 0.
    messages.clear();
    info = Parse({L"/remove", L"/T:500"});
    EXPECT_EQ(service.ProcessShellCommand(info), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
    // find(...) == 0 requires the message to start with this prefix, whose 1060 is
    // ERROR_SERVICE_DOES_NOT_EXIST; any text after the prefix is free.
    EXPECT_EQ(messages.find(L"CWinService::Uninstall, Failed call to OpenService, Error:1060, "), 0u)
        << std::string(messages.begin(), messages.end());
}

// Checks how ReportStatus fills the cached SERVICE_STATUS. A pending state accepts no controls and
// stores the checkpoint and wait hint it is given, and reaching SERVICE_RUNNING advertises the
// constructor's SERVICE_ACCEPT_STOP and zeroes both counters.
TEST(ServiceFramework, ReportStatusRules) {
    Probe service;
    EXPECT_EQ(service.ReportStatus(SERVICE_START_PENDING, 3, 1100), 0);  // console: nothing is sent
    SERVICE_STATUS s = service.CurrentStatus();
    EXPECT_EQ(s.dwControlsAccepted, 0u);
    EXPECT_EQ(s.dwCheckPoint, 3u);
    EXPECT_EQ(s.dwWaitHint, 1100u);
    service.ReportStatus(SERVICE_START_PENDING);  // -1 keeps the previous values
    s = service.CurrentStatus();
    EXPECT_EQ(s.dwCheckPoint, 3u);
    EXPECT_EQ(s.dwWaitHint, 1100u);
    service.ReportStatus(SERVICE_RUNNING);
    s = service.CurrentStatus();
    EXPECT_EQ(s.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_EQ(s.dwControlsAccepted, static_cast<DWORD>(SERVICE_ACCEPT_STOP));
    EXPECT_EQ(s.dwCheckPoint, 0u);
    EXPECT_EQ(s.dwWaitHint, 0u);
}

// SERVICE_CONTROL_STOP reaches OnStop, and code 128, outside the standard controls, reaches
// OnUserDefinedRequest unchanged. Of the two console events, only Ctrl+C is reported as handled,
// and between them stops rises from 1 to 2.
TEST(ServiceFramework, ControlDispatch) {
    Probe service;
    service.ServiceCtrlHandler(SERVICE_CONTROL_STOP, 0, nullptr);
    EXPECT_EQ(service.stops, 1);
    service.ServiceCtrlHandler(128, 0, nullptr);
    EXPECT_EQ(service.lastUser, 128u);
    EXPECT_TRUE(service.ConsoleCtrlHandler(CTRL_C_EVENT));
    EXPECT_FALSE(service.ConsoleCtrlHandler(CTRL_LOGOFF_EVENT));
    EXPECT_EQ(service.stops, 2);
    service.m_dependencies = {L"A", L"BC"};
    std::vector<wchar_t> deps = service.GetDependencies();
    // GetDependencies builds a double-null-terminated list: each name followed by a null, then one
    // more null, so {"A","BC"} gives six characters. The (pointer, 6) constructor is needed
    // because the literal's embedded nulls would otherwise end it after "A".
    EXPECT_EQ(std::wstring(deps.begin(), deps.end()), std::wstring(L"A\0BC\0\0", 6));
}

// However Run ends, ServiceMain must let no exception out and must leave the status STOPPED. A
// normal return gives both exit codes 0, and CWinServiceTerminateException supplies both codes.
// Any other exception, derived from std::exception or not, is reported as
// ERROR_EXCEPTION_IN_SERVICE with a specific code of 0.
TEST(ServiceFramework, BodyFailuresEndInAStoppedStatusWithACode) {
    struct Thrower : Probe {
        int kind = 0;
        void Run(DWORD, LPWSTR*) override {
            ReportStatus(SERVICE_RUNNING);
            if (kind == 1) throw CWinServiceTerminateException(ERROR_ACCESS_DENIED, 42);
            if (kind == 2) throw std::runtime_error("body failed");
            if (kind == 3) throw 7;
        }
    };
    struct Case {
        int kind;
        DWORD win32, specific;
    } cases[] = {
        {0, 0, 0},
        {1, ERROR_ACCESS_DENIED, 42},
        {2, ERROR_EXCEPTION_IN_SERVICE, 0},
        {3, ERROR_EXCEPTION_IN_SERVICE, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        Thrower service;
        service.kind = c.kind;
        EXPECT_NO_THROW(service.ServiceMain(0, nullptr));
        SERVICE_STATUS s = service.CurrentStatus();
        EXPECT_EQ(s.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
        EXPECT_EQ(s.dwWin32ExitCode, c.win32);
        EXPECT_EQ(s.dwServiceSpecificExitCode, c.specific);
    }
}

// Even on this early failure, Install empties m_strUserName and m_strPassword, and error carries
// the same code that the message quotes after its prefix.
TEST(ServiceFramework, RefusedCreateFailsTheInstallAtOnce) {
    Probe service;
    service.m_strServiceName = L"";  // the manager refuses it: nothing gets created
    service.m_strUserName = L"someone";
    service.m_strPassword = L"secret";
    service.m_strBinaryPathName = L"C:\\nowhere.exe";
    std::wstring message;
    DWORD error = 0;
    EXPECT_FALSE(service.Install(message, error));
    EXPECT_NE(error, 0u);
    EXPECT_EQ(message.find(L"CWinService::Install, Failed call to CreateService, Error:" + std::to_wstring(error)), 0u);
    EXPECT_TRUE(service.m_strUserName.empty());
    EXPECT_TRUE(service.m_strPassword.empty());
    EXPECT_TRUE(service.m_strEventMessageFile.empty());  // stopped before the event source
}

// Each case sets the detail level picked by the log flag (m_nELErrorLoggingDetail when TRUE,
// m_nUIErrorLoggingDetail otherwise) and formats error 5 with message id 1. The system text for 5
// is fetched first with GetErrorMessage, so the expectations hold whatever the system's wording.
TEST(ServiceFramework, MessagesByMode) {
    Probe service;
    std::wstring system, text;
    service.GetErrorMessage(system, 5);
    ASSERT_FALSE(system.empty());
    struct Case {
        int mode;
        BOOL log;
        std::wstring want;
    } cases[] = {
        {0, FALSE, L"5"},
        {1, FALSE, L"5, " + system},
        {2, TRUE, system},
        {3, FALSE, L"CWinService::Install, Failed call to open SCM, Error:5"},
        {4, FALSE, L"CWinService::Install, Failed call to open SCM, Error:5, " + system},
        {4, TRUE, L""},
        {5, FALSE, L"CWinService::Install, Failed call to open SCM, Error:" + system},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        (c.log ? service.m_nELErrorLoggingDetail : service.m_nUIErrorLoggingDetail) = c.mode;
        service.FormatResourceMessage(text, 1, 5, c.log);
        EXPECT_EQ(text, c.want);
    }
}

// Registers sources under a log key unique to this process and reads the key's Sources value back
// through ParseMultiSz. Installing a name twice keeps one entry in first-install order, removing a
// name keeps the rest, and removing a missing name fails. Writing under HKEY_LOCAL_MACHINE needs
// the rights for it; the key is deleted at the end.
TEST(EventLogWrappers, SourcesListIsKeptRight) {
    // A log of this test's own, so that nothing else in the prefix is touched.
    std::wstring log = L"FerrantTest" + std::to_wstring(GetCurrentProcessId());
    std::wstring key = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\" + log;
    // Gives an empty list when the key or the value cannot be read, including a value larger than
    // the 1024-byte buffer.
    auto sources = [&] {
        HKEY k;
        std::vector<std::wstring> out;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) == ERROR_SUCCESS) {
            BYTE data[1024];
            DWORD size = sizeof(data), type;
            if (RegQueryValueExW(k, L"Sources", nullptr, &type, data, &size) == ERROR_SUCCESS)
                out = EventLogSource::ParseMultiSz(data, size);
            RegCloseKey(k);
        }
        return out;
    };
    ASSERT_TRUE(EventLogSource::InstallSource(log.c_str(), L"One", L"C:\\x.DLL", 7));  // "Sources" absent
    ASSERT_TRUE(EventLogSource::InstallSource(log.c_str(), L"Two", L"C:\\x.DLL", 7));
    ASSERT_TRUE(EventLogSource::InstallSource(log.c_str(), L"One", L"C:\\x.DLL", 7));
    // The second install of One neither added an entry nor moved One behind Two.
    EXPECT_EQ(sources(), (std::vector<std::wstring>{L"One", L"Two"}));
    EXPECT_TRUE(EventLogSource::RemoveSource(log.c_str(), L"One"));
    EXPECT_EQ(sources(), (std::vector<std::wstring>{L"Two"}));
    EXPECT_FALSE(EventLogSource::RemoveSource(log.c_str(), L"One"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));  // the registry's own code
    EventLogSource::RemoveSource(log.c_str(), L"Two");
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, key.c_str());
}

TEST(EventLogWrappers, MultiSzAndNumbers) {
    const wchar_t block[] = L"ab\0c\0\0zz";  // the final text lies beyond the list's end
    // The size is passed in bytes, as the registry reports it, not in characters.
    EXPECT_EQ(EventLogSource::ParseMultiSz(reinterpret_cast<const BYTE*>(block), sizeof(block)),
              (std::vector<std::wstring>{L"ab", L"c"}));
    const wchar_t unterminated[] = {L'a', L'b'};  // no terminator inside the size: still bounded
    EXPECT_EQ(EventLogSource::ParseMultiSz(reinterpret_cast<const BYTE*>(unterminated), sizeof(unterminated)),
              (std::vector<std::wstring>{L"ab"}));
    // TRUE pads the number with zeros to eight digits; FALSE writes it without padding.
    EXPECT_EQ(EventLogSource::FormatNumber(5, TRUE), L"00000005");
    EXPECT_EQ(EventLogSource::FormatNumber(5, FALSE), L"5");
    // The result matches unsigned 32-bit subtraction of the first argument from the second: 0x100
    // - 0xFFFFFF00 wraps to 0x200, that is 256 + 256.
    EXPECT_EQ(TicksSince(0xFFFFFF00u, 0x100u), 0x200u);  // across the wrap
}

// ForgetChangeConfig2 makes the handle act as if the system had no ChangeServiceConfig2, so
// SetDescription fails and leaves ERROR_CALL_NOT_IMPLEMENTED as the last error.
TEST(EventLogWrappers, DescriptionNeedsTheSystemCall) {
    ScmServiceHandle handle;
    handle.ForgetChangeConfig2();
    EXPECT_FALSE(handle.SetDescription(L"x"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
}

// Controls 200 and 128 double the interval, and 201 halves it. Doubling stops at 0x7FFFFFFF, since
// 0x40000000 * 2 would leave int's range, and halving never goes below 1.
TEST(LauncherService, IntervalSaturates) {
    struct Case {
        int from;
        DWORD control;
        int to;
    } cases[] = {
        {1000, 200, 2000},
        {1000, 128, 2000},
        {1000, 201, 500},
        {0x7FFFFFFF, 200, 0x7FFFFFFF},
        {0x40000000, 200, 0x7FFFFFFF},
        {1, 201, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(CMyService::NextInterval(c.from, c.control), c.to);
}

// A path with the launch prefix launches with the text after '?', or with empty text when there is
// none. The probe word is matched with case and is found inside the query too, and a null text
// gives neither launch nor probe.
TEST(LauncherService, RequestPlanTable) {
    struct Case {
        const char* text;
        bool launch, probe;
        const wchar_t* launchText;
    } cases[] = {
        {"/Ferrant?url=a&usr=b&sid=c", true, false, L"url=a&usr=b&sid=c"},
        {"/Ferrant", true, false, L""},
        {"/isInstallQuillex", false, true, L""},
        {"/isinstallquillex", false, false, L""},
        {"/Ferrant?x&isInstallQuillex", true, true, L"x&isInstallQuillex"},
        {nullptr, false, false, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        auto plan = CMyService::PlanRequest(c.text);
        EXPECT_EQ(plan.launch, c.launch);
        EXPECT_EQ(plan.probe, c.probe);
        EXPECT_EQ(plan.launchText, c.launchText);
    }
}

namespace {
// Widens one byte per character, which suits only the ASCII texts used here.
std::wstring Wide(const char* text) { return std::wstring(text, text + std::strlen(text)); }

// The executable's path is cut at its last backslash, and ".." then climbs one level to reach the
// sibling folder. The same folder is shared by every launch test.
std::wstring StandInFolder() {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring folder = self;
    folder.resize(folder.rfind(L'\\'));
    return folder + L"\\..\\launch-standin";
}

// Polls every 100 ms, for up to waitMs, for standin.out and returns its whole content once it is
// non-empty; "no output" marks a timeout, and tests compare against that string.
std::string ReadOutput(const std::wstring& folder, DWORD waitMs) {
    std::wstring path = folder + L"\\standin.out";
    for (DWORD waited = 0; waited < waitMs; waited += 100) {
        // The stand-in never writes an empty record: a file seen but not yet readable under Wine
        // (the rename still settling) is looked at again.
        std::ifstream in(std::string(path.begin(), path.end()), std::ios::binary);
        if (in.is_open()) {
            std::stringstream s;
            s << in.rdbuf();
            if (!s.str().empty()) return s.str();
        }
        Sleep(100);
    }
    return "no output";
}

// The stand-ins' records, once there are at least `count` of them.
std::vector<std::string> ReadRecords(const std::wstring& folder, std::size_t count, DWORD waitMs) {
    std::wstring path = folder + L"\\standin.log";
    std::vector<std::string> records;
    // Each pass rereads the whole log and rebuilds records, so a record counts only once its
    // "\n----\n" separator is written; text after the last separator is ignored. Sleeping before
    // the read gives the client time to write.
    for (DWORD waited = 0; waited < waitMs && records.size() < count; waited += 100) {
        Sleep(100);
        std::ifstream in(std::string(path.begin(), path.end()), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        std::string all = s.str();
        records.clear();
        // end + 6 steps past the six-character separator.
        for (std::size_t at = 0, end; (end = all.find("\n----\n", at)) != std::string::npos; at = end + 6)
            records.push_back(all.substr(at, end - at));
    }
    return records;
}

// Deletes the previous launch's output and log so the readers see only this launch. It then writes
// the pipe name and the mode, one per line, to standin.cfg; the file is closed when cfg leaves
// scope, before any launch can read it.
void Configure(const std::wstring& folder, const std::wstring& pipe, const char* mode) {
    DeleteFileW((folder + L"\\standin.out").c_str());
    DeleteFileW((folder + L"\\standin.log").c_str());
    std::string p(pipe.begin(), pipe.end());
    std::ofstream cfg(std::string(folder.begin(), folder.end()) + "\\standin.cfg");
    cfg << p << "\n" << mode << "\n";
}

// A service that starts the stand-in on a pipe of this test's own, which reads it or not (mode).
void UseStandIn(CMyService& service, const wchar_t* tag, DWORD pipeWaitMs, const char* mode) {
    service.m_strClientFolder = StandInFolder();
    // The process id suffix keeps this pipe name apart from any other test process's pipe.
    service.m_strPipeName = tag + std::to_wstring(GetCurrentProcessId());
    service.m_dwPipeWaitMs = pipeWaitMs;
    Configure(service.m_strClientFolder, service.m_strPipeName, mode);
}
}  // namespace

// Launch tests share the stand-in's folder: one process runs them in order.
TEST(LauncherService, LaunchHandsTheTextOverCommandLineAndPipe) {
    // For each text, the first output line must end with the executable name, a space and the text
    // (no space when the text is empty). The rest of the output must be "pipe" followed by the
    // same text, received over the pipe.
    CMyService service;
    service.m_strClientFolder = StandInFolder();
    service.m_strPipeName = L"FerrantLaunchTest" + std::to_wstring(GetCurrentProcessId());
    service.m_dwPipeWaitMs = 20000;
    struct Case {
        const char* text;
        const char* pipeText;
    } cases[] = {
        {"url=a&usr=b&sid=c", "url=a&usr=b&sid=c"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Configure(service.m_strClientFolder, service.m_strPipeName, "read");
        ASSERT_TRUE(service.LaunchClient(Wide(c.text)));
        std::string out = ReadOutput(service.m_strClientFolder, 20000);
        std::string line = out.substr(0, out.find('\n'));
        std::string want = std::string("Ferrant.exe") + (*c.text ? std::string(" ") + c.text : std::string());
        // Only the tail of the line is compared, because the line starts with the client's full
        // path, which depends on where the tests run.
        EXPECT_EQ(line.substr(line.size() >= want.size() ? line.size() - want.size() : 0), want) << out;
        EXPECT_EQ(out.substr(out.find('\n') + 1), std::string("pipe\n") + c.pipeText);
    }
}

// The client never reads the pipe (mode ignore), and the pipe wait is 1000 ms. LaunchClient must
// still return true well within 15 s, and the client still writes its output.
TEST(LauncherService, ReaderThatNeverComesDoesNotHang) {
    CMyService service;
    UseStandIn(service, L"FerrantLaunchIdle", 1000, "ignore");
    DWORD start = GetTickCount();
    EXPECT_TRUE(service.LaunchClient(L"url=a&usr=b&sid=c"));
    EXPECT_LT(GetTickCount() - start, 15000u);
    EXPECT_NE(ReadOutput(service.m_strClientFolder, 20000), "no output");
}

// Without a client in the folder, LaunchClient fails within two seconds.
TEST(LauncherService, MissingClientReturnsAtOnce) {
    CMyService service;
    service.m_strClientFolder = L"C:\\no-such-folder-for-ferrant";
    DWORD start = GetTickCount();
    EXPECT_FALSE(service.LaunchClient(L"url=a&usr=b&sid=c"));
    EXPECT_LT(GetTickCount() - start, 2000u);
}

TEST(LauncherService, LaunchesQueuedTogetherEachHandTheirOwnText) {
    CMyService service;
    UseStandIn(service, L"FerrantLaunchQueue", 20000, "read");
    const char* texts[] = {"url=a&usr=one&sid=1", "url=a&usr=two&sid=2", "url=a&usr=three&sid=3"};
    for (const char* text : texts) service.QueueLaunch(Wide(text));
    std::vector<std::string> records = ReadRecords(service.m_strClientFolder, 3, 60000);
    ASSERT_EQ(records.size(), 3u);
    // Each client writes its record in its own time, after its hand-over: the records need not
    // come in the order launched, but each holds its own text, on its command line and its pipe.
    std::vector<std::string> launched;
    for (const std::string& record : records) {
        SCOPED_TRACE(record);
        std::string line = record.substr(0, record.find('\n'));
        // The text is whatever follows the last space of the command line, which works because
        // these texts contain no spaces.
        const std::string text = line.substr(line.rfind(' ') + 1);
        EXPECT_EQ(record.substr(record.find('\n') + 1), std::string("pipe\n") + text);
        launched.push_back(text);
    }
    // Sorting both lists makes the comparison ignore record order.
    std::sort(launched.begin(), launched.end());
    std::vector<std::string> asked(std::begin(texts), std::end(texts));
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(launched, asked);
}

// The first launch waits up to 120 s for a reader that never comes. EndLaunches must cut that wait
// short and return true in under 3 s.
TEST(LauncherService, EndingLaunchesGivesUpTheHandOverAtOnce) {
    CMyService service;
    UseStandIn(service, L"FerrantLaunchEnd", 120000, "ignore");
    service.QueueLaunch(L"url=a&usr=b&sid=c");
    service.QueueLaunch(L"url=a&usr=d&sid=e");  // dropped
    ASSERT_EQ(ReadRecords(service.m_strClientFolder, 1, 20000).size(), 1u);
    DWORD start = GetTickCount();
    EXPECT_TRUE(service.EndLaunches(10000));
    EXPECT_LT(GetTickCount() - start, 3000u);
    // The pipe is free again: nothing of the hand-over is left behind.
    HANDLE pipe = CreateNamedPipeW((L"\\\\.\\PIPE\\" + service.m_strPipeName).c_str(), PIPE_ACCESS_DUPLEX,
                                   PIPE_TYPE_MESSAGE, 1, 4096, 4096, 1, nullptr);
    // A pipe allowing one instance can be created under this name only if no instance of it is
    // still open.
    EXPECT_NE(pipe, INVALID_HANDLE_VALUE);
    CloseHandle(pipe);
    service.QueueLaunch(L"url=a&usr=f&sid=g");  // stopping: not started
    // Gives any launch started after the stop time to write a record, and the single 100 ms read
    // that follows must still find only one.
    Sleep(1500);
    EXPECT_EQ(ReadRecords(service.m_strClientFolder, 2, 100).size(), 1u);
}

namespace {
// One request's caller: queues a launch from a thread of its own, as the web server's thread does.
struct Caller {
    CMyService* service;
    std::wstring text;
    // Thread entry point: self must point at a Caller that outlives the thread, and the test joins
    // the thread before its Caller leaves scope.
    static DWORD WINAPI Main(LPVOID self) {
        auto* c = static_cast<Caller*>(self);
        c->service->QueueLaunch(c->text);
        return 0;
    }
};
}  // namespace

// A request whose launch is decided just before a stop: the stop passes completely between the
// caller's decision and its acting on it. The launch is then queued and dropped, never run on the
// caller's thread after the stop, which would start a client with no one to hand it its text.
TEST(LauncherService, LaunchDecidedBeforeAStopNeverRunsInlineAfterIt) {
    struct Launched {
        DWORD thread;
        std::wstring text;
    };
    // Guards launched, because the Launcher hook may run on any thread.
    CRITICAL_SECTION lock;
    InitializeCriticalSection(&lock);
    std::vector<Launched> launched;
    // Both events are manual-reset, so once set they stay signaled for any later wait.
    HANDLE reached = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The static Launcher hook records which thread launched which text instead of starting a
    // process.
    CMyService::Launcher() = [&](CMyService&, const std::wstring& text) {
        EnterCriticalSection(&lock);
        launched.push_back({GetCurrentThreadId(), text});
        LeaveCriticalSection(&lock);
        return true;
    };
    // Runs on the caller's thread between its decision and its acting on it, and blocks there
    // until go, so the whole EndLaunches call fits in between.
    CMyService::QueueDecided() = [&] {
        SetEvent(reached);
        WaitForSingleObject(go, 10000);
    };
    {
        CMyService service;
        Caller caller{&service, L"url=a&usr=b&sid=c"};
        DWORD callerId = 0;
        HANDLE thread = CreateThread(nullptr, 0, &Caller::Main, &caller, 0, &callerId);
        ASSERT_NE(thread, nullptr);
        // The stop begins only once the caller is parked in the hook.
        ASSERT_EQ(WaitForSingleObject(reached, 10000), WAIT_OBJECT_0);
        EXPECT_TRUE(service.EndLaunches(10000));
        EnterCriticalSection(&lock);
        // Any launch added after this count would be the caller's late launch.
        const std::size_t beforeStopEnded = launched.size();
        LeaveCriticalSection(&lock);
        SetEvent(go);
        ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
        CloseHandle(thread);
        EnterCriticalSection(&lock);
        EXPECT_EQ(launched.size(), beforeStopEnded);
        // No recorded launch may come from the caller's thread, so the decided launch was not run
        // inline.
        for (const Launched& l : launched) EXPECT_NE(l.thread, callerId);
        LeaveCriticalSection(&lock);
    }
    // The block has already destroyed the service. The static hooks are cleared before the locals
    // they capture by reference are destroyed.
    CMyService::QueueDecided() = nullptr;
    CMyService::Launcher() = nullptr;
    CloseHandle(reached);
    CloseHandle(go);
    DeleteCriticalSection(&lock);
}
