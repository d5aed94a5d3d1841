/*
 * Drives the uploaded-files tab, CTabUploaded, against two providers. One acts as the control
 * server, which lists the user's files and says where each file server is. The other sits at that
 * file server's address and receives the deletes. The fixture keeps one plain main window for the
 * suite, starts servers for each test's files, builds a tab under the window and loads the list by
 * message, pumping until loading ends. Tests click headers, boxes and row links by sending the
 * messages a click would, then read back rows, the clipboard, the browser command and each
 * server's requests.
 */
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "client/app/CAppSettings.h"
#include "client/session/CLoginSession.h"
#include "client/windows/CInputBox.h"
#include "client/windows/CTabUploaded.h"
#include "client/windows/LetGoThreads.h"
#include "provider/Provider.h"
#include "tests/support/Capture.h"
#include "tests/support/Loopback.h"
#include "tests/support/TempDir.h"
#include "tests/support/TipsWatch.h"
#include "tests/support/UploadTestSupport.h"

namespace {

// Registered during static initialisation, so gtest sets the environment up before the first test
// here runs.
testing::Environment* const g_environment =
    testing::AddGlobalTestEnvironment(new upload_test::WindowNetworkEnvironment);

// The user every list, delete and rename here is for; deletes and renames are expected to carry
// this id.
const uint64_t kUserId = 57;
// The server id NewProvider is told sits at the file host. Stored rows use it unless they name
// another id, which must then be added to the control server with AddServer.
const uint32_t kFileServerId = 7;

// Each StartServers call draws the next control address from the first pool and the next
// file-server address from the second.
upload_test::Addresses g_controls("127.0.34.");
upload_test::Addresses g_fileServers("127.0.35.");

using test_capture::Pump;
using test_capture::PumpUntil;

// W copies a CString into a std::wstring so gtest can compare and print it. Widen turns the
// servers' UTF-8 text into the same form.
std::wstring W(const CString& s) { return std::wstring(static_cast<LPCWSTR>(s)); }
std::wstring Widen(const std::string& utf8) {
    CString out;
    Utf8ToWide(utf8.c_str(), out);
    return W(out);
}

// One file as the control server stores it: hours becomes its expiry, and finished decides whether
// it counts among the finished files the tab shows.
struct Stored {
    const char* name;  // UTF-8
    uint64_t size;
    uint16_t hours;
    bool finished;
    uint32_t serverId = kFileServerId;
};

// Sorting needs every key twice and names that differ only in case.
const Stored kFiveFiles[] = {
    {"beta.txt", 300, 10, true},  {"Alpha.doc", 100, 50, true}, {"alpha.doc", 300, 5, true},
    {"gamma.zip", 200, 50, true}, {"delta.rar", 100, 20, true},
};

// A bare window that serves as the tab's parent and main window.
class TestMain : public CWnd {};

class UploadedTabTest : public testing::Test {
protected:
    // One main window for the whole suite, made before the first test; SetUp fails every test if
    // it could not be created.
    static void SetUpTestSuite() {
        s_main = new TestMain;
        test_capture::CreatePlainWindow(*s_main, L"FerrantUploadedTestMain", CRect(0, 0, 560, 460));
    }
    static void TearDownTestSuite() {
        delete s_main;
        s_main = nullptr;
    }
    // Each test starts logged in as kUserId on the control port. Two tests change the user id
    // after the list is loaded.
    void SetUp() override {
        ASSERT_TRUE(s_main && s_main->m_hWnd);
        g_Settings.SetServerPort(protocol::kControlPort);
        g_LoginSession.m_nUserId = kUserId;
        g_LoginSession.m_bLoggedIn = true;
    }
    // The rename hook is cleared and the tab destroyed before its servers stop.
    void TearDown() override {
        CUploaded::Renamer() = nullptr;
        m_tab.reset();
        if (m_control) m_control->Stop();
        if (m_fileServer) m_fileServer->Stop();
    }

    // The control server lists the files; the files live on a server of their own.
    void StartServers(const std::vector<Stored>& files) {
        // The control provider is made knowing kFileServerId at fileHost. Each file gets link key
        // key0, key1 and so on by its place in files, which the link checks rely on.
        const std::string control = g_controls.Next(), fileHost = g_fileServers.Next();
        g_Settings.m_strServerAddr = upload_test::Wide(control);
        m_control = upload_test::NewProvider(fileHost, "tab@example.com", kUserId, kFileServerId);
        m_fileIds.clear();
        for (size_t i = 0; i < files.size(); ++i) {
            provider::StoredFile f;
            f.userId = kUserId;
            f.serverId = files[i].serverId;
            f.name = files[i].name;
            f.path = std::string("C:\\up\\") + files[i].name;
            f.linkKey = "key" + std::to_string(i);
            f.size = files[i].size;
            f.hoursLeft = files[i].hours;
            f.forceFinished = files[i].finished;
            // An unfinished file gets one segment built from its size in place of the forced
            // finished flag.
            if (!files[i].finished) f.segments.push_back({0, 0, static_cast<uint32_t>(f.size), 0});
            // m_fileIds keeps each file's id in the order of files, whatever order the tab later
            // shows.
            m_fileIds.push_back(m_control->State().AddFile(f));
        }
        ASSERT_TRUE(m_control->Start(control));
        // The file server is a bare provider; it only has to receive what is sent to fileHost.
        m_fileServer.reset(new provider::Provider);
        ASSERT_TRUE(m_fileServer->Start(fileHost));
        m_fileHost = fileHost;
    }

    // NewTab replaces any previous tab, gives it a fixed 540 x 420 size so row positions can be
    // checked, and pumps briefly.
    CTabUploaded& NewTab(CWnd* main = s_main) {
        m_tab.reset(new CTabUploaded(main));
        EXPECT_TRUE(m_tab->Create(CTabUploaded::IDD, main));
        m_tab->MoveWindow(0, 0, 540, 420);
        m_tab->ShowWindow(SW_SHOW);
        Pump(30);
        return *m_tab;
    }

    // SendMessage runs the handler before returning, so the address of a local id is enough. The
    // rows are then built while messages are pumped, until Loading() turns false or 30 s pass.
    void Load() {
        uint64_t id = kUserId;
        m_tab->SendMessage(WM_LOAD_UPLOADED_LIST, reinterpret_cast<WPARAM>(&id));
        EXPECT_TRUE(PumpUntil([&] { return !m_tab->Loading(); }, 30000));
        m_tab->UpdateWindow();
        Pump(30);
    }

    // Row names in the order the tab shows them, which is the order of m_arrRows.
    std::vector<std::wstring> Names() const {
        std::vector<std::wstring> names;
        for (CUploaded* row : m_tab->m_arrRows) names.push_back(W(row->m_strName));
        return names;
    }

    // Sends the header the WM_COMMAND a click on button id would, naming that button's handle as
    // the sender.
    void ClickHeader(int id) {
        CHeadFrame& h = m_tab->m_header;
        h.SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(::GetDlgItem(h.m_hWnd, id)));
    }

    // BM_CLICK makes the box behave as if clicked: it toggles and notifies its parent.
    static void ClickBox(CButton& box) { box.SendMessage(BM_CLICK); }

    // Clicks the tab's delete button the same way.
    void Delete() {
        m_tab->SendMessage(WM_COMMAND, MAKEWPARAM(CTabUploaded::IDC_DELETE, BN_CLICKED),
                           reinterpret_cast<LPARAM>(m_tab->m_btnDelete.m_hWnd));
    }

    // How many requests of one message code a provider received.
    size_t Requests(provider::Provider& p, uint32_t code) { return p.State().RequestsOf(code).size(); }

    // inline static, so s_main needs no definition outside the class.
    static inline TestMain* s_main = nullptr;
    std::unique_ptr<CTabUploaded> m_tab;
    std::unique_ptr<provider::Provider> m_control, m_fileServer;
    std::string m_fileHost;
    std::vector<uint64_t> m_fileIds;
};

