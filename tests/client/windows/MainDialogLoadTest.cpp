// The main dialog's start while the control server is slow: the window shows before the lists
// are in, and both lists come whole.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "client/app/CAppSettings.h"
#include "client/session/CLoginSession.h"
#include "client/storage/CSqlite.h"
#include "client/windows/CFerrantDlg.h"
#include "client/windows/CTrayIcon.h"
#include "client/windows/LoginStore.h"
#include "client/windows/UpdateCheck.h"
#include "provider/Provider.h"
#include "provider/WebSite.h"
#include "tests/support/Capture.h"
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
        g_strDbPath = m_data.File(L"Quillex.db");
        PrepareLocalDatabase(g_Database, g_strDbPath, L"upload.example.test", L"127.0.0.1", L"2020-01-01 00:00:00");
        const std::string address = g_addresses.Next();
        m_provider.reset(new provider::Provider);
        provider::UserAccount user;
        user.mail = "load@example.com";
        user.userId = kUserId;
        user.totalSpace = 1000000000000ull;
        m_provider->State().AddUser(user);
        protocol::ServerInfo server;
        server.serverId = 7;
        server.host = address;
        server.port = protocol::kDataPort;
        m_provider->State().AddServer(server);
        g_Settings.m_strServerAddr = upload_test::Wide(address);
        g_Settings.SetServerPort(protocol::kControlPort);
        g_Settings.m_nSecondPort = protocol::kDataPort;
        m_address = address;

        ASSERT_TRUE(m_site.Start("127.0.140.1", 0));
        m_site.SetVersionBody("version=1.0.0.7");
        CString host;
        host.Format(L"127.0.140.1:%u", m_site.Port());
        SetUpdateHost(host);
        m_savedShell = CTrayIcon::Shell();
        CTrayIcon::Shell() = [](DWORD, NOTIFYICONDATAW*) { return TRUE; };

        g_LoginSession = CLoginSession();
        g_LoginSession.m_bLoggedIn = true;
        g_LoginSession.m_nUserId = kUserId;
        g_LoginSession.m_strMail = L"load@example.com";
        g_strUserName = L"load@example.com";
    }
    void TearDown() override {
        g_TrayIcon.ShowIcon(false);
        CTrayIcon::Shell() = m_savedShell;
        SetUpdateHost(CString());
        m_site.Stop();
        m_provider->Stop();
        g_Database.Close();
        MSG msg;
        while (PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
        }
    }

    void Store(size_t unfinished, size_t finished) {
        for (size_t i = 0; i < unfinished + finished; ++i) {
            provider::StoredFile f;
            f.userId = kUserId;
            f.serverId = 7;
            f.name = "file" + std::to_string(i) + ".bin";
            f.path = "C:\\up\\" + f.name;
            f.size = 4000;
            f.forceFinished = i >= unfinished;
            if (!f.forceFinished) f.segments.push_back({0, 0, 4000, 1000});
            m_provider->State().AddFile(f);
        }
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
            TabNotifyRecord record{};
            record.hdr.hwndFrom = d.m_tabs.m_hWnd;
            record.hdr.idFrom = CFerrantDlg::IDC_TABS;
            record.hdr.code = TABN_SELCHANGE;
            record.nItem = 1;
            d.SendMessage(WM_NOTIFY, CFerrantDlg::IDC_TABS, reinterpret_cast<LPARAM>(&record));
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

}  // namespace
