#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/storage/CSqlite.h"
#include "client/storage/UserStore.h"
#include "client/transfer/CUploading.h"
#include "client/windows/CFerrantDlg.h"
#include "client/windows/LetGoThreads.h"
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

const uint64_t kUserId = 701;
const uint64_t kOtherId = 702;
const wchar_t kMail[] = L"stale@example.com";
const wchar_t kOtherMail[] = L"other@example.com";
const UINT kSafetyMs = 90000;

upload_test::Addresses g_addresses("127.0.212.");

// The ids of the deletes (253) the server took, from request `from` on.
std::vector<uint64_t> Deletes(const provider::ProviderState& server, size_t from = 0) {
    std::vector<uint64_t> ids;
    const std::vector<provider::ReceivedRequest> requests = server.Requests();
    for (size_t i = from; i < requests.size(); ++i) {
        if (requests[i].code != protocol::MSG_CODE_REQ_DELETE_FILE) continue;
        protocol::UserFileRequest q = {};
        std::memcpy(&q, requests[i].bytes.data(), std::min(requests[i].bytes.size(), sizeof q));
        ids.push_back(q.fileId);
    }
    return ids;
}

// Where the first request of `code` stands from request `from` on; the count when none came.
size_t FirstOf(const provider::ProviderState& server, uint32_t code, size_t from) {
    const std::vector<provider::ReceivedRequest> requests = server.Requests();
    for (size_t i = from; i < requests.size(); ++i)
        if (requests[i].code == code) return i;
    return requests.size();
}

bool ServerHolds(const provider::ProviderState& server, uint64_t fileId) {
    for (const provider::StoredFile& f : server.Files())
        if (f.fileId == fileId) return true;
    return false;
}

class StaleUploadTest : public testing::Test {
protected:
    void SetUp() override {
        main_dialog_test::PrepareDatabase(m_data);
        ASSERT_TRUE(main_dialog_test::ServeUpdates(m_site, "127.0.213.1", "version=1.0.0.7"));
        g_Settings.m_nMaxSendFileThread = 3;
        main_dialog_test::TakeQuit();
    }
    void TearDown() override {
        CUpload::Chooser() = nullptr;
        SetUpdateHost(CString());
        m_site.Stop();
        if (m_provider) m_provider->Stop();
        g_Database.Close();
        main_dialog_test::TakeQuit();
    }

    // A control and upload server of its own, with both accounts.
    void StartProvider() {
        if (m_provider) m_provider->Stop();
        const std::string address = g_addresses.Next();
        m_provider.reset(new provider::Provider);
        main_dialog_test::AddAccount(*m_provider, kUserId, "stale@example.com");
        main_dialog_test::AddAccount(*m_provider, kOtherId, "other@example.com");
        main_dialog_test::AddUploadServer(*m_provider, address);
        ASSERT_TRUE(m_provider->Start(address));
        main_dialog_test::UseControlServer(address);
    }

    // One start of the program for `userId`: the page has loaded what the server holds, then
    // `act` runs, then the user exits.
    void Session(uint64_t userId, const wchar_t* mail, const std::function<void(CFerrantDlg&)>& act) {
        main_dialog_test::LogIn(userId, mail);
        CFerrantDlg dlg;
        test_modal::RunModal<CFerrantDlg>(
            dlg,
            [&](CFerrantDlg& d) {
                EXPECT_TRUE(PumpUntil([&] { return !d.m_upload.Loading(); }, 20000));
                if (act) act(d);
                d.PostMessage(WM_COMMAND, CFerrantDlg::ID_EXIT);
            },
            kSafetyMs);
        main_dialog_test::TakeQuit();
    }

    // 浏览 picks `path`: the page's new row.
    static CUploading* Browse(CFerrantDlg& d, const CString& path) {
        CUpload::Chooser() = [path](std::vector<CString>& paths) {
            paths = {path};
            return true;
        };
        const size_t before = d.m_upload.m_arrRows.size();
        d.m_upload.SendMessage(WM_COMMAND, MAKEWPARAM(CUpload::IDC_BROWSE, BN_CLICKED),
                               reinterpret_cast<LPARAM>(d.m_upload.m_btnBrowse.m_hWnd));
        return d.m_upload.m_arrRows.size() == before + 1 ? d.m_upload.m_arrRows.back() : nullptr;
    }

    // The row of `path` uploads, the control server starts refusing every connection, and the
    // user clicks the row's cancel link: the row goes.
    void CancelWhileRefused(CFerrantDlg& d, const CString& path) {
        m_provider->State().SetThrottle(64 * 1024, true);
        CUploading* row = Browse(d, path);
        ASSERT_NE(row, nullptr);
        ASSERT_TRUE(PumpUntil([&] { return row->BytesDone() > 0; }, 20000));
        m_provider->Control().CloseListener();
        row->SendMessage(WM_COMMAND, MAKEWPARAM(CUploading::IDC_CANCEL, STN_CLICKED),
                         reinterpret_cast<LPARAM>(::GetDlgItem(*row, CUploading::IDC_CANCEL)));
        EXPECT_TRUE(PumpUntil([&] { return d.m_upload.m_arrRows.empty(); }, 20000));
    }