TEST_F(UploadedTabTest, ListsFinishedFilesWithTheirTexts) {
    std::vector<Stored> files(std::begin(kFiveFiles), std::end(kFiveFiles));
    // An unfinished file is inserted second, so it would shift every later row if it were shown.
    files.insert(files.begin() + 1, {"half.iso", 5000, 90, false});
    StartServers(files);
    NewTab();
    Load();

    // Only the five finished files show, in the order they were listed.
    ASSERT_EQ(m_tab->m_nRowCount, 5);
    ASSERT_EQ(m_tab->m_arrRows.size(), 5u);
    EXPECT_EQ(Names(),
              (std::vector<std::wstring>{L"beta.txt", L"Alpha.doc", L"alpha.doc", L"gamma.zip", L"delta.rar"}));
    CUploaded& first = *m_tab->m_arrRows[0];
    EXPECT_EQ(W(first.m_strServerHost), Widen(m_fileHost));
    // Row 0 is beta.txt, stored first with key0: its link is built from its file server's host and
    // its key.
    EXPECT_EQ(W(first.m_strLink), L"http://" + Widen(m_fileHost) + L"/downAttach.do?file=key0");
    EXPECT_EQ(first.m_nFileId, m_fileIds[0]);
    // 300 bytes show as 300B, and 10 hours as 0 days and 10 hours.
    EXPECT_EQ(W(first.m_stcSize.GetWindowText()), L"300B");
    EXPECT_EQ(W(first.m_stcExpiry.GetWindowText()), L"0天10小时");
    EXPECT_EQ(W(first.m_stcName.GetWindowText()), L"beta.txt");
    // Every row shown, one under the other, its box under the select-all box.
    for (size_t i = 0; i < m_tab->m_arrRows.size(); ++i) {
        CUploaded& row = *m_tab->m_arrRows[i];
        CRect r;
        row.GetWindowRect(&r);
        m_tab->m_frame.ScreenToClient(&r);
        EXPECT_TRUE(row.IsWindowVisible());
        // Rows are stacked with no gap: row i starts at i row heights plus 1 inside the frame, so
        // with 30-pixel rows row 2 would start at 61.
        EXPECT_EQ(r.top, r.Height() * static_cast<int>(i) + 1) << i;
        // Each row's check box lines up with the header's select-all box.
        EXPECT_EQ(row.m_nCheckX, m_tab->m_header.m_nSelectAllX);
    }

    // A list of unfinished uploads only, or none at all, leaves the tab empty.
    m_control->Stop();
    // Restarted with only an unfinished file, the control server's list gives no row. With the
    // control server stopped, the load finds no server and the rows are emptied too.
    StartServers({{"half.iso", 5000, 90, false}});
    Load();
    EXPECT_EQ(m_tab->m_nRowCount, 0);
    m_control->Stop();
    Load();
    EXPECT_TRUE(m_tab->m_arrRows.empty());
}

TEST_F(UploadedTabTest, HeaderSortsEachColumnUpThenDownKeepingEqualKeysInOrder) {
    StartServers(std::vector<Stored>(std::begin(kFiveFiles), std::end(kFiveFiles)));
    NewTab();
    Load();
    // Each click sorts the rows from their current order. Equal sizes and hours keep that order:
    // the last size click puts delta.rar before Alpha.doc, unlike the first. Names tie apart from
    // case, yet in every name click here alpha.doc comes before Alpha.doc going up and after it
    // going down. A column's second click sorts down and its third sorts up again.
    const struct {
        int column;
        std::vector<std::wstring> order;
    } clicks[] = {
        {CHeadFrame::IDC_SIZE_COLUMN, {L"Alpha.doc", L"delta.rar", L"gamma.zip", L"beta.txt", L"alpha.doc"}},
        {CHeadFrame::IDC_SIZE_COLUMN, {L"beta.txt", L"alpha.doc", L"gamma.zip", L"Alpha.doc", L"delta.rar"}},
        // Each column keeps its own flag: the first click on a new one sorts ascending.
        {CHeadFrame::IDC_NAME_COLUMN, {L"alpha.doc", L"Alpha.doc", L"beta.txt", L"delta.rar", L"gamma.zip"}},
        {CHeadFrame::IDC_EXPIRY_COLUMN, {L"alpha.doc", L"beta.txt", L"delta.rar", L"Alpha.doc", L"gamma.zip"}},
        {CHeadFrame::IDC_EXPIRY_COLUMN, {L"Alpha.doc", L"gamma.zip", L"delta.rar", L"beta.txt", L"alpha.doc"}},
        {CHeadFrame::IDC_NAME_COLUMN, {L"gamma.zip", L"delta.rar", L"beta.txt", L"Alpha.doc", L"alpha.doc"}},
        {CHeadFrame::IDC_SIZE_COLUMN, {L"delta.rar", L"Alpha.doc", L"gamma.zip", L"beta.txt", L"alpha.doc"}},
    };
    for (size_t i = 0; i < std::size(clicks); ++i) {
        ClickHeader(clicks[i].column);
        EXPECT_EQ(Names(), clicks[i].order) << "click " << i;
        // The rows are placed in the new order.
        for (size_t k = 0; k < m_tab->m_arrRows.size(); ++k) {
            CRect r;
            m_tab->m_arrRows[k]->GetWindowRect(&r);
            m_tab->m_frame.ScreenToClient(&r);
            EXPECT_EQ(r.top, r.Height() * static_cast<int>(k) + 1) << "click " << i << " row " << k;
        }
    }
    // A reload puts every column back to ascending.
    Load();
    // Before the reload the name column's last click sorted down, yet this first click after it
    // sorts up.
    ClickHeader(CHeadFrame::IDC_NAME_COLUMN);
    EXPECT_EQ(Names(),
              (std::vector<std::wstring>{L"alpha.doc", L"Alpha.doc", L"beta.txt", L"delta.rar", L"gamma.zip"}));

    // The tab, sorted and with two rows ticked, is handed to SaveWindow under this name; no
    // expectation follows.
    ClickBox(m_tab->m_arrRows[1]->m_chkSelect);
    ClickBox(m_tab->m_arrRows[3]->m_chkSelect);
    m_tab->UpdateWindow();
    Pump(100);
    test_capture::SaveWindow(m_tab->m_hWnd, "uploaded_tab_sorted_two_checked");
}

TEST_F(UploadedTabTest, SelectAllChecksEveryRowAndARowClearedClearsIt) {
    StartServers(std::vector<Stored>(std::begin(kFiveFiles), std::end(kFiveFiles)));
    NewTab();
    Load();
    CHeadFrame& header = m_tab->m_header;
    // Ticking the header box ticks every row and sets the header's m_bSelectAll.
    ClickBox(header.m_chkSelectAll);
    for (CUploaded* row : m_tab->m_arrRows) EXPECT_TRUE(row->IsChecked());
    EXPECT_TRUE(header.m_bSelectAll);

    // Clearing one row clears that row's flag and box and the header's box and flag, while the
    // other four stay ticked.
    ClickBox(m_tab->m_arrRows[2]->m_chkSelect);
    EXPECT_FALSE(m_tab->m_arrRows[2]->IsChecked());
    EXPECT_FALSE(m_tab->m_arrRows[2]->m_bChecked);
    EXPECT_EQ(header.m_chkSelectAll.GetCheck(), BST_UNCHECKED);
    EXPECT_FALSE(header.m_bSelectAll);
    for (size_t i : {0, 1, 3, 4}) EXPECT_TRUE(m_tab->m_arrRows[i]->IsChecked()) << i;

    // Ticked again and cleared again from the header: every row follows.
    ClickBox(header.m_chkSelectAll);
    ClickBox(header.m_chkSelectAll);
    for (CUploaded* row : m_tab->m_arrRows) EXPECT_FALSE(row->IsChecked());

    // A reload after select-all leaves the header box and flag cleared for the new rows.
    ClickBox(header.m_chkSelectAll);
    Load();
    EXPECT_FALSE(header.m_bSelectAll);
    EXPECT_EQ(header.m_chkSelectAll.GetCheck(), BST_UNCHECKED);
}

