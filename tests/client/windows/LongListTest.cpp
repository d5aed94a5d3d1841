// Lists longer than the platform's 16-bit child positions reach: scrolled by the bar and the
// wheel, every row in view must be the right file at its place, and a click on it must act on
// that file.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/app/CAppSettings.h"
#include "client/session/CLoginSession.h"
#include "client/windows/CTabUploaded.h"
#include "client/windows/CUpload.h"
#include "controls/CScrollHelper.h"
#include "provider/Provider.h"
#include "tests/support/Capture.h"
#include "tests/support/DriverWindows.h"
#include "tests/support/UploadTestSupport.h"

namespace {

testing::Environment* const g_environment =
    testing::AddGlobalTestEnvironment(new upload_test::WindowNetworkEnvironment);

const uint64_t kUserId = 63;
const uint32_t kServerId = 9;
const DWORD kBuildMs = 400000;  // every row built, at 10 to 40 ms a row under Wine

upload_test::Addresses g_addresses("127.0.171.");

using test_capture::Pump;
using test_capture::PumpUntil;

std::wstring W(const CString& s) { return std::wstring(static_cast<LPCWSTR>(s)); }

std::string FileName(const char* stem, size_t i) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%05u.bin", stem, static_cast<unsigned>(i));
    return name;
}

CRect RectIn(HWND parent, HWND child) {
    CRect r;
    ::GetWindowRect(child, &r);
    ::MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// The window a person's pointer meets at (x, y) of the container.
HWND WindowAt(CWnd& frame, int x, int y) {
    POINT p{x, y};
    frame.ClientToScreen(&p);
    return ::WindowFromPoint(p);
}

// The container's child under (x, y): the row a click there lands in.
HWND RowAt(CWnd& frame, int x, int y) {
    HWND h = WindowAt(frame, x, y);
    while (h && ::GetParent(h) != frame.m_hWnd) h = ::GetParent(h);
    return h;
}

// A press and release at the control's middle, as the mouse gives them.
void Press(HWND control) {
    CRect r;
    ::GetClientRect(control, &r);
    const LPARAM at = MAKELPARAM(r.Width() / 2, r.Height() / 2);
    ::SendMessageW(control, WM_LBUTTONDOWN, MK_LBUTTON, at);
    ::SendMessageW(control, WM_LBUTTONUP, 0, at);
}

// Bar clicks below the thumb until the list's end shows.
void PageToTheEnd(CDialogFrame& frame) {
    CScrollHelper& scroll = *frame.GetScrollHelper();
    for (LONG before = -1; scroll.GetScrollPos().cy != before;) {
        before = scroll.GetScrollPos().cy;
        frame.SendMessage(WM_VSCROLL, MAKEWPARAM(SB_PAGEDOWN, 0));
    }
    Pump(100);
}

// Wheel notches up until the position is at most `y`.
void WheelUpTo(CDialogFrame& frame, LONG y) {
    CScrollHelper& scroll = *frame.GetScrollHelper();
    CRect r;
    frame.GetWindowRect(&r);
    while (scroll.GetScrollPos().cy > y) {
        const LONG before = scroll.GetScrollPos().cy;
        frame.SendMessage(WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), MAKELPARAM(r.left + 20, r.top + 20));
        if (scroll.GetScrollPos().cy == before) break;
    }
    Pump(100);
}

// The rows wholly in the container's view: index i sits at top + h * i - scroll position.
struct View {
    int top = 0, h = 0, first = 0, last = 0;  // rows [first, last) show whole
};

View RowsInView(CDialogFrame& frame, int top, int h, size_t count) {
    CRect client;
    frame.GetClientRect(&client);
    const int scroll = frame.GetScrollHelper()->GetScrollPos().cy;
    View v{top, h};
    v.first = std::max(0, (scroll - top + h - 1) / h);
    v.last = std::min(static_cast<int>(count), (scroll - top + client.Height() - h) / h + 1);
    return v;
}

// Row `i` of `rows` is where its index puts it and is the window met at its middle.
template <class Row>
void ExpectPlaced(CDialogFrame& frame, const std::vector<Row*>& rows, const View& v, int i, const char* where) {
    const int scroll = frame.GetScrollHelper()->GetScrollPos().cy;
    const int y = v.top + v.h * i - scroll;
    EXPECT_EQ(RectIn(frame.m_hWnd, rows[i]->m_hWnd).top, y) << where << ": row " << i;
    EXPECT_EQ(RowAt(frame, 40, y + v.h / 2), rows[i]->m_hWnd) << where << ": row " << i;
}

