// A control server that streams its replies steadily in small pieces a few ms apart, as a real
// link delivers a long reply: the time-out rule holds whatever the piece size, and a tab switch or
// the window's close does not wait for the reply's end.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "client/app/CAppSettings.h"
#include "client/session/CLoginSession.h"
#include "client/storage/CSqlite.h"
#include "client/transfer/CUploading.h"
#include "client/transfer/FileListing.h"
#include "client/windows/CFerrantDlg.h"
#include "client/windows/CTrayIcon.h"
#include "client/windows/UpdateCheck.h"
#include "client/windows/WindowMessages.h"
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

    provider::ControlServer& Control() { return m_provider->Control(); }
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
// The stand-in may fall behind its rate on a busy machine (never ahead of it): the cut is checked
// against the bytes it had sent a little before, which had come by the cut.
TEST_F(BusyLineTest, TheTimeOutRuleHoldsForEveryPieceSizeAndGap) {
    struct Case {
        uint64_t rate;
        size_t piece;
        bool whole;
    };
    const Case cases[] = {
        {2, 1, false},    {100, 1, false},   {100, 10, false},         {512, 1, false},
        {1024, 1, false}, {1024, 10, false}, {200 * 1024, 1024, true},
    };
    for (const Case& c : cases) {
        const std::string name = std::to_string(c.rate) + " B/s in " + std::to_string(c.piece) + "-byte pieces";
        provider::ControlServer& control = m_provider->Control();
        control.SetReplyRate(c.rate, c.piece);
        // (tick, bytes the stand-in had sent of this reply), every few ms while the list is read.
        std::vector<std::pair<ULONGLONG, uint64_t>> sent;
        std::mutex sentLock;
        std::atomic<bool> reading{true};
        const uint64_t sentBefore = control.ReplyBytesSent();
        std::thread sampler([&] {
            while (reading) {
                const ULONGLONG at = GetTickCount64();
                const uint64_t bytes = control.ReplyBytesSent() - sentBefore;
                {
                    std::lock_guard<std::mutex> hold(sentLock);
                    sent.emplace_back(at, bytes);
                }
                Sleep(5);
            }
        });
        const ULONGLONG t0 = GetTickCount64();
        const filelisting::Listing listing = filelisting::ListFiles(kUserId, filelisting::Kind::Finished);
        const ULONGLONG cutAt = GetTickCount64();
        reading = false;
        sampler.join();
        const double took = static_cast<double>(cutAt - t0) / 1000;
        // The stand-in sees the connection go as the client gives up.
        EXPECT_TRUE(PumpUntil([&] { return m_provider->Control().RepliesUnderWay() == 0; }, 1000)) << name;
        EXPECT_EQ(c.whole, listing.listed) << name;
        if (c.whole) {
            EXPECT_EQ(listing.files.size(), kListed) << name;
            continue;
        }
        uint64_t sentEarlier = 0;  // sent at least a quarter of a second before the cut
        for (const auto& sample : sent)
            if (sample.first + 250 <= cutAt) sentEarlier = sample.second;
        const double byRule = 5.0 + static_cast<double>(sentEarlier) / 2048;
        EXPECT_GE(took, byRule - 0.05) << name << ": " << sentEarlier << " bytes sent";
        // At the full rate (the stand-in never runs ahead of it), the latest the rule allows.
        const double rule = 5.0 / (1.0 - static_cast<double>(c.rate) / 2048);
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
                EXPECT_GE(Control().RepliesUnderWay(), 2u) << name;
                const size_t abandoned = Control().RepliesAbandoned();
                if (close) {
                    closedAt = GetTickCount();
                    d.PostMessage(WM_CLOSE);
                    return;
                }
                main_dialog_test::SelectTab(d, 0);
                const DWORD start = GetTickCount();
                main_dialog_test::SelectTab(d, 1);  // stops the listing the tab's first showing began
                // The stand-in sees that list's connection closed, not only the tab showing again.
                EXPECT_TRUE(PumpUntil([&] { return Control().RepliesAbandoned() > abandoned; }, 5000)) << name;
                tookMs = GetTickCount() - start;
                d.EndDialog(IDCANCEL);
            },
            90000);
        if (close) {
            EXPECT_TRUE(PumpUntil([&] { return Control().RepliesUnderWay() == 0; }, 5000)) << name;
            tookMs = GetTickCount() - closedAt;
        }
        EXPECT_EQ(result, IDCANCEL) << name;
        EXPECT_LT(tookMs, 1000u) << name;
        main_dialog_test::TakeQuit();
        // Whatever an old run left streaming is gone before the next case counts.
        ASSERT_TRUE(PumpUntil([&] { return Control().RepliesUnderWay() == 0; }, 20000)) << name;
    }
}