TEST_F(UploadedTabTest, DeleteSendsTheCheckedIdsToTheFileServerThenReloadsOnce) {
    StartServers(std::vector<Stored>(std::begin(kFiveFiles), std::end(kFiveFiles)));
    NewTab();
    Load();
    // The first load asked for the list once.
    ASSERT_EQ(Requests(*m_control, protocol::MSG_CODE_REQ_FILE_LIST), 1u);

    // Nothing checked: nothing deleted, the list loaded again all the same.
    Delete();
    // Even with nothing ticked, the delete runs to its end and reloads: no delete reaches the file
    // server, but a second list request reaches the control server.
    ASSERT_TRUE(PumpUntil([&] { return !m_tab->DeleteRunning(); }, 10000));
    EXPECT_EQ(Requests(*m_fileServer, protocol::MSG_CODE_REQ_DELETE_FILE), 0u);
    EXPECT_EQ(Requests(*m_control, protocol::MSG_CODE_REQ_FILE_LIST), 2u);

    ClickHeader(CHeadFrame::IDC_SIZE_COLUMN);  // the rows' order is not the list's
    // The ids come from shown rows 1 and 4 after the size sort, so a delete that went by list
    // positions would send other ids.
    const uint64_t first = m_tab->m_arrRows[1]->m_nFileId, second = m_tab->m_arrRows[4]->m_nFileId;
    ClickBox(m_tab->m_arrRows[1]->m_chkSelect);
    ClickBox(m_tab->m_arrRows[4]->m_chkSelect);
    Delete();
    // The delete runs on a worker. The button is disabled while it runs and enabled again once
    // DeleteRunning() turns false.
    EXPECT_TRUE(m_tab->DeleteRunning());
    EXPECT_FALSE(m_tab->m_btnDelete.IsWindowEnabled());
    ASSERT_TRUE(PumpUntil([&] { return !m_tab->DeleteRunning(); }, 10000));
    EXPECT_TRUE(m_tab->m_btnDelete.IsWindowEnabled());

    // Each ticked row sends one UserFileRequest to the file server, in shown-row order, with a
    // 16-byte body naming the user and the file.
    const auto deletes = m_fileServer->State().RequestsOf(protocol::MSG_CODE_REQ_DELETE_FILE);
    ASSERT_EQ(deletes.size(), 2u);
    const uint64_t expected[] = {first, second};
    for (size_t i = 0; i < 2; ++i) {
        ASSERT_EQ(deletes[i].bytes.size(), sizeof(protocol::UserFileRequest));
        protocol::UserFileRequest request;
        std::memcpy(&request, deletes[i].bytes.data(), sizeof request);
        EXPECT_EQ(request.header.bodyLength, 16u);
        EXPECT_EQ(request.userId, kUserId);
        EXPECT_EQ(request.fileId, expected[i]) << i;
    }
    EXPECT_EQ(Requests(*m_control, protocol::MSG_CODE_REQ_DELETE_FILE), 0u);
    // One reload for the whole delete, not one per file, making the third list request; the
    // control server got no delete.
    EXPECT_EQ(Requests(*m_control, protocol::MSG_CODE_REQ_FILE_LIST), 3u);
    EXPECT_EQ(m_tab->m_nRowCount, 5);  // what the control server still lists
}

TEST_F(UploadedTabTest, AFileServerReplyInPiecesOrLongerThanItsRecordGivesEveryRowItsLinkAndADeleteGoesThere) {
    // Repeats a load and a delete for every reply shape FileServerReplyShapes gives.
    for (const auto& r : upload_test::FileServerReplyShapes()) {
        SCOPED_TRACE(r.name);
        // Two servers, so a second question follows the first on its connection.
        StartServers(
            {{"one.txt", 100, 30, true}, {"two.txt", 200, 50, true, kFileServerId + 1}, {"three.txt", 300, 70, true}});
        // Server kFileServerId + 1 sits at the same host as the first, so every row's link and
        // delete lead to the one file server.
        protocol::ServerInfo second;
        second.serverId = kFileServerId + 1;
        second.host = m_fileHost;
        second.port = protocol::kControlPort;
        m_control->State().AddServer(second);
        // r.fault is installed on the control server's answers to the file-server question.
        m_control->State().SetFault(protocol::MSG_CODE_REQ_FILE_SERVER, r.fault);
        NewTab();
        Load();
        ASSERT_EQ(Names(), (std::vector<std::wstring>{L"one.txt", L"two.txt", L"three.txt"}));
        for (size_t i = 0; i < 3; ++i) {
            CUploaded& row = *m_tab->m_arrRows[i];
            EXPECT_EQ(W(row.m_strServerHost), Widen(m_fileHost)) << i;
            EXPECT_EQ(W(row.m_strLink),
                      L"http://" + Widen(m_fileHost) + L"/downAttach.do?file=key" + std::to_wstring(i))
                << i;
        }
        // The third row's delete must reach the file server with the third file's id, however the
        // reply came.
        ClickBox(m_tab->m_arrRows[2]->m_chkSelect);
        Delete();
        ASSERT_TRUE(PumpUntil([&] { return !m_tab->DeleteRunning(); }, 10000));
        const auto deletes = m_fileServer->State().RequestsOf(protocol::MSG_CODE_REQ_DELETE_FILE);
        ASSERT_EQ(deletes.size(), 1u);
        protocol::UserFileRequest request;
        std::memcpy(&request, deletes[0].bytes.data(), sizeof request);
        EXPECT_EQ(request.fileId, m_fileIds[2]);
        // Everything from this pass ends before the next StartServers builds new servers.
        m_tab.reset();
        m_control->Stop();
        m_fileServer->Stop();
    }
}

// The list's vertical bar as the user sees it: shown, its range and position.
struct Bar {
    bool shown;
    SCROLLINFO info;
};
// shown comes from the invisible flag GetScrollBarInfo reports; info holds the range, page and
// position GetScrollInfo reports.
Bar VerticalBar(CWnd& list) {
    Bar b = {};
    SCROLLBARINFO sbi = {};
    sbi.cbSize = sizeof sbi;
    // A failed GetScrollBarInfo counts as not shown.
    b.shown = GetScrollBarInfo(list.m_hWnd, OBJID_VSCROLL, &sbi) && !(sbi.rgstate[0] & STATE_SYSTEM_INVISIBLE);
    b.info.cbSize = sizeof b.info;
    b.info.fMask = SIF_ALL;
    GetScrollInfo(list.m_hWnd, SB_VERT, &b.info);
    return b;
}

TEST_F(UploadedTabTest, ListEmptiedByADeleteLosesItsScrollBar) {
    std::vector<Stored> files;
    // Twenty rows, enough for the frame to show a bar, as checked after the load.
    for (int i = 0; i < 20; ++i) files.push_back({"file.bin", 100, 1, true});
    StartServers(files);
    NewTab();
    CDialogFrame& list = m_tab->m_frame;
    // The bar's state before anything was loaded is the state the emptied list must return to.
    const Bar empty = VerticalBar(list);
    ASSERT_FALSE(empty.shown);
    Load();
    ASSERT_EQ(m_tab->m_nRowCount, 20);
    ASSERT_TRUE(VerticalBar(list).shown);
    // Paging down moves the position off 0, so the later check of 0 shows it was reset and not
    // merely never moved.
    list.SendMessage(WM_VSCROLL, SB_PAGEDOWN);
    Pump(30);
    ASSERT_GT(VerticalBar(list).info.nPos, 0);

    ClickBox(m_tab->m_header.m_chkSelectAll);
    Delete();
    // Called while the delete runs, so the reload that follows the delete finds no files.
    m_control->State().ForgetFiles();  // the servers hold none of them any more
    ASSERT_TRUE(PumpUntil([&] { return !m_tab->DeleteRunning(); }, 15000));
    Pump(30);
    ASSERT_EQ(m_tab->m_nRowCount, 0);
    // As before the list was ever filled: no bar, nothing to scroll, back at the top.
    const Bar after = VerticalBar(list);
    EXPECT_FALSE(after.shown);
    EXPECT_EQ(after.info.nPos, 0);
    EXPECT_EQ(after.info.nMax, empty.info.nMax);
    EXPECT_EQ(after.info.nPage, empty.info.nPage);
    // The frame's scroll helper is back at the top too, and the frame has lost WS_VSCROLL.
    EXPECT_EQ(list.GetScrollHelper()->GetScrollPos().cy, 0);
    EXPECT_FALSE(list.GetStyle() & WS_VSCROLL);
}

