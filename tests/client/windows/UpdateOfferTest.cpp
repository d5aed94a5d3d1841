// The main dialog's update checks against an update server whose answers the test lets go one by
// one: the menu's check waits on a thread as the start-up one does, and an answer shows only over
// the main window, once it is in sight and no other window of the client holds it.
#include <winsock2.h>
#include <windows.h>
#include <commctrl.h>
#include <dlgs.h>

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/app/CAppSettings.h"
#include "client/session/CLoginSession.h"
#include "client/storage/CSqlite.h"
#include "client/windows/CDialogAbout.h"
#include "client/windows/CDialogLogin.h"
#include "client/windows/CFerrantDlg.h"
#include "client/windows/CSettingWnd.h"
#include "client/windows/CTrayIcon.h"
#include "client/windows/LetGoThreads.h"
#include "client/windows/LoginStore.h"
#include "client/windows/UpdateCheck.h"
#include "client/windows/WindowMessages.h"
#include "provider/Provider.h"
#include "provider/WebSite.h"
#include "tests/support/Capture.h"
#include "tests/support/MainDialogSupport.h"
#include "tests/support/ModalRun.h"
#include "tests/support/TempDir.h"
#include "tests/support/TipsWatch.h"
#include "tests/support/UploadTestSupport.h"

namespace {

testing::Environment* const g_environment =
    testing::AddGlobalTestEnvironment(new upload_test::WindowNetworkEnvironment);

using main_dialog_test::FindShownWindow;
using main_dialog_test::Poll;
using main_dialog_test::TakeQuit;
using main_dialog_test::Tray;
using main_dialog_test::W;
using test_capture::Pump;
using test_capture::PumpUntil;

const uint64_t kUserId = 601;
const wchar_t kMail[] = L"offer@example.com";
const wchar_t kNewest[] = L"您的版本已是最新，没有新版本可用。";
const UINT kSafetyMs = 60000;

upload_test::Addresses g_addresses("127.0.144.");

// The update server: every question is answered with the same version, but only once the test
// has let that many answers go. Records the thread of each question.
class GatedServer {
public:
    GatedServer() {
        InitializeCriticalSection(&m_lock);
        InitializeConditionVariable(&m_changed);
    }
    ~GatedServer() { DeleteCriticalSection(&m_lock); }

    void Reset(const wchar_t* version) {
        EnterCriticalSection(&m_lock);
        m_version = version;
        m_threads.clear();
        m_released = 0;
        LeaveCriticalSection(&m_lock);
    }
    // What the next answers name, the questions so far kept.
    void SetVersion(const wchar_t* version) {
        EnterCriticalSection(&m_lock);
        m_version = version;
        LeaveCriticalSection(&m_lock);
    }
    void Release(int answers) {
        EnterCriticalSection(&m_lock);
        m_released = answers;
        LeaveCriticalSection(&m_lock);
        WakeAllConditionVariable(&m_changed);
    }
    // Lets every question go and waits (bounded) until no one is inside any more.
    void Drain() {
        Release(INT_MAX);
        EnterCriticalSection(&m_lock);
        const DWORD start = GetTickCount();
        while (m_inside > 0 && GetTickCount() - start < 20000) SleepConditionVariableCS(&m_changed, &m_lock, 100);
        LeaveCriticalSection(&m_lock);
    }
    int Calls() {
        EnterCriticalSection(&m_lock);
        const int n = static_cast<int>(m_threads.size());
        LeaveCriticalSection(&m_lock);
        return n;
    }
    DWORD Thread(int i) {
        EnterCriticalSection(&m_lock);
        const DWORD t = i < static_cast<int>(m_threads.size()) ? m_threads[i] : 0;
        LeaveCriticalSection(&m_lock);
        return t;
    }
    // Bounded, so that a question asked on the window's own thread ends too.
    CString Ask() {
        EnterCriticalSection(&m_lock);
        m_threads.push_back(GetCurrentThreadId());
        const int index = static_cast<int>(m_threads.size());
        ++m_inside;
        const DWORD start = GetTickCount();
        while (m_released < index && GetTickCount() - start < 5000) SleepConditionVariableCS(&m_changed, &m_lock, 100);
        const CString version = m_version;
        --m_inside;
        LeaveCriticalSection(&m_lock);
        WakeAllConditionVariable(&m_changed);
        return version;
    }

private:
    CRITICAL_SECTION m_lock;
    CONDITION_VARIABLE m_changed;
    CString m_version;
    std::vector<DWORD> m_threads;
    int m_released = 0;
    int m_inside = 0;
};

GatedServer g_server;

// The main dialog with a count of the check answers it has dealt with, and whether it was in sight
// under its last modal window.
class CountingDialog : public CFerrantDlg {
public:
    int m_nAnswers = 0;
    // Whether it was in sight when a modal window last took it (the last one: the offer).
    bool m_bVisibleWhenLastHeld = false;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_ENABLE && !wParam) m_bVisibleWhenLastHeld = IsWindowVisible() && !IsIconic();
        const LRESULT r = CFerrantDlg::WindowProc(message, wParam, lParam);
        if (message == WM_UPDATE_CHECKED) ++m_nAnswers;
        return r;
    }
};