    std::vector<uint64_t> Kept(uint64_t userId) {
        CSqlite db;
        std::vector<uint64_t> ids;
        EXPECT_TRUE(UserStore(db, g_strDbPath).ReadStaleUploads(userId, &ids));
        return ids;
    }

    TempWorkingFolder m_working;
    TempDir m_data;
    std::unique_ptr<provider::Provider> m_provider;
    provider::WebSite m_site;
};

// An upload the server is to forget while the control server refuses every connection: the user
// cancels its row, or the program is closed on a retry whose delete of the short copy could not
// go out. Another user's login sends nothing of it; the next login of its own user deletes it
// before the page asks for anything, so the server holds no stale copy and no row comes back.
TEST_F(StaleUploadTest, RefusedDeleteGoesOutAtTheOwnersNextLogin) {
    enum class Way { CancelLink, CloseOnRetry };
    const struct {
        const char* name;
        Way way;
    } cases[] = {{"cancel link", Way::CancelLink}, {"closed on a retry", Way::CloseOnRetry}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartProvider();
        provider::Provider& provider = *m_provider;
        provider::ProviderState& server = provider.State();
        TempFile file(c.way == Way::CancelLink ? 1 << 20 : 300000, L"stale");
        Session(kUserId, kMail, [&](CFerrantDlg& d) {
            if (c.way == Way::CancelLink) return CancelWhileRefused(d, file.path);
            // Each segment 1000 bytes short of its range: the file list calls the file finished
            // while it lacks bytes, and the run ends "重传". The list that ends the run is the last
            // word the control server says.
            server.SetSegmentGaps(1000);
            provider::Fault lastWord;
            lastWord.after = 1;
            lastWord.times = 1;
            lastWord.editReply = [&provider](protocol::Bytes&) { provider.Control().CloseListener(); };
            server.SetFault(protocol::MSG_CODE_REQ_UPLOAD_INFO, lastWord);
            CUploading* row = Browse(d, file.path);
            ASSERT_NE(row, nullptr);
            ASSERT_TRUE(
                PumpUntil([&] { return row->m_lnkPauseResume.GetWindowText() == L"重传" && !row->Busy(); }, 60000));
        });
        // Whatever was asked apart from the row has given up by now.
        EXPECT_TRUE(letgo::WaitAll(20000));
        server.SetThrottle(0, true);
        server.SetSegmentGaps(0);
        server.ClearFaults();
        ASSERT_EQ(server.Files().size(), 1u);
        const uint64_t stale = server.Files()[0].fileId;
        EXPECT_TRUE(Deletes(server).empty());
        EXPECT_EQ(Kept(kUserId), std::vector<uint64_t>{stale});
        ASSERT_TRUE(provider.Control().Reopen());

        // Another user's login sends nothing of it.
        size_t from = server.Requests().size();
        Session(kOtherId, kOtherMail, nullptr);
        EXPECT_TRUE(Deletes(server, from).empty());
        EXPECT_TRUE(ServerHolds(server, stale));
        EXPECT_EQ(Kept(kUserId), std::vector<uint64_t>{stale});

        // Its owner's next login: the delete first, then the page's list and a new upload.
        from = server.Requests().size();
        TempFile next(4000, L"next");
        Session(kUserId, kMail, [&](CFerrantDlg& d) {
            EXPECT_TRUE(d.m_upload.m_arrRows.empty());
            CUploading* row = Browse(d, next.path);
            ASSERT_NE(row, nullptr);
            EXPECT_TRUE(PumpUntil([&] { return row->m_lnkPauseResume.GetWindowText() == L"完成"; }, 30000));
        });
        EXPECT_EQ(Deletes(server, from), std::vector<uint64_t>{stale});
        const size_t deleted = FirstOf(server, protocol::MSG_CODE_REQ_DELETE_FILE, from);
        EXPECT_LT(deleted, FirstOf(server, protocol::MSG_CODE_REQ_FILE_LIST, from));
        EXPECT_LT(deleted, FirstOf(server, protocol::MSG_CODE_REQ_UPLOAD_FILE, from));
        EXPECT_FALSE(ServerHolds(server, stale));
        EXPECT_EQ(server.Files().size(), 1u);
        EXPECT_TRUE(Kept(kUserId).empty());
    }
}

// The cancel's delete is asked again as patiently as a retry's, after the row has gone: a
// control server back within moments takes it, and nothing is left for the next login.
TEST_F(StaleUploadTest, CancelledDeleteIsAskedAgainAfterTheRowWent) {
    StartProvider();
    provider::ProviderState& server = m_provider->State();
    TempFile file(1 << 20, L"stale");
    Session(kUserId, kMail, [&](CFerrantDlg& d) {
        CancelWhileRefused(d, file.path);
        EXPECT_TRUE(Deletes(server).empty());
        ASSERT_TRUE(m_provider->Control().Reopen());
    });
    EXPECT_TRUE(letgo::WaitAll(20000));
    EXPECT_TRUE(server.Files().empty());
    EXPECT_EQ(Deletes(server).size(), 1u);
    EXPECT_TRUE(Kept(kUserId).empty());
}

}  // namespace