// The control `id` of the row at slot `i`, as the pointer meets it where that row belongs.
HWND ControlAtSlot(CDialogFrame& frame, HWND sample, int id, const View& v, int i) {
    const CRect inRow = RectIn(sample, ::GetDlgItem(sample, id));
    const int scroll = frame.GetScrollHelper()->GetScrollPos().cy;
    const CRect row = RectIn(frame.m_hWnd, sample);
    return WindowAt(frame, row.left + inRow.CenterPoint().x, v.top + v.h * i - scroll + inRow.CenterPoint().y);
}

std::string ClipboardText() {
    std::string text;
    if (!::OpenClipboard(nullptr)) return text;
    if (HANDLE data = ::GetClipboardData(CF_TEXT)) {
        if (const char* p = static_cast<const char*>(::GlobalLock(data))) {
            text = p;
            ::GlobalUnlock(data);
        }
    }
    ::CloseClipboard();
    return text;
}

void EmptyClipboard() {
    if (!::OpenClipboard(nullptr)) return;
    ::EmptyClipboard();
    ::CloseClipboard();
}

// The names the driver's `rows` reads, in the order it gives, against the files in the order the
// list holds them: the first row out of place, or -1.
int FirstOutOfOrder(const std::vector<driver::Row>& read, const std::vector<std::string>& listed) {
    for (size_t i = 0; i < std::max(read.size(), listed.size()); ++i) {
        if (i >= read.size() || i >= listed.size() || read[i].name != upload_test::Wide(listed[i]).GetString())
            return static_cast<int>(i);
    }
    return -1;
}

std::vector<uint64_t> DeletedIds(provider::Provider& p) {
    std::vector<uint64_t> ids;
    for (const auto& request : p.State().RequestsOf(protocol::MSG_CODE_REQ_DELETE_FILE)) {
        protocol::UserFileRequest q;
        if (request.bytes.size() != sizeof q) continue;
        std::memcpy(&q, request.bytes.data(), sizeof q);
        ids.push_back(q.fileId);
    }
    return ids;
}

class LongListTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        s_main = new CWnd;
        test_capture::CreatePlainWindow(*s_main, L"FerrantLongListTestMain", CRect(0, 0, 560, 460));
    }
    static void TearDownTestSuite() {
        delete s_main;
        s_main = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(s_main && s_main->m_hWnd);
        g_Settings.SetServerPort(protocol::kControlPort);
        g_Settings.m_nSecondPort = protocol::kDataPort;
        g_Settings.m_nMaxSendFileThread = 3;
        g_LoginSession.m_nUserId = kUserId;
        g_LoginSession.m_bLoggedIn = true;
    }
    void TearDown() override {
        m_tab.reset();
        m_page.reset();
        if (m_provider) m_provider->Stop();
    }

    // One server answers the list, the file servers' question and every file's segment list.
    void StartProvider(size_t count, bool finished, const char* stem) {
        m_address = g_addresses.Next();
        g_Settings.m_strServerAddr = upload_test::Wide(m_address);
        m_provider = upload_test::NewProvider(m_address, "long@example.com", kUserId, kServerId);
        m_ids.clear();
        for (size_t i = 0; i < count; ++i) {
            provider::StoredFile f;
            f.userId = kUserId;
            f.serverId = kServerId;
            f.name = FileName(stem, i);
            f.path = "C:\\up\\" + f.name;
            f.linkKey = "key" + std::to_string(i);
            f.size = 100000 - i;  // the size sort turns the list round
            f.forceFinished = finished;
            if (!finished) f.segments.push_back({0, 0, static_cast<uint32_t>(f.size), 0});
            m_ids.push_back(m_provider->State().AddFile(f));
        }
        ASSERT_TRUE(m_provider->Start(m_address));
    }

    static inline CWnd* s_main = nullptr;
    std::unique_ptr<provider::Provider> m_provider;
    std::unique_ptr<CTabUploaded> m_tab;
    std::unique_ptr<CUpload> m_page;
    std::string m_address;
    std::vector<uint64_t> m_ids;
};