// A logged-in user with the stand-in provider behind the pages, the tray through its seam, and
// the gated update server.
class UpdateOfferTest : public testing::Test {
protected:
    void SetUp() override {
        main_dialog_test::PrepareDatabase(m_data);
        const std::string address = g_addresses.Next();
        m_provider.reset(new provider::Provider);
        main_dialog_test::AddAccount(*m_provider, kUserId, "offer@example.com", "secret");
        main_dialog_test::AddUploadServer(*m_provider, address);
        ASSERT_TRUE(m_provider->Start(address));
        main_dialog_test::UseControlServer(address);
        g_Settings.m_nMaxSendFileThread = 3;

        g_server.Reset(L"1.0.0.8");
        ServerVersionFetcher() = [](const CString&) { return g_server.Ask(); };

        m_savedShell = CTrayIcon::Shell();
        CTrayIcon::Shell() = [](DWORD, NOTIFYICONDATAW*) { return TRUE; };
        m_savedFrameTracker = CSkinFrame::Tracker();

        main_dialog_test::LogIn(kUserId, kMail);
        TakeQuit();
    }
    void TearDown() override {
        Poll::Stop();
        // Questions of this test still on their way end before the next one's.
        g_server.Drain();
        g_TrayIcon.ShowIcon(false);
        CTrayIcon::Shell() = m_savedShell;
        CSkinFrame::Tracker() = m_savedFrameTracker;
        m_provider->Stop();
        g_Database.Close();
        TakeQuit();
    }

    TempWorkingFolder m_working;
    TempDir m_data;
    std::unique_ptr<provider::Provider> m_provider;

private:
    CTrayIcon::ShellNotify m_savedShell;
    MenuTracker m_savedFrameTracker;
};

// The menu's check asks on a thread of its own, the window going on meanwhile; a second click
// while that check waits asks nothing more, and the one answer comes aloud.
TEST_F(UpdateOfferTest, MenuCheckWaitsOnAThreadAndOnceAtATime) {
    g_server.Reset(L"1.0.0.7");
    g_server.Release(1);  // the start-up check answers at once, silently
    TipsWatch tips;
    CountingDialog dlg;
    HWND main = nullptr;
    DWORD menuThread = 0;
    int callsAfterSecondClick = 0;
    const INT_PTR result = test_modal::RunModal<CFerrantDlg>(
        dlg,
        [&](CFerrantDlg& d) {
            main = d.m_hWnd;
            ASSERT_TRUE(PumpUntil([&] { return dlg.m_nAnswers >= 1; }, 20000));
            EXPECT_EQ(tips.seen, 0);
            d.SendMessage(WM_COMMAND, CFerrantDlg::ID_CHECK_UPDATE);
            EXPECT_TRUE(PumpUntil([&] { return g_server.Calls() >= 2; }, 10000));
            menuThread = g_server.Thread(1);
            d.SendMessage(WM_COMMAND, CFerrantDlg::ID_CHECK_UPDATE);
            callsAfterSecondClick = g_server.Calls();
            // Only the first menu question is let go: its answer is the one that shows.
            g_server.Release(2);
            EXPECT_TRUE(PumpUntil([&] { return tips.seen > 0; }, 20000));
            Pump(300);
            d.PostMessage(WM_COMMAND, CFerrantDlg::ID_EXIT);
        },
        kSafetyMs);
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_NE(menuThread, 0u);
    EXPECT_NE(menuThread, GetCurrentThreadId());
    EXPECT_EQ(callsAfterSecondClick, 2);
    EXPECT_EQ(g_server.Calls(), 2);
    ASSERT_EQ(tips.seen, 1);
    EXPECT_EQ(W(tips.text), kNewest);
    EXPECT_EQ(tips.owners[0], main);
}

