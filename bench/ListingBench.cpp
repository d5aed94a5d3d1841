// listing_bench: starts the main dialog against the provider stand-in (in this process) whose
// control server answers each request after a delay, with many unfinished and finished files
// listed, and prints how soon the main window shows, how long the window took at most to answer
// a posted message while both lists loaded (beside an idle window thread given the same messages),
// and how many rows each list shows; and for each list, when the stand-in answered its file list,
// when its last question was answered and how many questions it asked, and when its rows were
// all built. Asserts nothing.
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "client/app/CAppSettings.h"
#include "client/session/CLoginSession.h"
#include "client/storage/CSqlite.h"
#include "client/windows/CFerrantDlg.h"
#include "client/windows/CTrayIcon.h"
#include "client/windows/LoginStore.h"
#include "client/windows/UpdateCheck.h"
#include "provider/Provider.h"
#include "provider/WebSite.h"
#include "tests/support/MainDialogSupport.h"
#include "tests/support/TempDir.h"

namespace {

const char kHelp[] =
    "Usage: listing_bench [--unfinished N] [--finished N] [--delay MS]\n"
    "\n"
    "Runs the main dialog against the provider stand-in (loopback, in this process) whose control\n"
    "server answers every request after MS milliseconds (default 50), holding N unfinished\n"
    "(default 100) and N finished (default 500) files. While both lists load, a thread posts a\n"
    "message to a window of the dialog's thread every 10 ms, and the same to an idle window thread\n"
    "of this process. Prints: the time from the main window existing to it showing; the longest time\n"
    "a posted message waited before it was handled, at the dialog's thread and at the idle one (what\n"
    "the machine itself holds a window thread), and how many waited 0.1 s or more; the rows each\n"
    "list shows, of those stored; for each list, from the window showing: its file list answered,\n"
    "its last question answered, the questions it asked (list included), and its last row built.\n";

const uint64_t kUserId = 77;
const UINT WM_PROBE = WM_APP + 77;

// Seconds from an origin taken at the first call; a posted time in microseconds fits an LPARAM of
// 32 bits for half an hour.
double Now() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        ::QueryPerformanceFrequency(&f);
        return f;
    }();
    static LARGE_INTEGER origin = [] {
        LARGE_INTEGER t;
        ::QueryPerformanceCounter(&t);
        return t;
    }();
    LARGE_INTEGER t;
    ::QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart - origin.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// Every probe goes to the dialog's thread and, at the same moment, to an idle window thread of
// this process: what both wait for is the machine's, not the dialog's.
struct Probe {
    double sent = 0;
    std::atomic<double> handled[2] = {{-1}, {-1}};
};
const size_t kMaxProbes = 1 << 17;  // 20 minutes at one each 10 ms
Probe g_probes[kMaxProbes];
std::atomic<size_t> g_probeCount{0};
HWND g_probeWindows[2] = {};

LRESULT CALLBACK ProbeProc(HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PROBE) {
        if (wParam < kMaxProbes) g_probes[wParam].handled[h == g_probeWindows[1] ? 1 : 0] = Now();
        return 0;
    }
    return ::DefWindowProcW(h, message, wParam, lParam);
}

// Each list asks on a connection of its own, served by a thread of its own; the unfinished one
// is the one that asks for segment lists.
struct ListQuestions {
    double listAnswered = -1, lastAnswered = -1;
    size_t asked = 0;
    bool segments = false;
};
std::mutex g_questionsLock;
std::map<std::thread::id, ListQuestions> g_questions;

void NoteAnswer(uint32_t code) {
    std::lock_guard<std::mutex> lock(g_questionsLock);
    ListQuestions& q = g_questions[std::this_thread::get_id()];
    if (code == protocol::MSG_CODE_REQ_FILE_LIST) q.listAnswered = Now();
    if (code == protocol::MSG_CODE_REQ_UPLOAD_INFO) q.segments = true;
    q.lastAnswered = Now();
    ++q.asked;
}

// Notes when the window first exists and when it first shows.
class TimedDialog : public CFerrantDlg {
public:
    double m_exists = 0, m_shown = 0;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (m_exists == 0) m_exists = Now();
        const LRESULT r = CFerrantDlg::WindowProc(message, wParam, lParam);
        if (m_shown == 0 && m_hWnd && ::IsWindowVisible(m_hWnd)) m_shown = Now();
        return r;
    }
};

