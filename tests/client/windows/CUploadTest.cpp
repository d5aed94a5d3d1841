/*
 * Drives the upload page (CUpload) and its rows (CUploading) in real windows on the test thread,
 * against a local provider::Provider that answers the control and data requests. One main window
 * lives for the whole suite and records the row pointers handed over through WM_UPLOAD_DONE. For
 * each test or case, a provider is started with one user and one server, a page is created, and
 * the page's file chooser is replaced by a lambda that returns m_choice. Tests add files through
 * the browse click, rebuild rows through WM_LOAD_UNFINISHED_UPLOADS from files stored
 * part-received on the provider, and change the provider's replies; they then check rows, message
 * boxes, requests seen and bytes held. The order is StartProvider, then NewPage, then Add or
 * Reload; TearDown drops the chooser and the page before stopping the provider.
 */
#include <winsock2.h>
#include <windows.h>
#include <dlgs.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/app/CAppSettings.h"
#include "client/session/CLoginSession.h"
#include "client/windows/CFloatWnd.h"
#include "client/windows/CUpload.h"
#include "controls/CScrollHelper.h"
#include "provider/Provider.h"
#include "tests/support/Capture.h"
#include "tests/support/TipsWatch.h"
#include "tests/support/UploadTestSupport.h"

namespace {

// Registering at namespace scope installs the environment before any test runs; gtest takes
// ownership of it and deletes it at the end.
testing::Environment* const g_environment =
    testing::AddGlobalTestEnvironment(new upload_test::WindowNetworkEnvironment);

// The one user id used by the login session, the provider's account and every stored file, so the
// page's questions and the server's records refer to the same user.
const uint64_t kUserId = 91;
// The exact texts TipsWatch must read from the message boxes: refused for lack of space, for a
// path already listed, and for the total over the ceiling.
const wchar_t kNoSpace[] = L"您的剩余空间不足，请重新选择文件";
const wchar_t kDuplicate[] = L"本文件正在上传，请重新选择文件";
const wchar_t kCeiling[] = L"同时上传文件不允许超过定值，请等待";

// Every provider in this file takes its address from this prefix, one per StartProvider call, and
// the settings' server address is pointed at it.
upload_test::Addresses g_addresses("127.0.33.");

using test_capture::Pump;
using test_capture::PumpUntil;

// The main dialog as far as the page sees it: takes the finished rows it is told of.
class TestMain : public CWnd {
public:
    // Every WPARAM received with WM_UPLOAD_DONE, in arrival order; SetUp clears it, and tests
    // compare it with a row's pointer or with the probe value.
    std::vector<WPARAM> done;

protected:
    // Only records the value and never dereferences it, so comparing it after the page has let the
    // row go is harmless.
    LRESULT OnDone(WPARAM row, LPARAM) {
        done.push_back(row);
        return 0;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(TestMain, CWnd)
    ON_MESSAGE(WM_UPLOAD_DONE, &TestMain::OnDone)
END_MESSAGE_MAP()

std::wstring W(const CString& s) { return std::wstring(static_cast<LPCWSTR>(s)); }

// A file of `size` bytes: small ones hold a pattern, large ones only a length (no upload reads them).
struct LocalFile {
    CString path;
    uint64_t size = 0;
    // Filled only for files up to 1 MiB and empty for larger ones, so comparing server content
    // with it means something only for small files.
    std::vector<uint8_t> bytes;
};

class UploadPageTest : public testing::Test {
protected:
    // Made once, because every page is created as its child; 560x420 leaves room for the 540x380
    // that NewPage gives the page.
    static void SetUpTestSuite() {
        s_main = new TestMain;
        test_capture::CreatePlainWindow(*s_main, L"FerrantPageTestMain", CRect(0, 0, 560, 420));
    }
    static void TearDownTestSuite() {
        delete s_main;
        s_main = nullptr;
    }
    // The globals the page reads are reset before every test, since tests and cases change them:
    // the send-thread setting at 3, the protocol's two ports, and a logged-in session for kUserId.
    void SetUp() override {
        ASSERT_TRUE(s_main && s_main->m_hWnd);
        s_main->done.clear();
        g_Settings.m_nMaxSendFileThread = 3;
        g_Settings.SetServerPort(protocol::kControlPort);
        g_Settings.m_nSecondPort = protocol::kDataPort;
        g_LoginSession.m_nUserId = kUserId;
        g_LoginSession.m_bLoggedIn = true;
    }
    // The chooser lambda captures this and is cleared first; the page goes before the provider it
    // talks to is stopped; m_provider is null in a test that never called StartProvider.
    void TearDown() override {
        CUpload::Chooser() = nullptr;
        m_page.reset();
        if (m_provider) m_provider->Stop();
    }

    // Each call replaces the previous provider: one account with `used` of `total` bytes and one
    // server, id 4, at the new address on the data port, matching StoreUnfinished's default
    // serverId. The default total of 10^12 bytes keeps the space check out of the way.
    void StartProvider(uint64_t used = 0, uint64_t total = 1000000000000ull) {
        m_address = g_addresses.Next();
        g_Settings.m_strServerAddr = upload_test::Wide(m_address);
        m_provider.reset(new provider::Provider);
        provider::UserAccount user;
        user.mail = "page@example.com";
        user.userId = kUserId;
        user.usedSpace = used;
        user.totalSpace = total;
        m_provider->State().AddUser(user);
        protocol::ServerInfo server;
        server.serverId = 4;
        server.host = m_address;
        server.port = protocol::kDataPort;
        m_provider->State().AddServer(server);
        // ASSERT inside a void helper only leaves the helper; the calling test goes on after a
        // failed start.
        ASSERT_TRUE(m_provider->Start(m_address));
    }

    // A row rebuilt from the server's list: paused, resumable, named, at the listed percentage.
    static void ExpectReloaded(CUploading& row, uint64_t fileId, const wchar_t* name, const wchar_t* percent) {
        EXPECT_EQ(row.State(), CUploading::STATE_RESUMABLE);
        EXPECT_TRUE(row.m_bPause.load());
        EXPECT_EQ(row.m_nFileId.load(), fileId);
        EXPECT_EQ(W(row.m_lnkPauseResume.GetWindowText()), L"续传");
        EXPECT_EQ(W(row.m_stcFileName.GetWindowText()), name);
        CString shown;
        row.GetDlgItemText(CUploading::IDC_PERCENT, shown);
        EXPECT_EQ(W(shown), percent);
    }

    // reset builds the new page before it destroys the old one, so for a moment two pages are
    // children of s_main.
    CUpload& NewPage() {
        m_page.reset(new CUpload(s_main));
        EXPECT_TRUE(m_page->Create(CUpload::IDD, s_main));
        m_page->MoveWindow(0, 0, 540, 380);
        m_page->ShowWindow(SW_SHOW);
        // The page receives whatever m_choice holds at the moment of the click; an empty choice
        // returns false, which is how a cancelled dialog is represented.
        CUpload::Chooser() = [this](std::vector<CString>& paths) {
            paths = m_choice;
            return !paths.empty();
        };
        // Gives the page's queued messages a chance to run before a test inspects it.
        Pump(50);
        return *m_page;
    }

    // Default names are file<N>.bin with N the count of files so far, so after m_files.clear()
    // names restart at file0 and CREATE_ALWAYS overwrites the old file.
    LocalFile& NewFile(uint64_t size, const wchar_t* name = nullptr) {
        CString path = m_folder.File(name ? name : (L"file" + std::to_wstring(m_files.size()) + L".bin").c_str());
        HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(h, INVALID_HANDLE_VALUE);
        LocalFile file;
        file.path = path;
        file.size = size;
        // Files up to 1 << 20 = 1048576 bytes get the pattern (i * 7 + 3) mod 256, for example
        // byte 0 is 3 and byte 40 is 283 - 256 = 27. Larger files are only extended by moving the
        // pointer to `size` and setting the end, so nothing is written or kept.
        if (size <= 1 << 20) {
            file.bytes.resize(size);
            for (size_t i = 0; i < size; ++i) file.bytes[i] = static_cast<uint8_t>(i * 7 + 3);
            DWORD written = 0;
            // A zero-byte file skips the write and stays empty.
            if (size) WriteFile(h, file.bytes.data(), static_cast<DWORD>(size), &written, nullptr);
        } else {
            LARGE_INTEGER at;
            at.QuadPart = static_cast<LONGLONG>(size);
            SetFilePointerEx(h, at, nullptr, FILE_BEGIN);
            SetEndOfFile(h);
        }
        CloseHandle(h);
        m_files.push_back(std::move(file));
        return m_files.back();
    }

    // A click on "浏览" that chooses `paths`; the message boxes it shows are read and closed.
    std::vector<CString> Add(const std::vector<CString>& paths) {
        // The chooser lambda reads m_choice during the synchronous SendMessage, and TipsWatch,
        // alive across that call, collects the text of each message box the click raises, in
        // order.
        m_choice = paths;
        TipsWatch tips;
        // SendMessage returns only after the page has handled the click, so rows and boxes are
        // settled when Add returns; the LPARAM is the button's own window, as a real click sends
        // it.
        m_page->SendMessage(WM_COMMAND, MAKEWPARAM(CUpload::IDC_BROWSE, BN_CLICKED),
                            reinterpret_cast<LPARAM>(m_page->m_btnBrowse.m_hWnd));
        return tips.texts;
    }

    // Empty view: the quota line and all three hints visible, the browse button with its first
    // caption, and the row container either not created yet or hidden.
    bool EmptyView() {
        CUpload& page = *m_page;
        for (int id : {CUpload::IDC_QUOTA, CUpload::IDC_HINT1, CUpload::IDC_HINT2, CUpload::IDC_HINT3}) {
            if (!::IsWindowVisible(::GetDlgItem(page, id))) return false;
        }
        return W(page.m_btnBrowse.GetWindowText()) == L"浏览" &&
               !(page.m_frame.IsWindow() && page.m_frame.IsWindowVisible());
    }
    // The list view is the exact opposite: all four hidden, the other caption, and the container
    // visible.
    bool ListView() {
        CUpload& page = *m_page;
        for (int id : {CUpload::IDC_QUOTA, CUpload::IDC_HINT1, CUpload::IDC_HINT2, CUpload::IDC_HINT3}) {
            if (::IsWindowVisible(::GetDlgItem(page, id))) return false;
        }
        return W(page.m_btnBrowse.GetWindowText()) == L"继续添加" && page.m_frame.IsWindowVisible();
    }
    // Counts every request of that code since the provider started, so tests subtract a count
    // taken earlier.
    size_t Requests(uint32_t code) { return m_provider->State().RequestsOf(code).size(); }
    // Waits up to 10 s for the file to finish on the server, then compares the stored bytes with
    // the local pattern.
    bool Holds(uint64_t fileId, const LocalFile& file) {
        m_provider->State().WaitForFinished(fileId, 10000);
        protocol::Bytes content;
        return m_provider->State().Content(fileId, content) && content == file.bytes;
    }

    // A file the server holds in part: `segments` equal pieces, each received up to `received` of it.
    uint64_t StoreUnfinished(const LocalFile& file, uint32_t segments, const std::vector<uint32_t>& received,
                             uint32_t serverId = 4) {
        // piece is size / segments rounded down, and the last segment takes the remainder: 1000
        // bytes in 3 gives lengths 333, 333 and 334 starting at 0, 333 and 666. Received counts
        // are clamped to each length, the real bytes are copied only for those prefixes with zeros
        // elsewhere, and `received` needs one entry per segment.
        provider::StoredFile stored;
        stored.userId = kUserId;
        stored.serverId = serverId;
        std::string path(WideToUtf8String(file.path));
        stored.path = path;
        // With no backslash, rfind gives npos and npos + 1 wraps to 0, so the whole path becomes
        // the name.
        stored.name = path.substr(path.rfind('\\') + 1);
        // The size comes from the kept bytes, so a file above 1 MiB would be stored with size 0.
        stored.size = file.bytes.size();
        const uint32_t piece = static_cast<uint32_t>(stored.size / segments);
        stored.data.assign(stored.size, 0);
        for (uint32_t i = 0; i < segments; ++i) {
            provider::SegmentState s;
            s.number = i;
            s.start = i * piece;
            s.length = i + 1 == segments ? static_cast<uint32_t>(stored.size) - s.start : piece;
            s.received = std::min(received[i], s.length);
            std::copy_n(file.bytes.begin() + s.start, s.received, stored.data.begin() + s.start);
            stored.segments.push_back(s);
        }
        return m_provider->State().AddFile(stored);
    }
    void Reload() {
        uint64_t user = kUserId;
        // The message carries a pointer to the user id; the listing can end after SendMessage
        // returns, so the page's Loading flag is waited on for up to 30 s.
        m_page->SendMessage(WM_LOAD_UNFINISHED_UPLOADS, reinterpret_cast<WPARAM>(&user));
        EXPECT_TRUE(PumpUntil([&] { return !m_page->Loading(); }, 30000));
    }

    static TestMain* s_main;
    std::unique_ptr<provider::Provider> m_provider;
    std::unique_ptr<CUpload> m_page;
    std::string m_address;
    std::vector<CString> m_choice;
    TempDir m_folder;
    std::deque<LocalFile> m_files;  // references stay valid as files are added
};

TestMain* UploadPageTest::s_main = nullptr;

TEST_F(UploadPageTest, AddChecksSpaceDuplicatesAndTheCeiling) {
    // With 90 used of 100, 10 bytes are free: a 9-byte file is listed, while 10 and 11 are
    // refused, so a file must be smaller than the free space. In "refusal drops the rest" the
    // first 5-byte file is listed, the 20-byte file is asked about and refused, and the last file
    // is neither asked about nor listed: two space questions, one row.
    struct Case {
        // In the ceiling cases, after the first click holds 600000000 + 400000000 = 1000000000
        // bytes, a 1-byte file is still listed, while at 1000000001 it is refused; both send three
        // space questions, so the ceiling check follows the file's question. 4294967396 is 100
        // past 2^32 and 3000000000 is past 2^31, values that would wrap in a 32-bit count; each is
        // listed alone, and the 5-byte file after it is refused.
        const char* name;
        // In the duplicate cases the upper-cased path is refused after its own space question; in
        // "third never asked" that refusal also stops the last path of the same click.
        uint64_t used, total;
        std::vector<uint64_t> sizes;         // the files made for the case
        std::vector<std::vector<int>> adds;  // each click's choice, by file index (negative: the path upper-cased)
        size_t rows;                         // rows at the end
        std::vector<const wchar_t*> tips;    // boxes shown, in order
        size_t spaceQueries;                 // 226 sent by the clicks
    } cases[] = {
        {"below the space", 90, 100, {9}, {{0}}, 1, {}, 1},
        {"equal to the space", 90, 100, {10}, {{0}}, 0, {kNoSpace}, 1},
        {"above the space", 90, 100, {11}, {{0}}, 0, {kNoSpace}, 1},
        {"refusal drops the rest", 90, 100, {5, 20, 5}, {{0, 1, 2}}, 1, {kNoSpace}, 2},
        {"duplicate in other case", 0, 1000, {5}, {{0}, {-1}}, 1, {kDuplicate}, 2},
        {"third never asked", 0, 1000, {5, 5}, {{0, -1, 1}}, 1, {kDuplicate}, 2},
        {"ceiling reached exactly", 0, 1ull << 40, {600000000, 400000000, 1}, {{0, 1}, {2}}, 3, {}, 3},
        {"ceiling passed", 0, 1ull << 40, {600000000, 400000001, 1}, {{0, 1}, {2}}, 2, {kCeiling}, 3},
        // Past 4 GiB a file counts whole, also while its row has not started yet.
        {"file past 4 GiB", 0, 1ull << 40, {4294967396, 5}, {{0, 1}}, 1, {kCeiling}, 2},
        {"file past 2 GiB", 0, 1ull << 40, {3000000000, 5}, {{0, 1}}, 1, {kCeiling}, 2},
    };
    // Each case gets its own provider, files and page; refused uploads keep the rows listed, so
    // their count and sizes can be checked.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartProvider(c.used, c.total);
        m_provider->State().SetRefuseUploads(true);  // rows stay listed, nothing is sent
        m_files.clear();
        for (uint64_t size : c.sizes) NewFile(size);
        NewPage();
        const size_t before = Requests(protocol::MSG_CODE_REQ_USER_SPACE);
        std::vector<CString> tips;
        for (const auto& add : c.adds) {
            std::vector<CString> paths;
            for (int i : add) {
                // A negative index -k picks file k - 1 (so -1 is file 0) and upper-cases its path,
                // so the duplicate check has to ignore case.
                CString p = m_files[static_cast<size_t>(i < 0 ? -i - 1 : i)].path;
                if (i < 0) p.MakeUpper();
                paths.push_back(p);
            }
            for (const CString& t : Add(paths)) tips.push_back(t);
        }
        // The count field must agree with the vector.
        EXPECT_EQ(m_page->m_arrRows.size(), c.rows);
        EXPECT_EQ(m_page->m_nRowCount, static_cast<int32_t>(c.rows));
        for (CUploading* row : m_page->m_arrRows) {
            for (const LocalFile& f : m_files) {
                // Rows are matched to files ignoring case, and each must hold the full 64-bit
                // size.
                if (row->m_strFilePath.CompareNoCase(f.path) == 0) {
                    EXPECT_EQ(row->m_nFileSize.load(), f.size);
                }
            }
        }
        ASSERT_EQ(tips.size(), c.tips.size());
        for (size_t i = 0; i < tips.size(); ++i) EXPECT_EQ(W(tips[i]), c.tips[i]);
        EXPECT_EQ(Requests(protocol::MSG_CODE_REQ_USER_SPACE) - before, c.spaceQueries);
        // Whatever the outcome, the view follows the row count: none gives the empty view, any
        // gives the list.
        EXPECT_EQ(c.rows == 0 ? EmptyView() : ListView(), true);
        // Page before provider, as in TearDown; the next case starts a new provider.
        m_page.reset();
        m_provider->Stop();
    }
}

TEST_F(UploadPageTest, FileAnotherProgramReadsIsUploadedAndOneItWritesIsRefused) {
    StartProvider();
    CUpload& page = NewPage();
    // A reader that lets others read too, as a viewer does.
    LocalFile& read = NewFile(70000, L"read.bin");
    // The reader stays open for the whole upload, and the row must still reach STATE_DONE with the
    // server holding the same bytes.
    HANDLE reader = CreateFileW(read.path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(Add({read.path}).empty());
    ASSERT_EQ(page.m_arrRows.size(), 1u);
    CUploading& row = *page.m_arrRows[0];
    ASSERT_TRUE(PumpUntil([&] { return row.State() == CUploading::STATE_DONE; }, 20000));
    EXPECT_TRUE(Holds(row.m_nFileId, read));
    CloseHandle(reader);

    // A file gone, one nobody may read, and one still being written (a download that lets
    // others read and write): a message, the rows as they were, nothing asked.
    LocalFile& locked = NewFile(100, L"locked.bin");
    // Share mode 0 makes every other open of locked.bin fail while owner is open.
    HANDLE owner = CreateFileW(locked.path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(owner, INVALID_HANDLE_VALUE);
    LocalFile& written = NewFile(100, L"written.bin");
    // The writer shares both read and write, yet the page must still refuse the file with the
    // read-error message.
    HANDLE writer = CreateFileW(written.path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    // No refused path may send a space question, so each refusal comes before any request.
    const size_t asked = Requests(protocol::MSG_CODE_REQ_USER_SPACE);
    // missing.bin is never created.
    for (const CString& path : {m_folder.File(L"missing.bin"), locked.path, written.path}) {
        std::vector<CString> tips = Add({path});
        ASSERT_EQ(tips.size(), 1u);
        EXPECT_EQ(W(tips[0]), L"文件读取错误，该文件已被占用、移动或删除。");
        EXPECT_EQ(page.m_arrRows.size(), 1u);
        EXPECT_TRUE(ListView());
    }
    EXPECT_EQ(Requests(protocol::MSG_CODE_REQ_USER_SPACE), asked);
    CloseHandle(owner);
    CloseHandle(writer);
}

TEST_F(UploadPageTest, ViewSwitchesWithTheRows) {
    StartProvider();
    m_provider->State().SetRefuseUploads(true);
    CUpload& page = NewPage();
    EXPECT_TRUE(EmptyView());
    // No row container exists before the first row.
    EXPECT_FALSE(page.m_frame.IsWindow());
    page.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    Pump(300);
    test_capture::SaveWindow(page, "upload_page_empty");

    // A choice that is cancelled changes nothing.
    Add({});
    EXPECT_TRUE(EmptyView());

    // One file turns the page to the list view.
    Add({NewFile(100).path});
    EXPECT_TRUE(ListView());
    ASSERT_EQ(page.m_arrRows.size(), 1u);

    // Enter and Escape in the page or a row neither close the page nor cancel the row.
    CUploading* row = page.m_arrRows[0];
    for (HWND target : {page.m_hWnd, row->m_hWnd}) {
        ::SendMessageW(target, WM_COMMAND, IDOK, 0);
        ::SendMessageW(target, WM_COMMAND, IDCANCEL, 0);
    }
    Pump(300);
    EXPECT_TRUE(page.IsWindowVisible());
    ASSERT_EQ(page.m_arrRows.size(), 1u);
    EXPECT_TRUE(row->IsWindowVisible());

    // The cancel link: the row goes once its threads have, and the empty view is back.
    row->SendMessage(WM_COMMAND, MAKEWPARAM(CUploading::IDC_CANCEL, STN_CLICKED),
                     reinterpret_cast<LPARAM>(row->m_lnkCancel.m_hWnd));
    EXPECT_TRUE(PumpUntil([&] { return page.m_arrRows.empty(); }, 10000));
    EXPECT_TRUE(EmptyView());
}

TEST_F(UploadPageTest, RowsStackAndScrollInTheContainer) {
    StartProvider();
    m_provider->State().SetRefuseUploads(true);
    CUpload& page = NewPage();
    std::vector<CString> paths;
    // Sizes 64 to 71, so each file is distinct.
    for (int i = 0; i < 8; ++i) paths.push_back(NewFile(64 + i).path);
    Add(paths);
    ASSERT_EQ(page.m_arrRows.size(), 8u);
    Pump(200);

    CRect client;
    page.GetClientRect(&client);
    // Row rectangles in the container's client coordinates, which is where the layout is checked.
    auto rowRect = [&](size_t i) {
        CRect r;
        page.m_arrRows[i]->GetWindowRect(&r);
        page.m_frame.ScreenToClient(&r);
        return r;
    };
    // The height of the first row is taken as the pitch, so every row must share it.
    const int h = rowRect(0).Height();
    // Rows stack with no gap: row i spans 5 + h * i to 5 + h * (i + 1), from x 1 to the client
    // width minus 11; with h 40, row 2 spans 85 to 125.
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(rowRect(i),
                  CRect(1, h * static_cast<int>(i) + 5, client.Width() - 11, h * static_cast<int>(i + 1) + 5))
            << i;
    }
    CScrollHelper& scroll = *page.m_frame.GetScrollHelper();
    // The display height h * 8 + 5 is exactly the last row's bottom, and the width comes from the
    // container's m_nScrollWidth.
    EXPECT_EQ(scroll.GetDisplaySize(), CSize(page.m_frame.m_nScrollWidth, h * 8 + 5));

    // One wheel notch over the container scrolls the rows one line up.
    CRect frameRect;
    page.m_frame.GetWindowRect(&frameRect);
    // A negative delta is one notch toward the user, which scrolls the content up; the point is
    // inside the container in screen coordinates, as WM_MOUSEWHEEL carries it.
    page.m_frame.SendMessage(WM_MOUSEWHEEL, MAKEWPARAM(0, -WHEEL_DELTA),
                             MAKELPARAM(frameRect.left + 10, frameRect.top + 10));
    Pump(100);
    const int moved = scroll.GetScrollPos().cy;
    EXPECT_GT(moved, 0);
    // The first row moves by exactly the scroll position.
    EXPECT_EQ(rowRect(0).top, 5 - moved);

    // A cancelled row leaves no gap, whatever the scroll position.
    CUploading* second = page.m_arrRows[1];
    second->SendMessage(WM_COMMAND, MAKEWPARAM(CUploading::IDC_CANCEL, STN_CLICKED),
                        reinterpret_cast<LPARAM>(second->m_lnkCancel.m_hWnd));
    ASSERT_TRUE(PumpUntil([&] { return page.m_arrRows.size() == 7; }, 10000));
    // The remaining seven rows keep the same pitch, shifted by the scroll position read again,
    // because it may change as the content shrinks.
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ(rowRect(i).top, h * static_cast<int>(i) + 5 - scroll.GetScrollPos().cy) << i;
}

TEST_F(UploadPageTest, ReloadBuildsPausedRowsThatResumeFromTheServersOffsets) {
    StartProvider();
    // a is 300000 bytes in three 100000 pieces with 100000 + 50000 + 0 received, 150000 or 50%; b
    // is 200000 in two 100000 pieces with 25000 each, 50000 or 25%; c's only segment is full, so
    // the reload leaves it out.
    LocalFile& a = NewFile(300000, L"a.bin");
    LocalFile& b = NewFile(200000, L"b.bin");
    LocalFile& c = NewFile(1000, L"c.bin");
    const uint64_t idA = StoreUnfinished(a, 3, {100000, 50000, 0});  // half of it
    const uint64_t idB = StoreUnfinished(b, 2, {25000, 25000});      // a quarter
    StoreUnfinished(c, 1, {1000});                                   // finished: not shown
    CUpload& page = NewPage();
    Reload();
    // Only a and b come back, in the order they were stored.
    ASSERT_EQ(page.m_arrRows.size(), 2u);
    EXPECT_TRUE(ListView());
    Pump(200);

    const struct {
        uint64_t id;
        const wchar_t* name;
        const wchar_t* percent;
        const LocalFile* file;
    } expected[] = {{idA, L"a.bin", L"50%", &a}, {idB, L"b.bin", L"25%", &b}};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        CUploading& row = *page.m_arrRows[i];
        ExpectReloaded(row, expected[i].id, expected[i].name, expected[i].percent);
        EXPECT_EQ(W(row.m_strFilePath), W(expected[i].file->path));
        // A rebuilt row runs nothing until it is resumed.
        EXPECT_FALSE(row.Busy());
    }
    test_capture::SaveWindow(page, "upload_page_reloaded");

    // Resume: the rest goes from the server's offsets, and the server ends with the file.
    const size_t dataBefore = m_provider->State().RequestsOf(protocol::MSG_CODE_SEND_FILE_DATA).size();
    CUploading& first = *page.m_arrRows[0];
    first.SendMessage(WM_COMMAND, MAKEWPARAM(CUploading::IDC_PAUSE_RESUME, STN_CLICKED),
                      reinterpret_cast<LPARAM>(first.m_lnkPauseResume.m_hWnd));
    ASSERT_TRUE(PumpUntil([&] { return first.State() == CUploading::STATE_DONE; }, 20000));
    protocol::Bytes content;
    ASSERT_TRUE(m_provider->State().Content(idA, content));
    EXPECT_TRUE(content == a.bytes);
    std::vector<provider::ReceivedRequest> data = m_provider->State().RequestsOf(protocol::MSG_CODE_SEND_FILE_DATA);
    // Each segment's first connection starts where the server's list said it stopped.
    std::map<uint32_t, uint32_t> firstOffsets;
    for (size_t i = dataBefore; i < data.size(); ++i) {
        protocol::SegmentRecord record;
        // The first bytes of each request are read as a SegmentRecord through memcpy, which needs
        // no alignment.
        std::memcpy(&record, data[i].bytes.data(), sizeof record);
        // emplace keeps the first offset seen for each segment, so later connections of the same
        // segment are ignored.
        firstOffsets.emplace(static_cast<uint32_t>(record.segmentNumber), static_cast<uint32_t>(record.offset));
    }
    // Each expected offset is start plus received: 0 + 100000, 100000 + 50000 and 200000 + 0.
    EXPECT_EQ(firstOffsets, (std::map<uint32_t, uint32_t>{{0, 100000}, {1, 150000}, {2, 200000}}));

    // "完成" hands the row to the main dialog and takes it off the page.
    CUploading* finished = &first;
    first.SendMessage(WM_COMMAND, MAKEWPARAM(CUploading::IDC_PAUSE_RESUME, STN_CLICKED),
                      reinterpret_cast<LPARAM>(first.m_lnkPauseResume.m_hWnd));
    ASSERT_TRUE(PumpUntil([&] { return page.m_arrRows.size() == 1; }, 5000));
    // The main window received exactly this row's pointer.
    EXPECT_EQ(s_main->done, std::vector<WPARAM>{reinterpret_cast<WPARAM>(finished)});

    // Cancelling a reloaded row deletes the server's copy.
    CUploading& second = *page.m_arrRows[0];
    second.SendMessage(WM_COMMAND, MAKEWPARAM(CUploading::IDC_CANCEL, STN_CLICKED),
                       reinterpret_cast<LPARAM>(second.m_lnkCancel.m_hWnd));
    ASSERT_TRUE(PumpUntil([&] { return page.m_arrRows.empty(); }, 10000));
    // The delete has no reply: the row goes once it is sent, the server drops the file once it
    // has read it.
    EXPECT_TRUE(m_provider->State().WaitForRequests(protocol::MSG_CODE_REQ_DELETE_FILE, 1, 10000));
    EXPECT_FALSE(m_provider->State().File(idB).has_value());
    EXPECT_TRUE(EmptyView());
}

TEST_F(UploadPageTest, ARecordWhoseServerDidNotAnswerIsShownResumableAndTheRestFollow) {
    StartProvider();
    // a is 3000 bytes in three 1000 pieces with 500 each, 1500 or 50%; b is 4000 in two 2000
    // pieces with 1000 each, 2000 or 50%, on server 5, which the provider does not list; c is 2000
    // in one piece with 500, 25%.
    LocalFile& a = NewFile(3000, L"a.bin");
    LocalFile& b = NewFile(4000, L"b.bin");
    LocalFile& c = NewFile(2000, L"c.bin");
    const uint64_t idA = StoreUnfinished(a, 3, {500, 500, 500});
    const uint64_t idB = StoreUnfinished(b, 2, {1000, 1000}, 5);
    const uint64_t idC = StoreUnfinished(c, 1, {500});
    // The second file-server question (b's server of its own) is answered by a header alone, on a
    // connection kept open.
    provider::ProviderState& state = m_provider->State();
    // The first change fires once and leaves its reply untouched; while handling the first
    // file-server reply it installs a second one-shot change for the next such question.
    provider::Fault first;
    first.times = 1;
    first.editReply = [&state](protocol::Bytes&) {
        provider::Fault headerOnly;
        headerOnly.times = 1;
        headerOnly.editReply = [](protocol::Bytes& reply) {
            // The reply is cut to the header's size, and the four bytes at offset 8 of it are
            // zeroed.
            reply.resize(sizeof(protocol::PacketHeader));
            const uint32_t none = 0;
            std::memcpy(reply.data() + 8, &none, sizeof none);
        };
        state.SetFault(protocol::MSG_CODE_REQ_FILE_SERVER, headerOnly);
    };
    state.SetFault(protocol::MSG_CODE_REQ_FILE_SERVER, first);
    CUpload& page = NewPage();
    Reload();
    ASSERT_EQ(page.m_arrRows.size(), 3u);
    EXPECT_TRUE(ListView());
    const struct {
        uint64_t id;
        const wchar_t* name;
        const wchar_t* percent;
        bool host;
    } expected[] = {{idA, L"a.bin", L"50%", true}, {idB, L"b.bin", L"50%", false}, {idC, L"c.bin", L"25%", true}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        CUploading& row = *page.m_arrRows[i];
        ExpectReloaded(row, expected[i].id, expected[i].name, expected[i].percent);
        // a and c get the provider's address as host; b, whose answer was only a header, keeps an
        // empty host yet is still shown resumable with cancel enabled.
        EXPECT_EQ(W(row.m_strHost), expected[i].host ? upload_test::Wide(m_address).GetString() : std::wstring());
        EXPECT_TRUE(row.m_lnkCancel.IsWindowEnabled());
    }
    // b keeps its two segments even though its server is unknown.
    EXPECT_EQ(page.m_arrRows[1]->m_nThreadCount.load(), 2);
}

TEST_F(UploadPageTest, HostileRepliesEndTheReloadCleanly) {
    using Edit = std::function<void(protocol::Bytes&)>;
    // In replies of at least 40 bytes, the 20 bytes from offset 20 become 'A', so no NUL ends a
    // string there; the row's host must still stay at 20 characters or fewer.
    const Edit hostWithoutNul = [](protocol::Bytes& reply) {
        if (reply.size() >= 12 + 28) std::memset(reply.data() + 12 + 8, 'A', 20);
    };
    struct Case {
        const char* name;
        uint32_t code;
        provider::Fault fault;
        size_t rows;
        uint32_t segmentsOfRow0;
    };
    // Builds a default Fault and applies one setter, so each case names only the field it changes.
    auto fault = [](std::function<void(provider::Fault&)> set) {
        provider::Fault f;
        set(f);
        return f;
    };
    const Case cases[] = {
        {"list closed mid-reply", protocol::MSG_CODE_REQ_FILE_LIST, fault([](auto& f) { f.shortBytes = 12 + 100; }), 0,
         0},
        {"list of huge length", protocol::MSG_CODE_REQ_FILE_LIST, fault([](auto& f) { f.bodyLength = 0xFFFFFFF0u; }), 0,
         0},
        {"list count beyond the body", protocol::MSG_CODE_REQ_FILE_LIST, fault([](auto& f) { f.count = 1000; }), 2, 3},
        // Each row without its server; the next question goes on a new connection.
        {"file server closed mid-reply", protocol::MSG_CODE_REQ_FILE_SERVER, fault([](auto& f) { f.shortBytes = 20; }),
         2, 3},
        {"host without NUL", protocol::MSG_CODE_REQ_FILE_SERVER, fault([&](auto& f) { f.editReply = hostWithoutNul; }),
         2, 3},
        // Each row without its segments (a resume asks for them again); the list goes on.
        {"segment list closed mid-reply", protocol::MSG_CODE_REQ_UPLOAD_INFO, fault([](auto& f) { f.shortBytes = 30; }),
         2, 0},
        {"segment count beyond the body", protocol::MSG_CODE_REQ_UPLOAD_INFO, fault([](auto& f) { f.count = 400; }), 2,
         3},
        {"silent list", protocol::MSG_CODE_REQ_FILE_LIST, fault([](auto& f) { f.stall = true; }), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartProvider();
        m_files.clear();
        LocalFile& a = NewFile(3000, L"a.bin");
        LocalFile& b = NewFile(2000, L"b.bin");
        // a is stored first with three segments and b with two; segmentsOfRow0 of 3 means row 0 is
        // a with its full list, and 0 means its segment list was lost.
        StoreUnfinished(a, 3, {10, 10, 10});
        StoreUnfinished(b, 2, {10, 10});
        // Set after the files are stored and before the page asks, so the change hits the reload.
        m_provider->State().SetFault(c.code, c.fault);
        CUpload& page = NewPage();
        Reload();
        // An ASSERT inside the loop ends the whole test at the first failing case.
        ASSERT_EQ(page.m_arrRows.size(), c.rows);
        if (c.rows) {
            EXPECT_EQ(page.m_arrRows[0]->m_nThreadCount.load(), static_cast<int32_t>(c.segmentsOfRow0));
            EXPECT_EQ(page.m_arrRows[0]->State(), CUploading::STATE_RESUMABLE);
            EXPECT_LE(page.m_arrRows[0]->m_strHost.GetLength(), 20);
        }
        EXPECT_EQ(c.rows ? ListView() : EmptyView(), true);
        m_page.reset();
        m_provider->Stop();
    }
}

TEST_F(UploadPageTest, ThePageAnswersPostedMessagesWhileTheServerHoldsTheList) {
    StartProvider();
    LocalFile& a = NewFile(3000, L"a.bin");
    LocalFile& b = NewFile(2000, L"b.bin");
    StoreUnfinished(a, 3, {10, 10, 10});
    StoreUnfinished(b, 2, {10, 10});
    // The list is answered only once the window has handled a message posted after the load.
    std::atomic<bool> handled{false};
    provider::Fault gate;
    gate.times = 1;
    gate.editReply = [&handled](protocol::Bytes&) {
        // The reply is held in 10 ms sleeps, at most 1500 of them or 15 s, and is released as soon
        // as handled turns true.
        for (int i = 0; i < 1500 && !handled; ++i) ::Sleep(10);
    };
    m_provider->State().SetFault(protocol::MSG_CODE_REQ_FILE_LIST, gate);
    CUpload& page = NewPage();
    // Static, so the pointer stays valid whenever the posted message is handled.
    static uint64_t s_user = kUserId;
    page.PostMessage(WM_LOAD_UNFINISHED_UPLOADS, reinterpret_cast<WPARAM>(&s_user));
    // The probe is posted to the main window after the load message, on the same thread, so by the
    // time it is recorded the load message has been dispatched; the value only needs to differ
    // from a row pointer.
    const WPARAM probe = 0x5EED;
    s_main->PostMessage(WM_UPLOAD_DONE, probe);
    ASSERT_TRUE(PumpUntil([&] { return !s_main->done.empty(); }, 30000));
    // All three are read while the list is still held, and only then released.
    const bool loadingAtProbe = page.Loading();
    const size_t rowsAtProbe = page.m_arrRows.size();
    // A file added before the list is in could not be told from its reloaded row.
    const bool browseAtProbe = ::IsWindowEnabled(page.m_btnBrowse.m_hWnd) != FALSE;
    handled = true;
    EXPECT_TRUE(loadingAtProbe);
    EXPECT_EQ(rowsAtProbe, 0u);
    EXPECT_FALSE(browseAtProbe);
    ASSERT_TRUE(PumpUntil([&] { return !page.Loading(); }, 30000));
    EXPECT_EQ(page.m_arrRows.size(), 2u);
    EXPECT_TRUE(::IsWindowEnabled(page.m_btnBrowse.m_hWnd));
    EXPECT_TRUE(ListView());
}

TEST_F(UploadPageTest, ClosingThePageWhileTheListWaitsOnASilentServerEndsTheLoad) {
    StartProvider();
    StoreUnfinished(NewFile(3000, L"a.bin"), 1, {10});
    provider::Fault silent;
    silent.stall = true;
    m_provider->State().SetFault(protocol::MSG_CODE_REQ_FILE_LIST, silent);
    CUpload& page = NewPage();
    uint64_t user = kUserId;
    // SendMessage returns while the listing still waits on the server.
    page.SendMessage(WM_LOAD_UNFINISHED_UPLOADS, reinterpret_cast<WPARAM>(&user));
    // The window is free at once; the listing waits on the server.
    EXPECT_TRUE(page.Loading());
    // The window is destroyed only once the provider has the request, so the load is surely in
    // flight.
    ASSERT_TRUE(m_provider->State().WaitForRequests(protocol::MSG_CODE_REQ_FILE_LIST, 1, 10000));
    page.DestroyWindow();
    // Destroying the window ends the load before DestroyWindow returns.
    EXPECT_FALSE(page.Loading());
    EXPECT_TRUE(page.m_arrRows.empty());
    // Any answer still in flight must not add a row.
    Pump(100);  // no late answer reaches the page
    EXPECT_TRUE(page.m_arrRows.empty());
}

TEST_F(UploadPageTest, ElevenSegmentsAreCutToTheTenARowHolds) {
    StartProvider();
    // 11000 bytes in eleven 1000-byte pieces with 500 received each: the row keeps the first ten,
    // so 10 * 500 = 5000 bytes count as done and the eleventh's 500 do not.
    LocalFile& a = NewFile(11000, L"eleven.bin");
    StoreUnfinished(a, 11, std::vector<uint32_t>(11, 500));
    CUpload& page = NewPage();
    Reload();
    ASSERT_EQ(page.m_arrRows.size(), 1u);
    EXPECT_EQ(page.m_arrRows[0]->m_nThreadCount.load(), 10);
    EXPECT_EQ(page.m_arrRows[0]->BytesDone(), 5000u);
}

TEST_F(UploadPageTest, QuotaLine) {
    // 1500000000 of 10000000000 is shown as 10.0GB and 1.5GB, so a GB here is 10^9 bytes, and 1.5
    // / 10 gives 15%; the total is also copied into the login session.
    StartProvider(1500000000, 10000000000);
    CUpload& page = NewPage();
    page.ShowSpaceInfo();
    EXPECT_TRUE(PumpUntil([&] { return !page.SpaceQueryPending(); }, 10000));
    EXPECT_EQ(W(page.m_stcQuota.GetWindowText()), L"● 空间信息: 10.0GB(已使用1.5GB,15%)");
    EXPECT_EQ(g_LoginSession.m_nTotalSpace, 10000000000u);

    // A server that accepts and never answers: the line waits for the time-out only, then
    // shows no share of a total it does not know.
    provider::Fault silent;
    silent.stall = true;
    // With the stalled reply the line falls back to 0B with no percentage, and the session's total
    // is reset to 0.
    m_provider->State().SetFault(protocol::MSG_CODE_REQ_USER_SPACE, silent);
    page.ShowSpaceInfo();
    EXPECT_TRUE(PumpUntil([&] { return !page.SpaceQueryPending(); }, 10000));
    EXPECT_EQ(W(page.m_stcQuota.GetWindowText()), L"● 空间信息: 0B(已使用0B)");
    EXPECT_EQ(g_LoginSession.m_nTotalSpace, 0u);
}

TEST_F(UploadPageTest, FloatingWindowGetsTheRowsInTurn) {
    StartProvider();
    m_provider->State().SetRefuseUploads(true);
    // The floating window keeps its place in .\Setting.ini of the working folder.
    TempWorkingFolder folder;
    CFloatWnd floating(s_main);
    ASSERT_TRUE(floating.Create(CFloatWnd::IDD, s_main));
    CUpload& page = NewPage();
    page.SetFloatWnd(&floating);

    // A tick with no rows leaves both texts empty.
    page.SendMessage(WM_TIMER, CUpload::kTimerId);
    EXPECT_EQ(W(floating.GetFirstText()), L"");
    EXPECT_EQ(W(floating.GetStatusLine()), L"");

    Add({NewFile(10, L"one.bin").path, NewFile(10, L"two.bin").path});
    ASSERT_EQ(page.m_arrRows.size(), 2u);
    Pump(300);
    // Speed and remaining time are set directly, so the floating window can only show what the
    // page copies from the rows.
    page.m_arrRows[0]->m_strSpeed = L"1.0KB/s";
    page.m_arrRows[0]->m_strRemain = L"00:00:11";
    page.m_arrRows[1]->m_strSpeed = L"2.0KB/s";
    page.m_arrRows[1]->m_strRemain = L"00:00:22";
    std::vector<std::wstring> current;
    // Each tick moves the status line to the next row and wraps around: row 0, row 1, row 0. The
    // first text lists every row, each entry ending in "\n\r".
    for (int tick = 0; tick < 3; ++tick) {
        page.SendMessage(WM_TIMER, CUpload::kTimerId);
        current.push_back(W(floating.GetStatusLine()));
    }
    EXPECT_EQ(current, (std::vector<std::wstring>{L"00:00:11", L"00:00:22", L"00:00:11"}));
    EXPECT_EQ(W(floating.GetFirstText()),
              L"文件名：one.bin速度：1.0KB/s剩余：00:00:11\n\r"
              L"文件名：two.bin速度：2.0KB/s剩余：00:00:22\n\r");
    // Page first, then the floating window it was given.
    m_page.reset();
    floating.DestroyWindow();
}

TEST_F(UploadPageTest, ClosingThePageStopsRunningRowsAndKeepsWhatTheServerHolds) {
    StartProvider();
    m_provider->State().SetThrottle(64 * 1024, true);
    CUpload& page = NewPage();
    // Three states at once: paused (rebuilt from the server), uploading and waiting for a retry.
    LocalFile& paused = NewFile(50000, L"paused.bin");
    // 50000 bytes in two 25000 pieces with 10000 + 5000 received; after Reload it is row 0.
    StoreUnfinished(paused, 2, {10000, 5000});
    Reload();
    LocalFile& big = NewFile(1 << 20, L"running.bin");
    LocalFile& refused = NewFile(1000, L"other.bin");
    Add({big.path});
    // Row 1 is running.bin; the wait is for its first bytes to reach the server.
    ASSERT_TRUE(PumpUntil([&] { return page.m_arrRows[1]->BytesDone() > 0; }, 10000));
    // From here uploads are refused, so the third row ends up waiting for a retry.
    m_provider->State().SetRefuseUploads(true);
    Add({refused.path});
    ASSERT_EQ(page.m_arrRows.size(), 3u);
    // Not asserted: the row may take longer than 5 s to show the retry link.
    PumpUntil([&] { return page.m_arrRows[2]->LinkShows() == CUploading::LINK_RETRY; }, 5000);
    Pump(1200);
    test_capture::SaveWindow(page, "upload_page_three_rows");

    page.DestroyWindow();
    EXPECT_TRUE(page.m_arrRows.empty());
    // Closing sends no delete, and the server keeps paused.bin and the partly sent running.bin,
    // two files.
    EXPECT_EQ(Requests(protocol::MSG_CODE_REQ_DELETE_FILE), 0u);
    EXPECT_EQ(m_provider->State().Files().size(), 2u);
}

// The real open-file dialog, driven from a timer on this thread: the name goes into its edit
// field and OK is pressed.
struct FileDialogDriver {
    // Static, because a TIMERPROC receives no user data, so Tick and Visit can reach the path and
    // flag only through these.
    static inline CString s_path;
    static inline bool s_done = false;
    static BOOL CALLBACK Visit(HWND h, LPARAM) {
        wchar_t cls[32] = {};
        GetClassNameW(h, cls, 32);
        // Only visible windows of the standard dialog class are taken, and one holding a control
        // with id 1044 is passed over; TRUE continues the enumeration.
        if (std::wstring(cls) != L"#32770" || !IsWindowVisible(h) || GetDlgItem(h, 1044)) return TRUE;
        // The name field: the combo box of the explorer-style dialog, or its plain edit.
        HWND name = GetDlgItem(h, cmb13);
        if (!name) name = GetDlgItem(h, edt1);
        if (!name) return TRUE;
        SetWindowTextW(name, s_path);
        // Posted rather than sent, so the dialog handles OK in its own loop after this callback
        // returns; FALSE stops the enumeration.
        PostMessageW(h, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(h, IDOK)));
        s_done = true;
        return FALSE;
    }
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
        // Looks again on every tick until Visit has acted, since the dialog may not exist yet on
        // the first tick.
        if (!s_done) EnumThreadWindows(GetCurrentThreadId(), &Visit, 0);
    }
};

TEST_F(UploadPageTest, RealFileDialogAddsTheChosenFile) {
    StartProvider();
    m_provider->State().SetRefuseUploads(true);
    CUpload& page = NewPage();
    // With no chooser the page opens the real dialog.
    CUpload::Chooser() = nullptr;
    LocalFile& file = NewFile(4000, L"chosen.bin");
    FileDialogDriver::s_path = file.path;
    FileDialogDriver::s_done = false;
    // A thread timer with no window is dispatched by any message loop on this thread, including
    // the dialog's modal loop inside the SendMessage below.
    UINT_PTR timer = SetTimer(nullptr, 0, 200, &FileDialogDriver::Tick);
    page.SendMessage(WM_COMMAND, MAKEWPARAM(CUpload::IDC_BROWSE, BN_CLICKED),
                     reinterpret_cast<LPARAM>(page.m_btnBrowse.m_hWnd));
    // Killed only after the modal loop has returned.
    KillTimer(nullptr, timer);
    EXPECT_TRUE(FileDialogDriver::s_done);
    ASSERT_EQ(page.m_arrRows.size(), 1u);
    // Same length and same path ignoring case, so the row may keep the dialog's casing of the
    // path.
    EXPECT_EQ(W(page.m_arrRows[0]->m_strFilePath).size(), W(file.path).size());
    EXPECT_EQ(page.m_arrRows[0]->m_strFilePath.CompareNoCase(file.path), 0);
    EXPECT_EQ(W(page.m_arrRows[0]->m_stcFileName.GetWindowText()), L"chosen.bin");
}

}  // namespace
