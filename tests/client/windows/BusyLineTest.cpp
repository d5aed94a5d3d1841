// A control server that streams its replies steadily in small pieces a few ms apart, as a real
// link delivers a long reply: the time-out rule holds whatever the piece size, and a tab switch or
// the window's close does not wait for the reply's end.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "client/app/CAppSettings.h"
#include "client/session/CLoginSession.h"
#include "client/storage/CSqlite.h"
#include "client/transfer/FileListing.h"
#include "client/windows/CFerrantDlg.h"
#include "client/windows/CTrayIcon.h"
#include "client/windows/UpdateCheck.h"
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

const uint64_t kUserId = 149;
upload_test::Addresses g_addresses("127.0.149.");
// Finished files enough for a list of about 1.2 MB.
const size_t kListed = 1400;

class BusyLineTest : public testing::Test {
protected:
    void SetUp() override {
        main_dialog_test::PrepareDatabase(m_data);
        const std::string address = g_addresses.Next();
        m_provider.reset(new provider::Provider);
        main_dialog_test::AddAccount(*m_provider, kUserId, "busy@example.com");
        main_dialog_test::AddUploadServer(*m_provider, address);
        main_dialog_test::AddFiles(*m_provider, kUserId, 0, kListed);
        main_dialog_test::UseControlServer(address);
        ASSERT_TRUE(m_provider->Start(address));
        ASSERT_TRUE(main_dialog_test::ServeUpdates(m_site, "127.0.150.1", "version=1.0.0.7"));
        m_savedShell = CTrayIcon::Shell();
        CTrayIcon::Shell() = [](DWORD, NOTIFYICONDATAW*) { return TRUE; };
        main_dialog_test::LogIn(kUserId, L"busy@example.com");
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

    size_t ListQuestions() const {
        size_t n = 0;
        for (const provider::ReceivedRequest& r : m_provider->State().Requests())
            if (r.code == protocol::MSG_CODE_REQ_FILE_LIST) ++n;
        return n;
    }

    TempWorkingFolder m_working;
    TempDir m_data;
    std::unique_ptr<provider::Provider> m_provider;
    provider::WebSite m_site;

private:
    CTrayIcon::ShellNotify m_savedShell;
};

// A reply is cut when no byte came for the 5 s time-out, or once it took longer than 5 s plus 1 s
// for every 2 KB received: at r bytes a second that is 5 / (1 - r / 2048) s, for any piece size.
TEST_F(BusyLineTest, TheTimeOutRuleHoldsForEveryPieceSizeAndGap) {
    struct Case {
        uint64_t rate;
        size_t piece;
        bool whole;
    };
    const Case cases[] = {
        {2, 1, false}, {100, 1, false}, {100, 10, false}, {1024, 1, false}, {1024, 10, false}, {200 * 1024, 1024, true},
    };
    for (const Case& c : cases) {
        const std::string name = std::to_string(c.rate) + " B/s in " + std::to_string(c.piece) + "-byte pieces";
        m_provider->Control().SetReplyRate(c.rate, c.piece);
        const ULONGLONG t0 = GetTickCount64();
        const filelisting::Listing listing = filelisting::ListFiles(kUserId, filelisting::Kind::Finished);
        const double took = static_cast<double>(GetTickCount64() - t0) / 1000;
        EXPECT_EQ(c.whole, listing.listed) << name;
        if (c.whole) {
            EXPECT_EQ(listing.files.size(), kListed) << name;
            continue;
        }
        const double rule = 5.0 / (1.0 - static_cast<double>(c.rate) / 2048);
        EXPECT_GE(took, std::max(4.8, rule * 0.85)) << name;
        EXPECT_LT(took, rule + 1.0) << name;
    }
}

// The lists stream for a minute, each moment well above a trickle; a tab switch and the close
// each end the listings under way within 1 s.
TEST_F(BusyLineTest, ATabSwitchAndTheCloseEndTheListingsAtOnce) {
    m_provider->Control().SetReplyRate(20 * 1024, 100);
    for (bool close : {false, true}) {
        const char* name = close ? "closing" : "switching back to the uploaded files";
        CFerrantDlg dlg;
        DWORD tookMs = 0, closedAt = 0;
        const size_t before = ListQuestions();
        const INT_PTR result = test_modal::RunModal<CFerrantDlg>(
            dlg,
            [&](CFerrantDlg& d) {
                main_dialog_test::SelectTab(d, 1);
                // Both the page's and the tab's lists are under way.
                EXPECT_TRUE(PumpUntil([&] { return ListQuestions() >= before + 2; }, 10000)) << name;
                test_capture::Pump(500);
                if (close) {
                    closedAt = GetTickCount();
                    d.PostMessage(WM_CLOSE);
                    return;
                }
                main_dialog_test::SelectTab(d, 0);
                const DWORD start = GetTickCount();
                main_dialog_test::SelectTab(d, 1);  // stops the listing the tab's first showing began
                tookMs = GetTickCount() - start;
                d.EndDialog(IDCANCEL);
            },
            90000);
        if (close) tookMs = GetTickCount() - closedAt;
        EXPECT_EQ(result, IDCANCEL) << name;
        EXPECT_LT(tookMs, 1000u) << name;
        main_dialog_test::TakeQuit();
    }
}

}  // namespace