TEST_F(UploadedTabTest, RowsChangingDuringADeleteDoNotChangeWhatIsDeleted) {
    StartServers(std::vector<Stored>(std::begin(kFiveFiles), std::end(kFiveFiles)));
    NewTab();
    Load();
    ClickBox(m_tab->m_header.m_chkSelectAll);
    // This delete takes the five ticked ids as the rows stand now, in listed order.
    Delete();
    // While the worker runs: a second click, a sort and a reload that frees every row.
    Delete();
    // The second delete click, this name sort and the reload all happen while the worker runs.
    ClickHeader(CHeadFrame::IDC_NAME_COLUMN);
    Load();
    ASSERT_TRUE(PumpUntil([&] { return !m_tab->DeleteRunning(); }, 15000));
    const auto deletes = m_fileServer->State().RequestsOf(protocol::MSG_CODE_REQ_DELETE_FILE);
    // Exactly five deletes, each with the id of the file at the same list position: the second
    // click added none, and freeing the rows changed nothing that was sent.
    ASSERT_EQ(deletes.size(), 5u);
    for (size_t i = 0; i < deletes.size(); ++i) {
        protocol::UserFileRequest request;
        std::memcpy(&request, deletes[i].bytes.data(), sizeof request);
        EXPECT_EQ(request.fileId, m_fileIds[i]) << i;
    }

    // The tab may go while a delete still runs.
    ClickBox(m_tab->m_header.m_chkSelectAll);
    Delete();
    m_tab.reset();
    EXPECT_LE(Requests(*m_fileServer, protocol::MSG_CODE_REQ_DELETE_FILE), 10u);
}

// The browser is a recorder registered as the http handler of this prefix.
class BrowserRecorder {
public:
    // Points the registry's http open command at program, so opening a link starts it with the
    // link in place of %1. FERRANT_URL_RECORD is set in this process, so programs it starts
    // inherit the record file's path. The destructor writes the old command back and clears the
    // variable.
    explicit BrowserRecorder(const std::wstring& program) {
        m_saved = Read();
        m_record = m_folder.File(L"opened.txt");
        SetEnvironmentVariableW(L"FERRANT_URL_RECORD", m_record);
        Write(L"\"" + program + L"\" \"%1\"");
    }
    ~BrowserRecorder() {
        Write(m_saved);
        SetEnvironmentVariableW(L"FERRANT_URL_RECORD", nullptr);
    }
    // Each non-empty line of the record is one opened link, widened from UTF-8.
    std::vector<std::wstring> Opened() const {
        std::ifstream in(static_cast<LPCWSTR>(m_record));
        std::vector<std::wstring> lines;
        std::string line;
        while (std::getline(in, line))
            if (!line.empty()) lines.push_back(Widen(line));
        return lines;
    }

private:
    // Reads the default value of the http open-command key under HKEY_CLASSES_ROOT.
    static std::wstring Read() {
        wchar_t value[1024] = {};
        LONG size = sizeof value;
        RegQueryValueW(HKEY_CLASSES_ROOT, L"http\\shell\\open\\command", value, &size);
        return value;
    }
    static void Write(const std::wstring& value) {
        RegSetValueW(HKEY_CLASSES_ROOT, L"http\\shell\\open\\command", REG_SZ, value.c_str(),
                     static_cast<DWORD>(value.size() * sizeof(wchar_t)));
    }
    TempDir m_folder;
    CString m_record;
    std::wstring m_saved;
};

// The folder of the running program plus name. With no backslash in the path, find_last_of gives
// npos, npos + 1 wraps to 0, and only name is returned.
std::wstring BesideThisProgram(const wchar_t* name) {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring p(path);
    return p.substr(0, p.find_last_of(L'\\') + 1) + name;
}

TEST_F(UploadedTabTest, DownloadOpensTheCheckedLinksAndStopsAtTheFirstFailure) {
    StartServers(std::vector<Stored>(std::begin(kFiveFiles), std::end(kFiveFiles)));
    NewTab();
    Load();
    ClickBox(m_tab->m_arrRows[0]->m_chkSelect);
    ClickBox(m_tab->m_arrRows[3]->m_chkSelect);
    // Clicks the download button as a user would.
    const auto open = [&] {
        m_tab->SendMessage(WM_COMMAND, MAKEWPARAM(CTabUploaded::IDC_DOWNLOAD, BN_CLICKED),
                           reinterpret_cast<LPARAM>(m_tab->m_btnDownload.m_hWnd));
    };
    {
        // With a recorder that exists, both ticked links are opened and no tip is shown.
        BrowserRecorder browser(BesideThisProgram(L"url_recorder.exe"));
        TipsWatch tips;
        open();
        ASSERT_TRUE(PumpUntil([&] { return browser.Opened().size() >= 2; }, 15000));
        Pump(200);
        // Each link is a browser process of its own, and the two race to the record: which links
        // opened is the client's doing, the order they were written in is not.
        std::vector<std::wstring> opened = browser.Opened();
        std::vector<std::wstring> checked{W(m_tab->m_arrRows[0]->m_strLink), W(m_tab->m_arrRows[3]->m_strLink)};
        std::sort(opened.begin(), opened.end());
        std::sort(checked.begin(), checked.end());
        EXPECT_EQ(opened, checked);
        EXPECT_EQ(tips.seen, 0);
    }
    {
        // With a program that does not exist, only one tip appears for the two ticked links, and
        // its text is kOpenFailedText.
        BrowserRecorder missing(BesideThisProgram(L"no_such_browser.exe"));
        TipsWatch tips;
        open();
        Pump(300);
        EXPECT_EQ(tips.seen, 1);
        ASSERT_FALSE(tips.texts.empty());
        EXPECT_EQ(W(tips.texts[0]), CTabUploaded::kOpenFailedText);
    }
}

// The clipboard's Unicode text, or an empty string when the clipboard cannot be opened or holds
// none. The text is copied before the memory is unlocked and the clipboard closed.
std::wstring ClipboardUnicode(HWND owner) {
    std::wstring text;
    if (!OpenClipboard(owner)) return text;
    if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
        text = static_cast<const wchar_t*>(GlobalLock(h));
        GlobalUnlock(h);
    }
    CloseClipboard();
    return text;
}

// The same for a narrow format such as CF_TEXT.
std::string ClipboardBytes(HWND owner, UINT format) {
    std::string text;
    if (!OpenClipboard(owner)) return text;
    if (HANDLE h = GetClipboardData(format)) {
        text = static_cast<const char*>(GlobalLock(h));
        GlobalUnlock(h);
    }
    CloseClipboard();
    return text;
}

TEST_F(UploadedTabTest, CopyPutsTheLinkOnTheClipboard) {
    // A 2,500,000,000-byte file with 90 hours left.
    StartServers({{"报告.pdf", 2500000000, 90, true}});
    NewTab();
    Load();
    ASSERT_EQ(m_tab->m_nRowCount, 1);
    CUploaded& row = *m_tab->m_arrRows[0];
    // The size text counts in units of 1000: 2500000000 shows as 2.5GB, where units of 1024 would
    // give about 2.3. The 90 hours split into 3 days and 18 hours.
    EXPECT_EQ(W(row.m_stcSize.GetWindowText()), L"2.5GB");
    EXPECT_EQ(W(row.m_stcExpiry.GetWindowText()), L"3天18小时");

    // The copy label fills both formats: the Unicode text is the link, and CF_TEXT holds the same
    // ASCII characters, compared by narrowing each one.
    row.SendMessage(WM_COMMAND, MAKEWPARAM(CUploaded::IDC_COPY, STN_CLICKED),
                    reinterpret_cast<LPARAM>(row.m_lnkCopy.m_hWnd));
    const std::wstring link = W(row.m_strLink);
    EXPECT_EQ(ClipboardUnicode(row.m_hWnd), link);
    EXPECT_EQ(ClipboardBytes(row.m_hWnd, CF_TEXT), std::string(link.begin(), link.end()));

    // An empty link leaves the clipboard as it was.
    row.m_strLink.Empty();
    // CopyLinkToClipboard returns false for an empty link.
    EXPECT_FALSE(row.CopyLinkToClipboard(row.m_strLink));
    EXPECT_EQ(ClipboardUnicode(row.m_hWnd), link);
}

