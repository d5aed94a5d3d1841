// listing_bench: starts the main dialog against the provider stand-in (in this process) whose
// control server answers each request after a delay, with many unfinished and finished files
// listed, and prints how soon the main window shows, how long the window took at most to answer
// a posted message while both lists loaded, and how many rows each list shows. Asserts nothing.
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <memory>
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
    "message to a window of the dialog's thread every 10 ms. Prints: the time from the main window\n"
    "existing to it showing; the longest time a posted message waited before it was handled; the\n"
    "rows each list shows, of those stored.\n";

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

std::atomic<double> g_worstWait{0};
// Messages posted from this time on count, until the lists are in.
std::atomic<double> g_measureFrom{1e300};
std::atomic<bool> g_measuring{false};

LRESULT CALLBACK ProbeProc(HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PROBE) {
        const double sent = static_cast<double>(lParam) / 1e6, wait = Now() - sent;
        if (g_measuring && sent >= g_measureFrom && wait > g_worstWait) g_worstWait = wait;
        return 0;
    }
    return ::DefWindowProcW(h, message, wParam, lParam);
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
    static inline double s_start = 0;
    // From a timer: once the window shows, the uploaded tab is chosen too; both lists load.
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
        TimedDialog& d = *s_dialog;
        if (!d.m_hWnd) return;
        if (s_stage == 0 && d.m_shown != 0) {
            s_stage = 1;
            g_measureFrom = d.m_shown;
            main_dialog_test::SelectTab(d, 1);
        } else if (s_stage == 1) {
            const bool upload = !d.m_upload.Loading(), tab = d.m_tabUploaded.m_hWnd && !d.m_tabUploaded.Loading();
            if ((upload && tab) || Now() - s_start > 120) {
                s_stage = 2;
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
         {protocol::MSG_CODE_REQ_LOGIN, protocol::MSG_CODE_REQ_USER_SPACE, protocol::MSG_CODE_REQ_SERVER_LIST,
          protocol::MSG_CODE_REQ_FILE_LIST, protocol::MSG_CODE_REQ_UPLOAD_INFO, protocol::MSG_CODE_REQ_FILE_SERVER})
        control.State().SetFault(code, slow);
    if (!control.Start(address)) {
        std::fprintf(stderr, "listing_bench: the stand-in cannot listen on %s\n", address.c_str());
        return 1;
    }
    provider::WebSite site;
    site.Start("127.0.141.2", 0);
    site.SetVersionBody("version=1.0.0.0");
    CString host;
    host.Format(L"127.0.141.2:%u", site.Port());
    SetUpdateHost(host);
    CTrayIcon::Shell() = [](DWORD, NOTIFYICONDATAW*) { return TRUE; };
    main_dialog_test::UseControlServer(address);
    main_dialog_test::LogIn(kUserId, L"bench@example.com");

    WNDCLASSW wc = {};
    wc.lpfnWndProc = &ProbeProc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"FerrantListingBenchProbe";
    ::RegisterClassW(&wc);
    HWND probe = ::CreateWindowW(wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    std::atomic<bool> posting{true};
    g_measuring = true;
    std::thread poster([&] {
        while (posting) {
            ::PostMessageW(probe, WM_PROBE, 0, static_cast<LPARAM>(Now() * 1e6));
            ::Sleep(10);
        }
    });

    TimedDialog dialog;
    Run::s_dialog = &dialog;
    Run::s_start = Now();
    const UINT_PTR timer = ::SetTimer(nullptr, 0, 20, &Run::Tick);
    dialog.DoModal();
    ::KillTimer(nullptr, timer);
    g_measuring = false;
    posting = false;
    poster.join();
    ::DestroyWindow(probe);

    std::printf("listing_bench: %zu unfinished, %zu finished files; control server answers after %d ms\n", unfinished,
                finished, delay);
    std::printf("main window existing -> shown:            %.3f s\n",
                dialog.m_shown > 0 ? dialog.m_shown - dialog.m_exists : -1.0);
    std::printf("longest wait of a posted message while both lists loaded: %.3f s\n", g_worstWait.load());
    std::printf("rows shown, unfinished (upload page):     %zu of %zu\n", Run::s_unfinished, unfinished);
    std::printf("rows shown, finished (uploaded tab):      %zu of %zu\n", Run::s_finished, finished);
    g_TrayIcon.ShowIcon(false);
    SetUpdateHost(CString());
    site.Stop();
    control.Stop();
    g_Database.Close();
    return 0;
}