TEST_F(LongListTest, UploadedTabShowsAndActsOnEveryRowOf2000) {
    const size_t kFiles = 2000;
    StartProvider(kFiles, true, "f");
    m_tab.reset(new CTabUploaded(s_main));
    ASSERT_TRUE(m_tab->Create(CTabUploaded::IDD, s_main));
    m_tab->MoveWindow(0, 0, 540, 420);
    m_tab->ShowWindow(SW_SHOW);
    uint64_t user = kUserId;
    m_tab->SendMessage(WM_LOAD_UPLOADED_LIST, reinterpret_cast<WPARAM>(&user));
    ASSERT_TRUE(PumpUntil([&] { return !m_tab->Loading(); }, kBuildMs));
    ASSERT_EQ(m_tab->m_arrRows.size(), kFiles);
    m_tab->UpdateWindow();
    Pump(50);

    CDialogFrame& frame = m_tab->m_frame;
    const std::vector<CUploaded*>& rows = m_tab->m_arrRows;
    const int h = RectIn(frame.m_hWnd, rows[0]->m_hWnd).Height();
    const HWND sample = rows[0]->m_hWnd;
    CRect selectAll;
    m_tab->m_header.m_chkSelectAll.GetWindowRect(&selectAll);
    // `fileAt(i)`: which listed file row i shows.
    const auto check = [&](const char* where, const std::function<size_t(int)>& fileAt) {
        const View v = RowsInView(frame, 1, h, rows.size());
        ASSERT_GT(v.last, v.first) << where;
        for (int i = v.first; i < v.last; ++i) {
            const size_t file = fileAt(i);
            EXPECT_EQ(W(rows[i]->m_strName), W(upload_test::Wide(FileName("f", file)))) << where << ": row " << i;
            ExpectPlaced(frame, rows, v, i, where);
            // Its box under the select-all box, its link copying its own file's address.
            CRect box;
            rows[i]->m_chkSelect.GetWindowRect(&box);
            EXPECT_EQ(box.left, selectAll.left) << where << ": row " << i;
            HWND link = ControlAtSlot(frame, sample, CUploaded::IDC_COPY, v, i);
            ASSERT_EQ(link, rows[i]->m_lnkCopy.m_hWnd) << where << ": row " << i;
            EmptyClipboard();
            Press(link);
            EXPECT_EQ(ClipboardText(), "http://" + m_address + "/downAttach.do?file=key" + std::to_string(file))
                << where << ": row " << i;
        }
    };
    const auto listed = [](int i) { return static_cast<size_t>(i); };

    PageToTheEnd(frame);
    ASSERT_GT(frame.GetScrollHelper()->GetScrollPos().cy, 32767);
    check("at the end", listed);
    WheelUpTo(frame, h * static_cast<int>(kFiles) / 2);
    check("in the middle", listed);

    // The size sort turns the list round; the view keeps its place and shows the new order.
    m_tab->m_header.SendMessage(
        WM_COMMAND, MAKEWPARAM(CHeadFrame::IDC_SIZE_COLUMN, BN_CLICKED),
        reinterpret_cast<LPARAM>(::GetDlgItem(m_tab->m_header.m_hWnd, CHeadFrame::IDC_SIZE_COLUMN)));
    Pump(100);
    const auto reversed = [&](int i) { return kFiles - 1 - static_cast<size_t>(i); };
    check("sorted, in the middle", reversed);
    // The driver reads them in that order, the rows parked far from the view included.
    std::vector<std::string> sorted;
    for (size_t i = 0; i < kFiles; ++i) sorted.push_back(FileName("f", reversed(static_cast<int>(i))));
    EXPECT_EQ(FirstOutOfOrder(driver::UploadedRows(s_main->m_hWnd), sorted), -1);

    // The box of a row in view, then 删除: that file, and only it, is deleted.
    const View v = RowsInView(frame, 1, h, rows.size());
    const int pick = (v.first + v.last) / 2;
    HWND box = ControlAtSlot(frame, sample, CUploaded::IDC_SELECT, v, pick);
    ASSERT_EQ(box, rows[pick]->m_chkSelect.m_hWnd);
    Press(box);
    ASSERT_TRUE(rows[pick]->IsChecked());
    m_tab->SendMessage(WM_COMMAND, MAKEWPARAM(CTabUploaded::IDC_DELETE, BN_CLICKED),
                       reinterpret_cast<LPARAM>(m_tab->m_btnDelete.m_hWnd));
    ASSERT_TRUE(m_provider->State().WaitForRequests(protocol::MSG_CODE_REQ_DELETE_FILE, 1, 10000));
    EXPECT_TRUE(PumpUntil([&] { return m_tab->Loading() || !m_tab->DeleteRunning(); }, 30000));
    EXPECT_EQ(DeletedIds(*m_provider), std::vector<uint64_t>{m_ids[reversed(pick)]});
}