// The page as a row sees it: notes when the row reported its cancel.
class RowPage : public CWnd {
public:
    DWORD cancelledAt = 0;

protected:
    LRESULT OnCancelled(WPARAM, LPARAM) {
        cancelledAt = GetTickCount();
        return 0;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(RowPage, CWnd)
    ON_MESSAGE(WM_UPLOAD_CANCELLED, &RowPage::OnCancelled)
END_MESSAGE_MAP()

// A row's pause and cancel links end its run within 1 s while the server list it asked for
// streams in small pieces: a full list at 2.5 KB/s (above any trickle) takes some 18 s.
TEST(BusyRowTest, PauseAndCancelLinksEndARunWaitingOnAStreamingReply) {
    RowPage page;
    ASSERT_TRUE(test_capture::CreatePlainWindow(page, L"FerrantBusyRowPage", CRect(0, 0, 640, 160)));
    g_Settings.m_nMaxSendFileThread = 5;
    g_Settings.SetServerPort(protocol::kControlPort);
    for (bool cancel : {false, true}) {
        const char* name = cancel ? "cancel" : "pause";
        const std::string address = g_addresses.Next();
        std::unique_ptr<provider::Provider> p = upload_test::NewProvider(address, "row@example.com", kUserId, 1);
        for (uint32_t id = 2; id <= 1000; ++id) {
            protocol::ServerInfo server;
            server.serverId = id;
            server.host = "127.0.151." + std::to_string(id % 250 + 1);
            server.port = protocol::kDataPort;
            p->State().AddServer(server);
        }
        p->Control().SetReplyRate(2560, 10);
        ASSERT_TRUE(p->Start(address));
        g_Settings.m_strServerAddr = upload_test::Wide(address);
        g_LoginSession.m_nUserId = kUserId;

        TempFile file(100000);
        std::unique_ptr<CUploading> row(
            new CUploading(file.path, file.path, 0, upload_test::Wide(address), protocol::kControlPort));
        ASSERT_TRUE(row->Create(CUploading::IDD, &page));
        row->SetParentPage(page.m_hWnd);
        row->SetUserId(kUserId);
        row->ShowWindow(SW_SHOW);
        page.cancelledAt = 0;
        row->PostMessage(WM_START_UPLOAD, reinterpret_cast<WPARAM>(new CString(file.path)));
        ASSERT_TRUE(PumpUntil([&] { return p->Control().RepliesUnderWay() == 1; }, 10000)) << name;
        test_capture::Pump(1000);
        ASSERT_EQ(p->Control().RepliesUnderWay(), 1u) << name;

        const int link = cancel ? CUploading::IDC_CANCEL : CUploading::IDC_PAUSE_RESUME;
        const DWORD clicked = GetTickCount();
        row->SendMessage(WM_COMMAND, MAKEWPARAM(link, STN_CLICKED), reinterpret_cast<LPARAM>(::GetDlgItem(*row, link)));
        const auto ended = [&] {
            if (cancel) return page.cancelledAt != 0;
            return row->m_lnkPauseResume.GetWindowText() == L"续传" && !row->Busy();
        };
        EXPECT_TRUE(PumpUntil(ended, 10000)) << name;
        const DWORD shownAt = cancel ? page.cancelledAt : GetTickCount();
        EXPECT_LT(shownAt - clicked, 1000u) << name;
        // The run really ended: the stand-in sees the list's connection closed.
        EXPECT_TRUE(PumpUntil([&] { return p->Control().RepliesUnderWay() == 0; }, 20000)) << name;
        EXPECT_LT(GetTickCount() - clicked, 1000u) << name;
        if (!cancel) {
            EXPECT_EQ(row->State(), CUploading::STATE_RESUMABLE) << name;
        }
        row.reset();
        p->Stop();
    }
    page.DestroyWindow();
}

}  // namespace
