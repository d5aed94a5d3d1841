// The main dialog's start while the control server is slow: the window shows before the lists
// are in, and both lists come whole.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/app/CAppSettings.h"
#include "client/app/CFerrantApp.h"
#include "client/session/CLoginSession.h"
#include "client/storage/CSqlite.h"
#include "client/windows/CFerrantDlg.h"
#include "client/windows/CTrayIcon.h"
#include "client/windows/LoginStore.h"
#include "client/windows/UpdateCheck.h"
#include "framework/CAsyncSocket.h"
#include "provider/Provider.h"
#include "provider/WebSite.h"
#include "tests/support/Capture.h"
#include "tests/support/MainDialogSupport.h"
#include "tests/support/ModalRun.h"
#include "tests/support/TempDir.h"
#include "tests/support/UploadTestSupport.h"

namespace {

testing::Environment* const g_environment =
    testing::AddGlobalTestEnvironment(new upload_test::WindowNetworkEnvironment);

using test_capture::PumpUntil;

const uint64_t kUserId = 139;
upload_test::Addresses g_addresses("127.0.139.");

class MainDialogLoadTest : public testing::Test {
protected:
    void SetUp() override {
        main_dialog_test::PrepareDatabase(m_data);
        const std::string address = g_addresses.Next();
        m_provider.reset(new provider::Provider);
        main_dialog_test::AddAccount(*m_provider, kUserId, "load@example.com");
        main_dialog_test::AddUploadServer(*m_provider, address);
        main_dialog_test::UseControlServer(address);
        m_address = address;

        ASSERT_TRUE(main_dialog_test::ServeUpdates(m_site, "127.0.140.1", "version=1.0.0.7"));
        m_savedShell = CTrayIcon::Shell();
        CTrayIcon::Shell() = [](DWORD, NOTIFYICONDATAW*) { return TRUE; };

        main_dialog_test::LogIn(kUserId, L"load@example.com");
    }
    void TearDown() override {
        g_TrayIcon.ShowIcon(false);
        CTrayIcon::Shell() = m_savedShell;
        SetUpdateHost(CString());
        m_site.Stop();
        m_provider->Stop();
        g_Database.Close();
        main_dialog_test::TakeQuit();
    }

    void Store(size_t unfinished, size_t finished) {
        main_dialog_test::AddFiles(*m_provider, kUserId, unfinished, finished);
    }