TEST_F(LongListTest, UploadPageShowsAndActsOnEveryRowOf700) {
    const size_t kFiles = 700;
    StartProvider(kFiles, false, "u");
    m_page.reset(new CUpload(s_main));
    ASSERT_TRUE(m_page->Create(CUpload::IDD, s_main));
    m_page->MoveWindow(0, 0, 540, 380);
    m_page->ShowWindow(SW_SHOW);
    uint64_t user = kUserId;
    m_page->SendMessage(WM_LOAD_UNFINISHED_UPLOADS, reinterpret_cast<WPARAM>(&user));
    ASSERT_TRUE(PumpUntil([&] { return !m_page->Loading(); }, kBuildMs));
    ASSERT_EQ(m_page->m_arrRows.size(), kFiles);
    Pump(50);

    CDialogFrame& frame = m_page->m_frame;
    const std::vector<CUploading*>& rows = m_page->m_arrRows;
    const int h = RectIn(frame.m_hWnd, rows[0]->m_hWnd).Height();
    ASSERT_GT(h * static_cast<int>(kFiles), 32767 + 2 * 380);
    const HWND sample = rows[0]->m_hWnd;
    // Listed files in the order the rows show them; a cancelled one leaves the list.
    std::vector<size_t> shown;
    for (size_t i = 0; i < kFiles; ++i) shown.push_back(i);
    const auto check = [&](const char* where) {
        const View v = RowsInView(frame, 5, h, rows.size());
        ASSERT_GT(v.last, v.first) << where;
        for (int i = v.first; i < v.last; ++i) {
            EXPECT_EQ(W(rows[i]->m_strFileName), W(upload_test::Wide(FileName("u", shown[i]))))
                << where << ": row " << i;
            ExpectPlaced(frame, rows, v, i, where);
            EXPECT_EQ(ControlAtSlot(frame, sample, CUploading::IDC_PAUSE_RESUME, v, i),
                      rows[i]->m_lnkPauseResume.m_hWnd)
                << where << ": row " << i;
        }
        // 取消 on the middle row deletes its file on the server; the row goes, the next takes its place.
        const int pick = (v.first + v.last) / 2;
        const size_t file = shown[pick];
        HWND cancel = ControlAtSlot(frame, sample, CUploading::IDC_CANCEL, v, pick);
        ASSERT_EQ(cancel, rows[pick]->m_lnkCancel.m_hWnd) << where;
        const size_t before = DeletedIds(*m_provider).size();
        Press(cancel);
        ASSERT_TRUE(PumpUntil([&] { return rows.size() + 1 == shown.size(); }, 10000)) << where;
        shown.erase(shown.begin() + pick);
        const std::vector<uint64_t> deleted = DeletedIds(*m_provider);
        ASSERT_EQ(deleted.size(), before + 1) << where;
        EXPECT_EQ(deleted.back(), m_ids[file]) << where;
        Pump(50);
        const View after = RowsInView(frame, 5, h, rows.size());
        if (pick < after.last) {
            EXPECT_EQ(W(rows[pick]->m_strFileName), W(upload_test::Wide(FileName("u", shown[pick])))) << where;
            ExpectPlaced(frame, rows, after, pick, where);
        }
    };

    PageToTheEnd(frame);
    ASSERT_GT(frame.GetScrollHelper()->GetScrollPos().cy, 32767);
    check("at the end");
    WheelUpTo(frame, h * static_cast<int>(kFiles) / 2);
    check("in the middle");
    std::vector<std::string> listed;
    for (size_t file : shown) listed.push_back(FileName("u", file));
    EXPECT_EQ(FirstOutOfOrder(driver::UploadRows(s_main->m_hWnd), listed), -1);
}

}  // namespace