// The start-up check's offer arrives while another window of the client holds the main window,
// or while the main window is in the tray: it waits, and shows over the main window once that is
// in sight and free again.
TEST_F(UpdateOfferTest, OfferWaitsForTheMainWindow) {
    struct Case {
        const char* name;
        std::function<void(CFerrantDlg&)> open;  // returns once the window that holds it has gone
        int control;                             // only that window holds it; 0: the popup menu
        std::function<void(HWND)> close;
    };
    auto command = [](UINT id) { return [id](CFerrantDlg& d) { d.SendMessage(WM_COMMAND, id); }; };
    auto cancel = [](HWND h) { PostMessageW(h, WM_COMMAND, IDCANCEL, 0); };
    const Case cases[] = {
        {"about box", command(CFerrantDlg::ID_ABOUT), CDialogAbout::IDC_HOME_LINK, cancel},
        {"settings dialog", command(CFerrantDlg::ID_SETTING), CSettingWnd::IDC_AUTO_RUN, cancel},
        {"switch-user login", command(CFerrantDlg::ID_SWITCH_USER), CDialogLogin::IDC_MAIL,
         [](HWND h) { PostMessageW(h, WM_CLOSE, 0, 0); }},
        {"caption menu",
         [](CFerrantDlg& d) {
             CRect r;
             d.GetWindowRect(&r);
             d.SendMessage(WM_NCLBUTTONDOWN, CSkinFrame::kHitMenu, MAKELPARAM(r.right - 66, r.top + 10));
         },
         0, [](HWND) { EndMenu(); }},
        {"tray", [](CFerrantDlg& d) { d.SendMessage(WM_SYSCOMMAND, SC_MINIMIZE); }, -1,
         [](HWND) { Tray(WM_LBUTTONUP); }},
    };
    CSkinFrame::Tracker() = [](HMENU menu, UINT flags, int x, int y, HWND owner) {
        return TrackPopupMenu(menu, flags, x, y, 0, owner, nullptr);
    };
    for (const Case& c : cases) {
        g_server.Reset(L"1.0.0.8");
        TipsWatch tips;
        CountingDialog dlg;
        HWND main = nullptr;
        int state = 0;
        int seenWhileHeld = -1;
        bool visibleAtOffer = false;
        const INT_PTR result = test_modal::RunModal<CFerrantDlg>(
            dlg,
            [&](CFerrantDlg& d) {
                main = d.m_hWnd;
                EXPECT_TRUE(PumpUntil([&] { return g_server.Calls() == 1; }, 10000)) << c.name;
                Poll::Start([&] {
                    HWND holder = nullptr;
                    if (state == 0) {
                        if (c.control >= 0 && !(holder = FindShownWindow(c.control))) return false;
                        g_server.Release(1);  // the answer comes now, under that window
                        state = 1;
                        return false;
                    }
                    if (dlg.m_nAnswers < 1) return false;
                    seenWhileHeld = tips.seen;
                    state = 2;
                    c.close(c.control >= 0 ? FindShownWindow(c.control) : nullptr);
                    return true;
                });
                // A menu may close at once while the activation settles: it is opened until it showed.
                for (int tries = 0; tries < 20 && state == 0; ++tries) {
                    c.open(d);
                    if (c.control != 0) break;
                    Pump(200);
                }
                EXPECT_TRUE(PumpUntil([&] { return state == 2; }, 20000)) << c.name;
                EXPECT_TRUE(PumpUntil([&] { return tips.seen > 0; }, 20000)) << c.name;
                visibleAtOffer = dlg.m_bVisibleWhenLastHeld;
                Pump(300);
                d.PostMessage(WM_COMMAND, CFerrantDlg::ID_EXIT);
            },
            kSafetyMs);
        Poll::Stop();
        EXPECT_EQ(result, IDCANCEL) << c.name;
        EXPECT_EQ(seenWhileHeld, 0) << c.name;
        ASSERT_EQ(tips.seen, 1) << c.name;
        EXPECT_EQ(tips.ok, L"立即下载") << c.name;
        EXPECT_EQ(tips.owners[0], main) << c.name;
        EXPECT_TRUE(visibleAtOffer) << c.name;
        EXPECT_FALSE(TakeQuit()) << c.name;
        g_server.Drain();
    }
}