TEST_F(UploadedTabTest, AFileWhoseServerDidNotAnswerIsListedWithoutALinkAndTheRestFollow) {
    using Edit = std::function<void(protocol::Bytes&)>;
    // Whole replies the length of their header says: nothing after it, or a scrap.
    const auto cutTo = [](size_t size) {
        // Shortens the reply to size bytes and fills everything after the header with 'x'. It then
        // writes the new body length into the four bytes at offset 8, so the header still tells
        // the reply's length. A header-only reply says 0; a 30-byte one says 30 minus the header's
        // size.
        return [size](protocol::Bytes& reply) {
            reply.resize(size);
            std::memset(reply.data() + sizeof(protocol::PacketHeader), 'x', size - sizeof(protocol::PacketHeader));
            const uint32_t length = static_cast<uint32_t>(size - sizeof(protocol::PacketHeader));
            std::memcpy(reply.data() + 8, &length, sizeof length);
        };
    };
    const Edit headerOnly = cutTo(sizeof(protocol::PacketHeader)), garbageAfterAHeader = cutTo(30);
    for (const Edit& edit : {headerOnly, garbageAfterAHeader}) {
        // The second file lives on a server of its own, asked second.
        StartServers(
            {{"one.txt", 100, 30, true}, {"two.txt", 2500, 50, true, kFileServerId + 1}, {"three.txt", 300, 70, true}});
        // The second file-server question is answered by a header alone (or a header and a scrap).
        provider::ProviderState& state = m_control->State();
        // The first file-server reply goes out untouched: its one-time fault only installs the
        // real edit, so it is the second question's reply that is cut. state is captured by
        // reference and stays valid while m_control lives, through this pass.
        provider::Fault first;
        first.times = 1;
        first.editReply = [&state, edit](protocol::Bytes&) {
            provider::Fault then;
            then.times = 1;
            then.editReply = edit;
            state.SetFault(protocol::MSG_CODE_REQ_FILE_SERVER, then);
        };
        state.SetFault(protocol::MSG_CODE_REQ_FILE_SERVER, first);
        NewTab();
        Load();
        ASSERT_EQ(Names(), (std::vector<std::wstring>{L"one.txt", L"two.txt", L"three.txt"}));
        // The row whose server answer was cut still shows its size (2500 bytes as 2.5KB), its
        // expiry (50 hours as 2 days 2 hours) and its file id, but no host and no link.
        CUploaded& failed = *m_tab->m_arrRows[1];
        EXPECT_EQ(W(failed.m_stcSize.GetWindowText()), L"2.5KB");
        EXPECT_EQ(W(failed.m_stcExpiry.GetWindowText()), L"2天2小时");
        EXPECT_EQ(failed.m_nFileId, m_fileIds[1]);
        EXPECT_TRUE(failed.m_strServerHost.IsEmpty());
        EXPECT_TRUE(failed.m_strLink.IsEmpty());
        // The rows before and after it keep their links.
        for (size_t i : {0, 2}) {
            EXPECT_EQ(W(m_tab->m_arrRows[i]->m_strLink),
                      L"http://" + Widen(m_fileHost) + L"/downAttach.do?file=key" + std::to_wstring(i));
        }
        // Its copy label leaves the clipboard as it was.
        CUploaded& next = *m_tab->m_arrRows[2];
        // A known link goes on the clipboard first, so the failed row's copy click can be seen to
        // change nothing.
        ASSERT_TRUE(next.CopyLinkToClipboard(next.m_strLink));
        failed.SendMessage(WM_COMMAND, MAKEWPARAM(CUploaded::IDC_COPY, STN_CLICKED),
                           reinterpret_cast<LPARAM>(failed.m_lnkCopy.m_hWnd));
        EXPECT_EQ(ClipboardUnicode(failed.m_hWnd), W(next.m_strLink));
        // This pass's tab and servers end before the next edit is tried.
        m_tab.reset();
        m_control->Stop();
        m_fileServer->Stop();
    }
}

TEST_F(UploadedTabTest, RenameThroughTheHiddenLabelSendsTheNameThatFits) {
    StartServers({{"old.txt", 10, 1, true}});
    NewTab();
    Load();
    ASSERT_EQ(m_tab->m_nRowCount, 1);
    CUploaded& row = *m_tab->m_arrRows[0];
    // The rename label exists but is hidden; the click is sent to it directly.
    EXPECT_FALSE(row.m_lnkRename.IsWindowVisible());
    CString answer;
    bool confirmed = true;
    // The Renamer hook answers in place of the prompt: it checks it was given the row's current
    // name, hands back answer and reports whether the user confirmed.
    CUploaded::Renamer() = [&](const CString& current, CString& renamed) {
        EXPECT_EQ(W(current), W(row.m_strName));
        renamed = answer;
        return confirmed;
    };
    // Sets the prompt's answer and clicks the rename label.
    const auto rename = [&](const wchar_t* text, bool ok) {
        answer = text;
        confirmed = ok;
        row.SendMessage(WM_COMMAND, MAKEWPARAM(CUploaded::IDC_RENAME, STN_CLICKED),
                        reinterpret_cast<LPARAM>(row.m_lnkRename.m_hWnd));
    };
    // Reads every rename request the control server got, checks its size, user and file, and
    // returns the text of the new-name field.
    const auto sentNames = [&] {
        std::vector<std::string> names;
        for (const auto& r : m_control->State().RequestsOf(protocol::MSG_CODE_REQ_RENAME_FILE)) {
            EXPECT_EQ(r.bytes.size(), sizeof(protocol::RenameFileRequest));
            protocol::RenameFileRequest q;
            std::memcpy(&q, r.bytes.data(), sizeof q);
            EXPECT_EQ(q.userId, kUserId);
            EXPECT_EQ(q.fileId, m_fileIds[0]);
            names.push_back(protocol::ReadTextField(q.newName, sizeof q.newName));
        }
        return names;
    };

    // An empty name and a cancelled prompt both leave the name as it was and, as the final check
    // shows, send nothing.
    rename(L"", true);
    rename(L"cancelled.txt", false);
    EXPECT_EQ(W(row.m_strName), L"old.txt");
    // A confirmed name is applied to the row and to its label at once.
    rename(L"新名字.txt", true);
    EXPECT_EQ(W(row.m_strName), L"新名字.txt");
    EXPECT_EQ(W(row.m_stcName.GetWindowText()), L"新名字.txt");
    // Each rename is a connection of its own, served on a thread of its own: the next one goes
    // only once this one has arrived, so the order checked below is the order sent.
    ASSERT_TRUE(m_control->State().WaitForRequests(protocol::MSG_CODE_REQ_RENAME_FILE, 1, 5000));
    // 100 characters of three bytes each: 85 fit in the 255-byte field.
    rename(std::wstring(100, L'名').c_str(), true);
    // The name is cut on whole characters: 85 x 3 = 255 bytes fill the field exactly, and an 86th
    // character would need 258.
    EXPECT_EQ(W(row.m_strName), std::wstring(85, L'名'));
    // Wider than its label: shown cut, ending in "...".
    row.UpdateWindow();
    // The label shows fewer than the 85 characters and ends in ..., while m_strName keeps them
    // all.
    const std::wstring shown = W(row.m_stcName.GetWindowText());
    EXPECT_LT(shown.size(), 85u);
    EXPECT_EQ(shown.substr(shown.size() - 3), L"...");

    // After the second request arrives, only the two confirmed names have been sent, in order. The
    // second is 85 copies of one three-byte sequence, 255 bytes.
    ASSERT_TRUE(m_control->State().WaitForRequests(protocol::MSG_CODE_REQ_RENAME_FILE, 2, 5000));
    std::string longName;
    for (int i = 0; i < 85; ++i) longName += "\xE5\x90\x8D";
    EXPECT_EQ(sentNames(), (std::vector<std::string>{"\xE6\x96\xB0\xE5\x90\x8D\xE5\xAD\x97.txt", longName}));
}