    TempWorkingFolder m_working;
    TempDir m_data;
    std::unique_ptr<provider::Provider> m_provider;
    provider::WebSite m_site;
    std::string m_address;

private:
    CTrayIcon::ShellNotify m_savedShell;
};

TEST_F(MainDialogLoadTest, TheWindowShowsWhileTheServerHoldsTheListAndBothListsComeWhole) {
    Store(30, 60);
    ASSERT_TRUE(m_provider->Start(m_address));
    CFerrantDlg dlg;
    // The first list question is answered once the main window shows, or after 3 s (well within
    // the exchange's time-out) when it does not.
    std::atomic<bool> shownWhileAsked{false};
    provider::Fault gate;
    gate.times = 1;
    gate.editReply = [&](protocol::Bytes&) {
        for (int i = 0; i < 300 && !shownWhileAsked; ++i) {
            HWND h = dlg.m_hWnd;
            if (h && ::IsWindowVisible(h)) shownWhileAsked = true;
            if (!shownWhileAsked) ::Sleep(10);
        }
    };
    m_provider->State().SetFault(protocol::MSG_CODE_REQ_FILE_LIST, gate);
    // Every other question at 50 ms: both lists take longer than one time-out.
    provider::Fault slow;
    slow.delayMs = 50;
    m_provider->State().SetFault(protocol::MSG_CODE_REQ_FILE_SERVER, slow);
    m_provider->State().SetFault(protocol::MSG_CODE_REQ_UPLOAD_INFO, slow);
    size_t unfinishedRows = 0, finishedRows = 0;
    bool deleteWhileLoading = true, deleteOnceLoaded = false;
    test_modal::RunModal<CFerrantDlg>(
        dlg,
        [&](CFerrantDlg& d) {
            PumpUntil([&] { return !d.m_upload.Loading() && d.m_upload.m_arrRows.size() == 30; }, 30000);
            unfinishedRows = d.m_upload.m_arrRows.size();
            main_dialog_test::SelectTab(d, 1);
            // 删除 waits for the whole list (60 answers at 50 ms each are still to come).
            deleteWhileLoading = ::IsWindowEnabled(d.m_tabUploaded.m_btnDelete.m_hWnd) != FALSE;
            PumpUntil(
                [&] {
                    return d.m_tabUploaded.IsWindow() && !d.m_tabUploaded.Loading() &&
                           d.m_tabUploaded.m_arrRows.size() == 60;
                },
                30000);
            finishedRows = d.m_tabUploaded.m_arrRows.size();
            deleteOnceLoaded = ::IsWindowEnabled(d.m_tabUploaded.m_btnDelete.m_hWnd) != FALSE;
            d.EndDialog(IDCANCEL);
        },
        90000);
    EXPECT_TRUE(shownWhileAsked);
    EXPECT_EQ(unfinishedRows, 30u);
    EXPECT_EQ(finishedRows, 60u);
    EXPECT_FALSE(deleteWhileLoading);
    EXPECT_TRUE(deleteOnceLoaded);
}

// The window shows at once and answers while the control server holds the quota question; the
// quota line shows the figures when they come, or its text for no answer when none comes.
TEST_F(MainDialogLoadTest, TheWindowShowsAtOnceWhileTheQuotaQuestionWaits) {
    struct Case {
        const char* name;
        provider::Fault fault;
        const wchar_t* line;
    };
    provider::Fault silent;
    silent.stall = true;
    provider::Fault late;
    late.delayMs = 3000;
    const Case cases[] = {
        {"a server that accepts and stays silent", silent, L"● 空间信息: 0B(已使用0B)"},
        {"a server that answers after 3 s", late, L"● 空间信息: 1000.0GB(已使用0B,0%)"},
    };
    ASSERT_TRUE(m_provider->Start(m_address));
    for (const Case& c : cases) {
        m_provider->State().SetFault(protocol::MSG_CODE_REQ_USER_SPACE, c.fault);
        m_provider->State().SetFault(protocol::MSG_CODE_REQ_FILE_LIST, c.fault);
        CFerrantDlg dlg;
        // Watched from another thread: the window thread may be the one that waits.
        std::atomic<bool> watching{true};
        std::atomic<DWORD> shownAfterMs{0};
        std::atomic<bool> answered{false};
        const DWORD start = GetTickCount();
        std::thread watcher([&] {
            while (watching && !shownAfterMs) {
                HWND h = dlg.m_hWnd;
                if (h && IsWindowVisible(h)) {
                    shownAfterMs = std::max<DWORD>(GetTickCount() - start, 1);
                    DWORD_PTR r = 0;
                    answered = SendMessageTimeoutW(h, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 1000, &r) != 0;
                    break;
                }
                Sleep(10);
            }
        });
        std::wstring lineBefore, lineAfter;
        test_modal::RunModal<CFerrantDlg>(
            dlg,
            [&](CFerrantDlg& d) {
                const auto line = [&] { return main_dialog_test::W(d.m_upload.m_stcQuota.GetWindowText()); };
                lineBefore = line();
                // Every line of figures, or of none, holds a bracket; the template's line does not.
                PumpUntil([&] { return line().find(L"(") != std::wstring::npos; }, 20000);
                lineAfter = line();
                d.EndDialog(IDCANCEL);
            },
            40000);
        watching = false;
        watcher.join();
        // Held up by the question, the window showed after the exchange's time-out, twice 5 s.
        EXPECT_GT(shownAfterMs.load(), 0u) << c.name;
        EXPECT_LT(shownAfterMs.load(), 3000u) << c.name;
        EXPECT_TRUE(answered) << c.name;
        EXPECT_EQ(lineBefore.find(L"("), std::wstring::npos) << c.name;
        EXPECT_EQ(lineAfter, c.line) << c.name;
        main_dialog_test::TakeQuit();
    }
}

// A host-name lookup of the control server that hangs until the test lets it go (or 20 s pass).
struct HangingLookup {
    static inline HANDLE s_release = nullptr;
    static inline std::atomic<int> s_calls{0};
    static inline std::atomic<int> s_inside{0};
    static bool Look(const char*, IN_ADDR&) {
        ++s_calls;
        ++s_inside;
        WaitForSingleObject(s_release, 20000);
        --s_inside;
        return false;
    }
    HangingLookup() {
        s_release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        CAsyncSocket::SetLookup(&Look);
    }
    // Lets every lookup go and waits (bounded) until no thread is inside any more.
    ~HangingLookup() {
        SetEvent(s_release);
        for (int i = 0; i < 500 && s_inside > 0; ++i) Sleep(10);
        CAsyncSocket::SetLookup(nullptr);
        CloseHandle(s_release);
        s_release = nullptr;
    }
};

// A listing stopped by a tab switch or by closing is not waited for: both return at once while
// its lookup of the control server's name hangs.
TEST_F(MainDialogLoadTest, SwitchingAndClosingReturnAtOnceWhileALookupHangs) {
    struct Case {
        const char* name;
        bool close;
    };
    const Case cases[] = {{"switching back to the uploaded files", false}, {"closing", true}};
    for (const Case& c : cases) {
        HangingLookup lookup;
        g_Settings.m_strServerAddr = L"control.ferrant.test";
        CFerrantDlg dlg;
        DWORD tookMs = 0, closedAt = 0;
        const INT_PTR result = test_modal::RunModal<CFerrantDlg>(
            dlg,
            [&](CFerrantDlg& d) {
                // The upload page's listing and the quota questions hang in the lookup.
                EXPECT_TRUE(PumpUntil([&] { return HangingLookup::s_inside >= 3; }, 10000)) << c.name;
                if (c.close) {
                    closedAt = GetTickCount();
                    d.PostMessage(WM_CLOSE);
                    return;
                }
                const int before = HangingLookup::s_calls;
                main_dialog_test::SelectTab(d, 1);
                EXPECT_TRUE(PumpUntil([&] { return HangingLookup::s_calls > before; }, 10000)) << c.name;
                main_dialog_test::SelectTab(d, 0);
                const DWORD start = GetTickCount();
                main_dialog_test::SelectTab(d, 1);  // stops the listing the tab's first showing began
                tookMs = GetTickCount() - start;
                d.EndDialog(IDCANCEL);
            },
            40000);
        if (c.close) tookMs = GetTickCount() - closedAt;
        EXPECT_EQ(result, IDCANCEL) << c.name;
        // Joined, the stopped listing held the window until the lookup ended, 20 s.
        EXPECT_LT(tookMs, 500u) << c.name;
        main_dialog_test::TakeQuit();
    }
}

// Another user logged in while the quota question of the one before was out: its late answer is
// not shown as the new user's; the line shows the new user's figures, asked for them.
TEST_F(MainDialogLoadTest, ALateQuotaAnswerForTheUserBeforeIsNotShownAsTheNewUsers) {
    const uint64_t kOtherId = kUserId + 1;
    provider::UserAccount other;
    other.mail = "other@example.com";
    other.userId = kOtherId;
    other.usedSpace = 500000000;
    other.totalSpace = 2000000000;
    m_provider->State().AddUser(other);
    provider::Fault late;
    late.delayMs = 1500;
    late.times = 2;  // both questions the window asks at its start
    m_provider->State().SetFault(protocol::MSG_CODE_REQ_USER_SPACE, late);
    ASSERT_TRUE(m_provider->Start(m_address));
    const std::wstring oldLine = L"● 空间信息: 1000.0GB(已使用0B,0%)",
                       newLine = L"● 空间信息: 2.0GB(已使用500.0MB,25%)";
    CFerrantDlg dlg;
    std::wstring shown;
    bool oldShown = false;
    test_modal::RunModal<CFerrantDlg>(
        dlg,
        [&](CFerrantDlg& d) {
            const auto line = [&] { return main_dialog_test::W(d.m_upload.m_stcQuota.GetWindowText()); };
            EXPECT_TRUE(m_provider->State().WaitForRequests(protocol::MSG_CODE_REQ_USER_SPACE, 1, 10000));
            main_dialog_test::LogIn(kOtherId, L"other@example.com");
            PumpUntil(
                [&] {
                    oldShown = oldShown || line() == oldLine;
                    return line() == newLine;
                },
                10000);
            PumpUntil([&] { return (oldShown = oldShown || line() == oldLine); }, 2000);  // nothing late follows
            shown = line();
            d.EndDialog(IDCANCEL);
        },
        40000);
    EXPECT_EQ(shown, newLine);
    EXPECT_FALSE(oldShown);
    EXPECT_EQ(g_LoginSession.m_nTotalSpace, other.totalSpace);
    EXPECT_EQ(g_LoginSession.m_nUsedSpace, other.usedSpace);
    // Each question went out as the user it was asked for: the first ones as the user before.
    const auto questions = m_provider->State().RequestsOf(protocol::MSG_CODE_REQ_USER_SPACE);
    ASSERT_GE(questions.size(), 2u);
    const auto userOf = [](const provider::ReceivedRequest& r) {
        uint64_t id = 0;
        if (r.bytes.size() >= sizeof(protocol::PacketHeader) + sizeof id)
            std::memcpy(&id, r.bytes.data() + sizeof(protocol::PacketHeader), sizeof id);
        return id;
    };
    EXPECT_EQ(userOf(questions.front()), kUserId);
    EXPECT_EQ(userOf(questions.back()), kOtherId);
}

// The threads the closed window let go (its listing and quota questions held in a lookup of the
// control server's name) are waited for at the program's exit, about 1 s at most: one that ends
// within that has ended before the exit-time cleanup runs, one that hangs on does not hold the exit.
TEST_F(MainDialogLoadTest, TheExitWaitsBrieflyForTheThreadsTheWindowLetGo) {
    struct Case {
        const char* name;
        DWORD releaseAfterCloseMs;  // 0: not before the exit
    };
    const Case cases[] = {{"a lookup that answers 700 ms after the close", 700}, {"a lookup that hangs on", 0}};
    for (const Case& c : cases) {
        CFerrantApp app;
        HangingLookup lookup;
        g_Settings.m_strServerAddr = L"control.ferrant.test";
        CFerrantDlg dlg;
        DWORD closedAt = 0;
        test_modal::RunModal<CFerrantDlg>(
            dlg,
            [&](CFerrantDlg& d) {
                EXPECT_TRUE(PumpUntil([&] { return HangingLookup::s_inside >= 2; }, 10000)) << c.name;
                closedAt = GetTickCount();
                d.PostMessage(WM_CLOSE);
            },
            40000);
        std::thread release;
        if (c.releaseAfterCloseMs) {
            const DWORD wait =
                c.releaseAfterCloseMs - std::min<DWORD>(GetTickCount() - closedAt, c.releaseAfterCloseMs);
            release = std::thread([wait] {
                Sleep(wait);
                SetEvent(HangingLookup::s_release);
            });
        }
        app.ExitInstance();
        const DWORD exitedAfterMs = GetTickCount() - closedAt;
        const int stillInside = HangingLookup::s_inside;
        if (release.joinable()) release.join();
        if (c.releaseAfterCloseMs) {
            EXPECT_EQ(stillInside, 0) << c.name;
            EXPECT_GE(exitedAfterMs, c.releaseAfterCloseMs - 50) << c.name;
            EXPECT_LT(exitedAfterMs, 2500u) << c.name;
        } else {
            EXPECT_GT(stillInside, 0) << c.name;
            EXPECT_GE(exitedAfterMs, 900u) << c.name;  // waited its while
            EXPECT_LT(exitedAfterMs, 3000u) << c.name;
        }
        main_dialog_test::TakeQuit();
    }
}

// The lookup seam set and reset under threads that look a name up: each lookup reads it once, so
// none finds it gone half-way, and a reset seam fails the lookup at once without the system's
// resolver.
TEST(NameLookupSeam, ResetUnderRunningLookupsNeverThrowsAndFailsAtOnce) {
    static const unsigned long kAnswer = htonl(0x7F000063);  // 127.0.0.99
    const auto answer = [](const char*, IN_ADDR& a) {
        a.s_addr = kAnswer;
        return true;
    };
    std::atomic<bool> running{true};
    std::atomic<int> thrown{0}, wrong{0}, slow{0}, lookups{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            while (running) {
                SOCKADDR_IN a;
                const DWORD start = GetTickCount();
                try {
                    if (CAsyncSocket::Resolve(L"seam.ferrant.test", 20000, a) && a.sin_addr.s_addr != kAnswer) ++wrong;
                } catch (...) {
                    ++thrown;
                }
                if (GetTickCount() - start > 500) ++slow;
                ++lookups;
            }
        });
    }
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < 500) {
        CAsyncSocket::SetLookup(answer);
        CAsyncSocket::SetLookup(nullptr);
    }
    running = false;
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(thrown.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(slow.load(), 0);
    EXPECT_GT(lookups.load(), 0);
    SOCKADDR_IN a;
    const DWORD at = GetTickCount();
    EXPECT_FALSE(CAsyncSocket::Resolve(L"seam.ferrant.test", 20000, a));
    EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);
    EXPECT_LT(GetTickCount() - at, 200u);
}

}  // namespace