// The start-up offer is held under the caption menu when the menu's own check is asked for: the
// server is asked again, and what it says now comes aloud instead of the held offer.
TEST_F(UpdateOfferTest, MenuCheckAsksAgainInsteadOfShowingAHeldAnswer) {
    CSkinFrame::Tracker() = [](HMENU menu, UINT flags, int x, int y, HWND owner) {
        return TrackPopupMenu(menu, flags, x, y, 0, owner, nullptr);
    };
    g_server.Reset(L"1.0.0.8");
    TipsWatch tips;
    CountingDialog dlg;
    int state = 0;
    int callsWhenAsked = 0;
    const INT_PTR result = test_modal::RunModal<CFerrantDlg>(
        dlg,
        [&](CFerrantDlg& d) {
            EXPECT_TRUE(PumpUntil([&] { return g_server.Calls() == 1; }, 10000));
            Poll::Start([&] {
                if (state == 0) {
                    if (!FindShownWindow(0)) return false;
                    g_server.Release(1);  // the start-up offer comes under the menu
                    state = 1;
                    return false;
                }
                if (dlg.m_nAnswers < 1) return false;
                // Meanwhile the server's newest became this program's own version.
                g_server.SetVersion(L"1.0.0.7");
                callsWhenAsked = g_server.Calls();
                dlg.SendMessage(WM_COMMAND, CFerrantDlg::ID_CHECK_UPDATE);
                EndMenu();
                g_server.Release(2);
                state = 2;
                return true;
            });
            CRect r;
            d.GetWindowRect(&r);
            // A menu may close at once while the activation settles: it is opened until it showed.
            for (int tries = 0; tries < 20 && state == 0; ++tries) {
                d.SendMessage(WM_NCLBUTTONDOWN, CSkinFrame::kHitMenu, MAKELPARAM(r.right - 66, r.top + 10));
                Pump(200);
            }
            EXPECT_TRUE(PumpUntil([&] { return state == 2; }, 20000));
            EXPECT_TRUE(PumpUntil([&] { return tips.seen > 0; }, 20000));
            Pump(500);
            d.PostMessage(WM_COMMAND, CFerrantDlg::ID_EXIT);
        },
        kSafetyMs);
    Poll::Stop();
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(callsWhenAsked, 1);
    EXPECT_EQ(g_server.Calls(), 2);
    ASSERT_EQ(tips.seen, 1);
    EXPECT_EQ(W(tips.text), kNewest);
    EXPECT_FALSE(TakeQuit());
}