TEST_F(UploadedTabTest, EachRowLooksItsIconUpOnceAndReleasesIt) {
    std::vector<HICON> given;
    std::vector<std::wstring> names;
    // FileIconLookup is replaced by a hook that hands out a fresh copy of the application icon and
    // records each icon and the name asked for. The previous lookup is saved so it can be put
    // back.
    CUploaded::IconLookup saved = CUploaded::FileIconLookup();
    CUploaded::FileIconLookup() = [&](const CString& name) {
        HICON icon = CopyIcon(LoadIconW(nullptr, IDI_APPLICATION));
        given.push_back(icon);
        names.push_back(W(name));
        return icon;
    };
    StartServers(std::vector<Stored>(std::begin(kFiveFiles), std::end(kFiveFiles)));
    NewTab();
    Load();
    // Two hundred full redraws of the tab and its children must cause no further lookup: five
    // lookups in all, one per row name.
    for (int i = 0; i < 200; ++i)
        m_tab->RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    Pump(20);
    EXPECT_EQ(given.size(), 5u);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::wstring>{L"Alpha.doc", L"alpha.doc", L"beta.txt", L"delta.rar", L"gamma.zip"}));
    // Destroying the tab must destroy every icon it was given, so GetIconInfo fails on each
    // afterwards.
    m_tab.reset();
    CUploaded::FileIconLookup() = saved;
    for (HICON icon : given) {
        ICONINFO info = {};
        EXPECT_FALSE(GetIconInfo(icon, &info)) << "icon still alive";
    }
}