struct Run {
    static inline TimedDialog* s_dialog = nullptr;
    static inline int s_stage = 0;
    static inline size_t s_unfinished = 0, s_finished = 0;
    static inline double s_start = 0, s_from = 0, s_until = 0;
    static inline double s_unfinishedWhole = -1, s_finishedWhole = -1;
    // From a timer: once the window shows, the uploaded tab is chosen too; both lists load.
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
        TimedDialog& d = *s_dialog;
        if (!d.m_hWnd) return;
        if (s_stage == 0 && d.m_shown != 0) {
            s_stage = 1;
            s_from = d.m_shown;
            main_dialog_test::SelectTab(d, 1);
        } else if (s_stage == 1) {
            const bool upload = !d.m_upload.Loading(), tab = d.m_tabUploaded.m_hWnd && !d.m_tabUploaded.Loading();
            if (upload && s_unfinishedWhole < 0) s_unfinishedWhole = Now();
            if (tab && s_finishedWhole < 0) s_finishedWhole = Now();
            if ((upload && tab) || Now() - s_start > 120) {
                s_stage = 2;
                s_until = Now();
                s_unfinished = d.m_upload.m_arrRows.size();
                s_finished = d.m_tabUploaded.m_arrRows.size();
                d.EndDialog(IDCANCEL);
            }
        }
    }
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    size_t unfinished = 100, finished = 500;
    int delay = 50;
    for (int i = 1; i < argc; ++i) {
        const std::wstring a = argv[i];
        if (a == L"--help" || a == L"-h") {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (i + 1 >= argc) {
            std::fputs(kHelp, stderr);
            return 2;
        }
        const long v = std::wcstol(argv[++i], nullptr, 10);
        if (a == L"--unfinished")
            unfinished = static_cast<size_t>(std::max(0L, v));
        else if (a == L"--finished")
            finished = static_cast<size_t>(std::max(0L, v));
        else if (a == L"--delay")
            delay = static_cast<int>(std::max(0L, v));
        else {
            std::fputs(kHelp, stderr);
            return 2;
        }
    }
    WSADATA wsa;
    ::WSAStartup(MAKEWORD(2, 2), &wsa);
    TempWorkingFolder working;
    TempDir data;
    main_dialog_test::PrepareDatabase(data);

    const std::string address = "127.0.141.1";
    provider::Provider control;
    main_dialog_test::AddAccount(control, kUserId, "bench@example.com");
    main_dialog_test::AddUploadServer(control, address);
    main_dialog_test::AddFiles(control, kUserId, unfinished, finished);
    provider::Fault slow;
    slow.delayMs = delay;
    for (uint32_t code :
         {protocol::MSG_CODE_REQ_LOGIN, protocol::MSG_CODE_REQ_USER_SPACE, protocol::MSG_CODE_REQ_SERVER_LIST})
        control.State().SetFault(code, slow);
    for (uint32_t code :
         {protocol::MSG_CODE_REQ_FILE_LIST, protocol::MSG_CODE_REQ_UPLOAD_INFO, protocol::MSG_CODE_REQ_FILE_SERVER}) {
        provider::Fault noted = slow;
        noted.editReply = [code](protocol::Bytes&) { NoteAnswer(code); };
        control.State().SetFault(code, noted);
    }
    if (!control.Start(address)) {
        std::fprintf(stderr, "listing_bench: the stand-in cannot listen on %s\n", address.c_str());
        return 1;
    }
    provider::WebSite site;
    main_dialog_test::ServeUpdates(site, "127.0.141.2", "version=1.0.0.0");
    CTrayIcon::Shell() = [](DWORD, NOTIFYICONDATAW*) { return TRUE; };
    main_dialog_test::UseControlServer(address);
    main_dialog_test::LogIn(kUserId, L"bench@example.com");

    WNDCLASSW wc = {};
    wc.lpfnWndProc = &ProbeProc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"FerrantListingBenchProbe";
    ::RegisterClassW(&wc);
    auto probeWindow = [&] {
        return ::CreateWindowW(wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    };
    g_probeWindows[0] = probeWindow();
    HANDLE idleReady = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD idleThread = 0;
    std::thread idle([&] {
        idleThread = ::GetCurrentThreadId();
        g_probeWindows[1] = probeWindow();
        ::SetEvent(idleReady);
        MSG msg;
        while (::GetMessageW(&msg, nullptr, 0, 0) > 0) ::DispatchMessageW(&msg);
        ::DestroyWindow(g_probeWindows[1]);
    });
    ::WaitForSingleObject(idleReady, INFINITE);
    ::CloseHandle(idleReady);
    std::atomic<bool> posting{true};
    std::thread poster([&] {
        for (size_t k = 0; posting && k < kMaxProbes; ++k) {
            g_probes[k].sent = Now();
            g_probeCount = k + 1;
            for (HWND window : g_probeWindows) ::PostMessageW(window, WM_PROBE, k, 0);
            ::Sleep(10);
        }
    });

    TimedDialog dialog;
    Run::s_dialog = &dialog;
    Run::s_start = Now();
    const UINT_PTR timer = ::SetTimer(nullptr, 0, 20, &Run::Tick);
    dialog.DoModal();
    ::KillTimer(nullptr, timer);
    posting = false;
    poster.join();
    // The last probes are answered before the count is read.
    MSG msg;
    while (::PeekMessageW(&msg, g_probeWindows[0], WM_PROBE, WM_PROBE, PM_REMOVE)) ::DispatchMessageW(&msg);
    ::PostThreadMessageW(idleThread, WM_QUIT, 0, 0);
    idle.join();
    ::DestroyWindow(g_probeWindows[0]);

    // Probes posted while both lists loaded; a wait is measured up to its handling.
    double worst[2] = {0, 0};
    size_t counted = 0, over[2] = {0, 0};
    for (size_t k = 0; k < g_probeCount; ++k) {
        const Probe& p = g_probes[k];
        if (p.sent < Run::s_from || p.sent > Run::s_until) continue;
        ++counted;
        for (int w = 0; w < 2; ++w) {
            const double wait = p.handled[w] < 0 ? Now() - p.sent : p.handled[w] - p.sent;
            worst[w] = std::max(worst[w], wait);
            if (wait >= 0.1) ++over[w];
        }
    }

    std::printf("listing_bench: %zu unfinished, %zu finished files; control server answers after %d ms\n", unfinished,
                finished, delay);
    std::printf("main window existing -> shown:            %.3f s\n",
                dialog.m_shown > 0 ? dialog.m_shown - dialog.m_exists : -1.0);
    std::printf("longest wait of a posted message while both lists loaded: %.3f s (%zu of %zu waited 0.1 s or more)\n",
                worst[0], over[0], counted);
    std::printf("  the same messages at an idle window thread:               %.3f s (%zu of %zu)\n", worst[1], over[1],
                counted);
    std::printf("rows shown, unfinished (upload page):     %zu of %zu\n", Run::s_unfinished, unfinished);
    std::printf("rows shown, finished (uploaded tab):      %zu of %zu\n", Run::s_finished, finished);
    // Seconds from the window showing; -1 where it did not happen.
    const auto since = [](double t) { return t < 0 ? -1.0 : t - Run::s_from; };
    for (bool unfinishedList : {true, false}) {
        ListQuestions q;
        for (const auto& each : g_questions) {
            if (each.second.listAnswered >= 0 && each.second.segments == unfinishedList) q = each.second;
        }
        const double whole = unfinishedList ? Run::s_unfinishedWhole : Run::s_finishedWhole;
        std::printf(
            "%s list: file list answered %.3f s, questions done %.3f s (%.3f s after the file list, %zu "
            "questions), whole %.3f s\n",
            unfinishedList ? "unfinished" : "uploaded  ", since(q.listAnswered), since(q.lastAnswered),
            q.lastAnswered - q.listAnswered, q.asked, since(whole));
    }
    g_TrayIcon.ShowIcon(false);
    SetUpdateHost(CString());
    site.Stop();
    control.Stop();
    g_Database.Close();
    return 0;
}