// The start-up offer arrives while 浏览's open-file dialog is up: it waits, and shows over the
// main window once the dialog is gone.
TEST_F(UpdateOfferTest, OfferWaitsForTheOpenFileDialog) {
    const auto fileDialog = [] {
        HWND h = FindShownWindow(cmb13);
        return h ? h : FindShownWindow(edt1);
    };
    g_server.Reset(L"1.0.0.8");
    CUpload::Chooser() = nullptr;
    TipsWatch tips;
    CountingDialog dlg;
    HWND main = nullptr;
    int state = 0;
    int seenWhileHeld = -1;
    bool mainEnabledUnderDialog = true;
    bool visibleAtOffer = false;
    const INT_PTR result = test_modal::RunModal<CFerrantDlg>(
        dlg,
        [&](CFerrantDlg& d) {
            main = d.m_hWnd;
            EXPECT_TRUE(PumpUntil([&] { return g_server.Calls() == 1 && !d.m_upload.Loading(); }, 10000));
            Poll::Start([&] {
                if (state == 0) {
                    if (!fileDialog()) return false;
                    mainEnabledUnderDialog = IsWindowEnabled(main) != FALSE;
                    g_server.Release(1);  // the answer comes now, under the open-file dialog
                    state = 1;
                    return false;
                }
                if (dlg.m_nAnswers < 1) return false;
                seenWhileHeld = tips.seen;
                state = 2;
                if (HWND h = fileDialog()) PostMessageW(h, WM_COMMAND, IDCANCEL, 0);
                return true;
            });
            d.m_upload.SendMessage(WM_COMMAND, MAKEWPARAM(CUpload::IDC_BROWSE, BN_CLICKED),
                                   reinterpret_cast<LPARAM>(d.m_upload.m_btnBrowse.m_hWnd));
            EXPECT_EQ(state, 2);
            EXPECT_TRUE(PumpUntil([&] { return tips.seen > 0; }, 20000));
            visibleAtOffer = dlg.m_bVisibleWhenLastHeld;
            Pump(300);
            d.PostMessage(WM_COMMAND, CFerrantDlg::ID_EXIT);
        },
        kSafetyMs);
    Poll::Stop();
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_FALSE(mainEnabledUnderDialog);
    EXPECT_EQ(seenWhileHeld, 0);
    ASSERT_EQ(tips.seen, 1);
    EXPECT_EQ(tips.ok, L"立即下载");
    EXPECT_EQ(tips.owners[0], main);
    EXPECT_TRUE(visibleAtOffer);
    EXPECT_FALSE(TakeQuit());
}

// An update server the checks reach over HTTP, serving the version file as `page` does, the
// checks on a clock of the test's; the gated server and the usual clock come back after.
class HttpUpdateServer {
public:
    HttpUpdateServer(const provider::WebSite::Page& page, DWORD clockMs) : m_dwSavedClock(UpdateReplyClock()) {
        m_site.SetPage(provider::WebSite::kVersionPath, page);
        const std::string ip = g_addresses.Next();
        m_bStarted = m_site.Start(ip, 0);
        CString host;
        host.Format(L"%S:%u", ip.c_str(), m_site.Port());
        SetUpdateHost(host);
        SetUpdateReplyClock(clockMs);
        ServerVersionFetcher() = nullptr;
    }
    ~HttpUpdateServer() {
        SetUpdateHost(L"");
        SetUpdateReplyClock(m_dwSavedClock);
        m_site.Stop();
    }
    bool Started() const { return m_bStarted; }
    size_t Requests() const { return m_site.RequestCount(); }

private:
    provider::WebSite m_site;
    DWORD m_dwSavedClock;
    bool m_bStarted = false;
};

// The caption menu's "检查更新", chosen as a person does: a click on the menu button, the item
// picked.
void ClickMenuCheck(CFerrantDlg& d) {
    CRect r;
    d.GetWindowRect(&r);
    d.SendMessage(WM_NCLBUTTONDOWN, CSkinFrame::kHitMenu, MAKELPARAM(r.right - 66, r.top + 10));
}

void PickUpdateCheckFromTheMenu() {
    CSkinFrame::Tracker() = [](HMENU, UINT, int, int, HWND owner) {
        PostMessageW(owner, WM_COMMAND, CFerrantDlg::ID_CHECK_UPDATE, 0);
        return TRUE;
    };
}