// With many rows, a click on the header while they are still built holds for the rows built after
// it: after the last one every row is ticked and in order, and a delete deletes them all.
TEST_F(UploadedTabTest, HeaderClickedWhileRowsAreBuiltHoldsForTheRowsBuiltAfter) {
    // Enough rows for many slices; names come in pairs, sizes all differ, neither in listed order.
    const int kFiles = 80;
    // listed is the file's place in the control server's list, which is also its index in
    // m_fileIds.
    struct File {
        std::string name;
        uint64_t size;
        size_t listed;
    };
    std::vector<File> listed;
    // Because 37 and 80 share no factor, (i * 37) % 80 visits 0..79 once each, and halving it
    // gives each of 40 names exactly twice. (i * 53) % 80 likewise gives 80 different sizes. For i
    // = 1 that is file-018.bin of 1053 bytes; for i = 2, file-037.bin of 1026 bytes.
    for (int i = 0; i < kFiles; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "file-%03d.bin", (i * 37) % kFiles / 2);
        listed.push_back({name, 1000u + static_cast<uint64_t>((i * 53) % kFiles), static_cast<size_t>(i)});
    }
    // clicks are made while rows are still being built. before is the order the finished tab must
    // show, and ticked says whether every row must end ticked.
    const struct {
        const char* what;
        std::vector<int> clicks;
        bool ticked;
        std::function<bool(const File&, const File&)> before;
    } cases[] = {
        {"select-all, name up",
         {CHeadFrame::IDC_SELECT_ALL, CHeadFrame::IDC_NAME_COLUMN},
         true,
         [](const File& a, const File& b) { return a.name != b.name ? a.name < b.name : a.listed < b.listed; }},
        // The last sort decides, an earlier one orders what it leaves equal.
        {"size up, name up, name down",
         {CHeadFrame::IDC_SIZE_COLUMN, CHeadFrame::IDC_NAME_COLUMN, CHeadFrame::IDC_NAME_COLUMN},
         false,
         [](const File& a, const File& b) { return a.name != b.name ? a.name > b.name : a.size < b.size; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Stored> stored;
        for (const File& f : listed) stored.push_back({f.name.c_str(), f.size, 24, true});
        StartServers(stored);
        NewTab();
        uint64_t id = kUserId;
        m_tab->SendMessage(WM_LOAD_UPLOADED_LIST, reinterpret_cast<WPARAM>(&id));
        // The clicks must land mid-build: at least five rows exist, the tab is still loading, and
        // fewer than 40 of the 80 rows are built.
        ASSERT_TRUE(PumpUntil([&] { return m_tab->m_arrRows.size() >= 5; }, 30000));
        ASSERT_TRUE(m_tab->Loading());
        ASSERT_LT(m_tab->m_arrRows.size(), static_cast<size_t>(kFiles) / 2);
        CHeadFrame& header = m_tab->m_header;
        for (int control : c.clicks) {
            if (control == CHeadFrame::IDC_SELECT_ALL)
                ClickBox(header.m_chkSelectAll);
            else
                ClickHeader(control);
        }
        ASSERT_TRUE(PumpUntil([&] { return !m_tab->Loading(); }, 60000));
        ASSERT_EQ(m_tab->m_arrRows.size(), static_cast<size_t>(kFiles));

        // The expected order is a stable sort of the listed order under the case's predicate.
        std::vector<File> order = listed;
        std::stable_sort(order.begin(), order.end(), c.before);
        std::vector<std::wstring> names, expectedNames;
        std::vector<uint64_t> sizes, expectedSizes, expectedIds;
        for (const File& f : order) {
            expectedNames.push_back(Widen(f.name));
            expectedSizes.push_back(f.size);
            expectedIds.push_back(m_fileIds[f.listed]);
        }
        for (CUploaded* row : m_tab->m_arrRows) sizes.push_back(row->m_nSize);
        EXPECT_EQ(Names(), expectedNames);
        EXPECT_EQ(sizes, expectedSizes);
        size_t ticked = 0;
        for (size_t k = 0; k < m_tab->m_arrRows.size(); ++k) {
            CUploaded& row = *m_tab->m_arrRows[k];
            ticked += row.IsChecked() ? 1 : 0;
            CRect r;
            row.GetWindowRect(&r);
            m_tab->m_frame.ScreenToClient(&r);
            EXPECT_EQ(r.top, r.Height() * static_cast<int>(k) + 1) << k;
        }
        EXPECT_EQ(ticked, c.ticked ? static_cast<size_t>(kFiles) : 0u);
        EXPECT_EQ(header.m_chkSelectAll.GetCheck(), c.ticked ? BST_CHECKED : BST_UNCHECKED);
        EXPECT_EQ(header.m_bSelectAll, c.ticked ? TRUE : FALSE);

        // With every row ticked, one delete sends all 80 ids, in the order the sorted rows show.
        if (c.ticked) {
            Delete();
            ASSERT_TRUE(PumpUntil([&] { return !m_tab->DeleteRunning(); }, 60000));
            std::vector<uint64_t> deleted;
            for (const auto& request : m_fileServer->State().RequestsOf(protocol::MSG_CODE_REQ_DELETE_FILE)) {
                protocol::UserFileRequest q;
                ASSERT_EQ(request.bytes.size(), sizeof q);
                std::memcpy(&q, request.bytes.data(), sizeof q);
                deleted.push_back(q.fileId);
            }
            EXPECT_EQ(deleted, expectedIds);  // every file, in the order the rows show
        }
        // This pass's tab and servers end before the next case starts its own.
        m_tab.reset();
        m_control->Stop();
        m_fileServer->Stop();
    }
}

// The file ids of the deletes `p` received, in order.
std::vector<uint64_t> DeletedIds(provider::Provider& p) {
    std::vector<uint64_t> ids;
    for (const auto& request : p.State().RequestsOf(protocol::MSG_CODE_REQ_DELETE_FILE)) {
        protocol::UserFileRequest q = {};
        // Copies at most sizeof q bytes; a shorter request leaves the rest of q zero, so its
        // fileId reads 0.
        std::memcpy(&q, request.bytes.data(), std::min(request.bytes.size(), sizeof q));
        ids.push_back(q.fileId);
    }
    return ids;
}

// Servers `ids` all at `host`.
void AddServers(provider::Provider& control, const std::vector<uint32_t>& ids, const std::string& host) {
    for (uint32_t id : ids) {
        protocol::ServerInfo server;
        server.serverId = id;
        server.host = host;
        // Every added server is given kControlPort at host.
        server.port = protocol::kControlPort;
        control.State().AddServer(server);
    }
}

// A file server named with zero-padded numbers, "127.000.036.010", which the socket layer would
// read as 127.0.30.8: its rows get no link, and 删除 reaches no server at all.
TEST_F(UploadedTabTest, AZeroPaddedFileServerHostGivesNoLinkAndADeleteGoesNowhere) {
    // fileHost is where the file server really listens; octal is where the padded text would lead
    // if its parts were read as octal. A provider is started at each, so a delete would be seen at
    // either.
    const std::string control = g_controls.Next(), fileHost = "127.0.36.10", octal = "127.0.30.8";
    g_Settings.m_strServerAddr = upload_test::Wide(control);
    m_control = upload_test::NewProvider(fileHost, "tab@example.com", kUserId, kFileServerId);
    for (const char* name : {"one.txt", "two.txt"}) {
        provider::StoredFile f;
        f.userId = kUserId;
        f.serverId = kFileServerId;
        f.name = name;
        // Both files share one key; only the missing links are checked.
        f.linkKey = "key";
        f.size = 100;
        f.forceFinished = true;
        m_control->State().AddFile(f);
    }
    // From here on the control server writes file-server hosts zero-padded.
    m_control->State().SetZeroPaddedHosts(true);
    ASSERT_TRUE(m_control->Start(control));
    m_fileServer.reset(new provider::Provider);
    ASSERT_TRUE(m_fileServer->Start(fileHost));
    provider::Provider octalReading;
    ASSERT_TRUE(octalReading.Start(octal));
    NewTab();
    Load();
    ASSERT_EQ(Names(), (std::vector<std::wstring>{L"one.txt", L"two.txt"}));
    // Neither row gets a host or a link; both are ticked for the delete.
    for (CUploaded* row : m_tab->m_arrRows) {
        EXPECT_TRUE(row->m_strLink.IsEmpty()) << W(row->m_strLink);
        EXPECT_TRUE(row->m_strServerHost.IsEmpty());
        ClickBox(row->m_chkSelect);
    }
    Delete();
    ASSERT_TRUE(PumpUntil([&] { return !m_tab->DeleteRunning(); }, 10000));
    // None of the three servers receives a delete, yet the delete still ends in its reload.
    EXPECT_EQ(Requests(octalReading, protocol::MSG_CODE_REQ_DELETE_FILE), 0u);
    EXPECT_EQ(Requests(*m_fileServer, protocol::MSG_CODE_REQ_DELETE_FILE), 0u);
    EXPECT_EQ(Requests(*m_control, protocol::MSG_CODE_REQ_DELETE_FILE), 0u);
    EXPECT_EQ(Requests(*m_control, protocol::MSG_CODE_REQ_FILE_LIST), 2u);  // the reload after 删除
    EXPECT_EQ(m_tab->m_nRowCount, 2);
    octalReading.Stop();
}

// The stand-in's garbage mode writes file-server lengths no record fits: every row still gets its
// link, and 删除 reaches the file server for each ticked row.
TEST_F(UploadedTabTest, AFileServerLengthThatIsGarbageGivesEveryRowItsLinkAndADeleteGoesThere) {
    StartServers({{"one.txt", 100, 30, true},
                  {"two.txt", 200, 50, true, kFileServerId + 1},
                  {"three.txt", 300, 70, true, kFileServerId + 2}});
    // Both extra server ids sit at the same file host, so all three files lead there.
    AddServers(*m_control, {kFileServerId + 1, kFileServerId + 2}, m_fileHost);
    // Turns on the garbage file-server lengths described above.
    m_control->State().SetHeaderGarbage(true);
    NewTab();
    Load();
    ASSERT_EQ(Names(), (std::vector<std::wstring>{L"one.txt", L"two.txt", L"three.txt"}));
    for (size_t i = 0; i < 3; ++i) {
        CUploaded& row = *m_tab->m_arrRows[i];
        EXPECT_EQ(W(row.m_strLink), L"http://" + Widen(m_fileHost) + L"/downAttach.do?file=key" + std::to_wstring(i))
            << i;
        ClickBox(row.m_chkSelect);
    }
    Delete();
    ASSERT_TRUE(PumpUntil([&] { return !m_tab->DeleteRunning(); }, 10000));
    const std::vector<uint64_t> deleted = DeletedIds(*m_fileServer);
    // The file server receives one delete per row, in list order, matching m_fileIds.
    EXPECT_EQ(deleted, m_fileIds);
}

// The control server leaves one server id's question unanswered and answers the others: only
// that server's row goes without its link; the rows after it keep theirs, and 删除 reaches them.
TEST_F(UploadedTabTest, AFileServerQuestionLeftUnansweredCostsOnlyThatServersLinks) {
    // Files two and four share server kFileServerId + 1, whose question goes unanswered.
    StartServers({{"one.txt", 100, 30, true},
                  {"two.txt", 200, 50, true, kFileServerId + 1},
                  {"three.txt", 300, 70, true, kFileServerId + 2},
                  {"four.txt", 400, 90, true, kFileServerId + 1}});
    AddServers(*m_control, {kFileServerId + 1, kFileServerId + 2}, m_fileHost);
    m_control->State().SetUnansweredFileServer(kFileServerId + 1);
    NewTab();
    Load();
    ASSERT_EQ(Names(), (std::vector<std::wstring>{L"one.txt", L"two.txt", L"three.txt", L"four.txt"}));
    for (size_t i = 0; i < 4; ++i) {
        CUploaded& row = *m_tab->m_arrRows[i];
        const bool unanswered = i == 1 || i == 3;
        EXPECT_EQ(W(row.m_strLink),
                  unanswered ? std::wstring()
                             : L"http://" + Widen(m_fileHost) + L"/downAttach.do?file=key" + std::to_wstring(i))
            << i;
        ClickBox(row.m_chkSelect);
    }
    Delete();
    // Only files one and three, whose servers answered, are deleted at the file server.
    ASSERT_TRUE(PumpUntil([&] { return !m_tab->DeleteRunning(); }, 40000));
    const std::vector<uint64_t> deleted = DeletedIds(*m_fileServer);
    EXPECT_EQ(deleted, (std::vector<uint64_t>{m_fileIds[0], m_fileIds[2]}));
}

// Another user logged in after the list was read: 删除 deletes the ticked files as the user whose
// list it is, and the list it loads afterwards is that user's too.
TEST_F(UploadedTabTest, DeleteAfterAnotherUserLoggedInGoesUnderTheListedUser) {
    StartServers(std::vector<Stored>(std::begin(kFiveFiles), std::end(kFiveFiles)));
    NewTab();
    Load();
    ASSERT_EQ(m_tab->m_nRowCount, 5);
    // The login changes after the list was loaded.
    g_LoginSession.m_nUserId = kUserId + 1;
    // The ids of the two ticked rows, in shown order, as the deletes must carry them.
    const uint64_t ticked[] = {m_tab->m_arrRows[1]->m_nFileId, m_tab->m_arrRows[3]->m_nFileId};
    ClickBox(m_tab->m_arrRows[1]->m_chkSelect);
    ClickBox(m_tab->m_arrRows[3]->m_chkSelect);
    Delete();
    ASSERT_TRUE(PumpUntil([&] { return !m_tab->DeleteRunning(); }, 10000));

    const auto deletes = m_fileServer->State().RequestsOf(protocol::MSG_CODE_REQ_DELETE_FILE);
    ASSERT_EQ(deletes.size(), 2u);
    for (size_t i = 0; i < deletes.size(); ++i) {
        protocol::UserFileRequest q;
        ASSERT_EQ(deletes[i].bytes.size(), sizeof q);
        std::memcpy(&q, deletes[i].bytes.data(), sizeof q);
        // Each delete names the listed user, kUserId, not the one now logged in.
        EXPECT_EQ(q.userId, kUserId) << i;
        EXPECT_EQ(q.fileId, ticked[i]) << i;
    }
    // The reload's request body starts, right after the packet header, with the user id it lists
    // for, which must be kUserId too.
    const auto lists = m_control->State().RequestsOf(protocol::MSG_CODE_REQ_FILE_LIST);
    ASSERT_EQ(lists.size(), 2u);
    uint64_t reloadedFor = 0;
    ASSERT_GE(lists[1].bytes.size(), sizeof(protocol::PacketHeader) + sizeof reloadedFor);
    std::memcpy(&reloadedFor, lists[1].bytes.data() + sizeof(protocol::PacketHeader), sizeof reloadedFor);
    EXPECT_EQ(reloadedFor, kUserId);
    EXPECT_EQ(m_tab->m_nRowCount, 5);  // the listed user's files, as the control server still lists them
}

// Answers the rename prompt as a person does: types the name into the input box and clicks OK.
struct InputBoxAnswer {
    // Only one instance answers at a time: s_current points at the newest, and the destructor
    // clears it.
    static inline InputBoxAnswer* s_current = nullptr;
    std::wstring text;
    int shown = 0;
    ULONGLONG okAt = 0;  // when OK was clicked
    UINT_PTR timer = 0;
    explicit InputBoxAnswer(std::wstring answer) : text(std::move(answer)) {
        s_current = this;
        // A timer with no window calls Tick every 50 ms from any message loop this thread runs,
        // including the input box's modal loop.
        timer = SetTimer(nullptr, 0, 50, &Tick);
    }
    ~InputBoxAnswer() {
        KillTimer(nullptr, timer);
        s_current = nullptr;
    }
    // Visit skips windows that are hidden or lack the edit box or OK. At the first with both, it
    // types the answer, notes the time, posts a click to OK and returns FALSE to end the
    // enumeration.
    static BOOL CALLBACK Visit(HWND h, LPARAM) {
        if (!IsWindowVisible(h) || !GetDlgItem(h, CInputBox::IDC_EDIT) || !GetDlgItem(h, IDOK)) return TRUE;
        InputBoxAnswer& a = *s_current;
        ++a.shown;
        SetDlgItemTextW(h, CInputBox::IDC_EDIT, a.text.c_str());
        a.okAt = loopback::Now();
        PostMessageW(GetDlgItem(h, IDOK), BM_CLICK, 0, 0);
        return FALSE;
    }
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
        if (s_current) EnumThreadWindows(GetCurrentThreadId(), &Visit, 0);
    }
};