// An update server that never finishes its answer, whether it trickles or holds the connection
// open after a part: the check is cut on its clock, and the menu's next click asks again.
TEST_F(UpdateOfferTest, MenuCheckRunsAgainAfterACutOne) {
    const DWORD kClock = 1500;
    struct Case {
        const char* name;
        int trickleMs;
        size_t holdAfter;
    };
    const Case cases[] = {
        {"trickle", 200, std::string::npos},
        {"held open", 0, 15},
    };
    PickUpdateCheckFromTheMenu();
    for (const Case& c : cases) {
        provider::WebSite::Page page{200, "version=1.0.0.8" + std::string(4000, ' '), "", "text/plain"};
        page.trickleMs = c.trickleMs;
        page.holdAfter = c.holdAfter;
        HttpUpdateServer server(page, kClock);
        ASSERT_TRUE(server.Started()) << c.name;
        TipsWatch tips;
        CountingDialog dlg;
        size_t requestsAfterCut = 0;
        const INT_PTR result = test_modal::RunModal<CFerrantDlg>(
            dlg,
            [&](CFerrantDlg& d) {
                EXPECT_TRUE(PumpUntil([&] { return server.Requests() == 1; }, 10000)) << c.name;
                ClickMenuCheck(d);  // while the start-up check hangs: this one answers
                EXPECT_TRUE(PumpUntil([&] { return server.Requests() == 2; }, 10000)) << c.name;
                // The cut check tells what a check without an answer tells.
                EXPECT_TRUE(PumpUntil([&] { return tips.seen > 0; }, 20000)) << c.name;
                Pump(300);
                requestsAfterCut = server.Requests();
                ClickMenuCheck(d);
                EXPECT_TRUE(PumpUntil([&] { return server.Requests() == 3; }, 10000)) << c.name;
                EXPECT_TRUE(PumpUntil([&] { return tips.seen > 1; }, 20000)) << c.name;
                Pump(300);
                d.PostMessage(WM_COMMAND, CFerrantDlg::ID_EXIT);
            },
            kSafetyMs);
        EXPECT_EQ(result, IDCANCEL) << c.name;
        EXPECT_EQ(requestsAfterCut, 2u) << c.name;
        EXPECT_EQ(server.Requests(), 3u) << c.name;
        ASSERT_EQ(tips.seen, 2) << c.name;
        EXPECT_EQ(W(tips.texts[0]), kNewest) << c.name;
        EXPECT_EQ(W(tips.texts[1]), kNewest) << c.name;
        EXPECT_FALSE(TakeQuit()) << c.name;
    }
}

// Closing the main window with its caption button while a check is still being answered, on the
// usual clock: the window goes at once and the check stops with it, so nothing is left for the
// program's end to wait for.
TEST_F(UpdateOfferTest, ClosingTheWindowStopsAHangingCheck) {
    provider::WebSite::Page page{200, "version=1.0.0.8" + std::string(4000, ' '), "", "text/plain"};
    page.trickleMs = 200;
    HttpUpdateServer server(page, UpdateReplyClock());
    ASSERT_TRUE(server.Started());
    CFerrantDlg dlg;
    DWORD closedAt = 0;
    const INT_PTR result = test_modal::RunModal<CFerrantDlg>(
        dlg,
        [&](CFerrantDlg& d) {
            EXPECT_TRUE(PumpUntil([&] { return server.Requests() == 1; }, 10000));
            Pump(500);
            closedAt = GetTickCount();
            d.SendMessage(WM_NCLBUTTONUP, HTCLOSE, 0);
        },
        kSafetyMs);
    const DWORD closing = GetTickCount() - closedAt;
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_LT(closing, 1000u);
    // What the program's end waits for: the check's thread, ended by the stop.
    EXPECT_TRUE(letgo::WaitAll(1500));
    EXPECT_EQ(server.Requests(), 1u);
    EXPECT_FALSE(TakeQuit());
}

}  // namespace