// Another user logged in after the list was read: a rename goes out as the user whose list it
// is, and on a worker, so a control server that never takes the connection holds no window.
TEST_F(UploadedTabTest, RenameAfterAnotherUserLoggedInGoesUnderTheListedUserAndHoldsNoWindow) {
    StartServers({{"old.txt", 10, 1, true}});
    NewTab();
    Load();
    ASSERT_EQ(m_tab->m_nRowCount, 1);
    g_LoginSession.m_nUserId = kUserId + 1;
    CUploaded& row = *m_tab->m_arrRows[0];
    // Each rename must show the input box once and have updated the label by the time the click
    // returns; the lambda gives how long after OK the window thread got back.
    const auto rename = [&](const wchar_t* name) {
        InputBoxAnswer answer(name);
        row.SendMessage(WM_COMMAND, MAKEWPARAM(CUploaded::IDC_RENAME, STN_CLICKED),
                        reinterpret_cast<LPARAM>(row.m_lnkRename.m_hWnd));
        EXPECT_EQ(answer.shown, 1);
        EXPECT_EQ(W(row.m_stcName.GetWindowText()), name);  // at once, whatever the server does
        return loopback::Now() - answer.okAt;
    };

    rename(L"new.txt");
    ASSERT_TRUE(m_control->State().WaitForRequests(protocol::MSG_CODE_REQ_RENAME_FILE, 1, 5000));
    const auto renames = m_control->State().RequestsOf(protocol::MSG_CODE_REQ_RENAME_FILE);
    ASSERT_EQ(renames[0].bytes.size(), sizeof(protocol::RenameFileRequest));
    protocol::RenameFileRequest q;
    std::memcpy(&q, renames[0].bytes.data(), sizeof q);
    // The request carries the listed user and file even though another user is logged in.
    EXPECT_EQ(q.userId, kUserId);
    EXPECT_EQ(q.fileId, m_fileIds[0]);
    EXPECT_EQ(protocol::ReadTextField(q.newName, sizeof q.newName), "new.txt");

    // The control server now takes no connection: its connect waits for the time-out.
    const std::string silentHost = g_controls.Next();
    // Where loopback answers every connect, no connect can be kept waiting, and the test is
    // skipped.
    loopback::FullBacklog silent(silentHost.c_str());
    if (!silent.Ready()) GTEST_SKIP() << "loopback answers every connect here";
    g_Settings.m_strServerAddr = upload_test::Wide(silent.Ip());
    g_Settings.SetServerPort(silent.Port());
    loopback::HeldUp heldUp;
    // The window thread is back from the click at once, not after the connect's time-out.
    const ULONGLONG took = rename(L"later.txt");
    // The click returns soon after OK while the connect still waits, and the old control server
    // saw no second rename.
    EXPECT_LT(took, 1000u + heldUp.Ms());
    EXPECT_EQ(Requests(*m_control, protocol::MSG_CODE_REQ_RENAME_FILE), 1u);
    // The tab's end stops the rename under way.
    m_tab.reset();
    EXPECT_TRUE(letgo::WaitAll(3000));
}

// A delete waiting on a file server that never takes its connection: closing the main window
// stops it, and the close is not held for the connect's time-out.
TEST_F(UploadedTabTest, ClosingTheMainWindowWhileADeleteWaitsOnItsServerEndsAtOnce) {
    StartServers(std::vector<Stored>(std::begin(kFiveFiles), std::end(kFiveFiles)));
    // A main window of its own, since this test closes it.
    TestMain main;
    ASSERT_TRUE(test_capture::CreatePlainWindow(main, L"FerrantUploadedTestClosing", CRect(0, 0, 560, 460)));
    NewTab(&main);
    Load();
    ASSERT_EQ(m_tab->m_nRowCount, 5);
    loopback::FullBacklog silent(m_fileHost.c_str());
    if (!silent.Ready()) GTEST_SKIP() << "loopback answers every connect here";
    g_Settings.SetServerPort(silent.Port());  // the file server's port, where nobody accepts
    ClickBox(m_tab->m_arrRows[0]->m_chkSelect);
    ClickBox(m_tab->m_arrRows[2]->m_chkSelect);
    Delete();
    // After 300 ms the delete is still running, held at the connect.
    Pump(300);
    ASSERT_TRUE(m_tab->DeleteRunning());

    loopback::HeldUp heldUp;
    const ULONGLONG t0 = loopback::Now();
    // SendMessage returns only once WM_CLOSE is handled; by then the tab's window must be gone and
    // under a second have passed.
    main.SendMessage(WM_CLOSE);
    const ULONGLONG took = loopback::Now() - t0;
    EXPECT_FALSE(::IsWindow(m_tab->m_hWnd));
    EXPECT_LT(took, 1000u + heldUp.Ms());
    // The tab object is destroyed here, after its window.
    m_tab.reset();
    // The stopped delete ends within moments too.
    EXPECT_TRUE(letgo::WaitAll(3000));
}

}  // namespace
