/*
 * Drives the client's real main dialog through whole user journeys: each test runs it modally
 * through test_modal::RunModal with a body that sends it messages, then checks what was painted,
 * which tabs loaded their lists, what the tray and its menus did, how update checks answer, and
 * what switching user, logging in at start and closing mid-upload leave behind. MainDialogTest
 * builds a fresh world for every test and puts the tray, menu-tracker and chooser seams back in
 * TearDown, so one test's replacements never reach the next. Dialogs that open modally inside a
 * command are reached from thread timers (DialogWatch, Poll), because the command does not return
 * until they close. TakeQuit tells a path that posted the quit message from one that only ended
 * the dialog. winsock2.h comes before windows.h so the older winsock declarations that windows.h
 * would pull in do not clash with it.
 */
#include <winsock2.h>
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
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
#include "client/windows/CTips.h"
#include "client/windows/CTrayIcon.h"
#include "client/windows/LoginStore.h"
#include "client/windows/UpdateCheck.h"
#include "provider/Provider.h"
#include "provider/WebSite.h"
#include "tests/support/Capture.h"
#include "tests/support/MainDialogSupport.h"
#include "tests/support/ModalRun.h"
#include "tests/support/TempDir.h"
#include "tests/support/TipsWatch.h"
#include "tests/support/UploadTestSupport.h"

namespace {

// Registered during static initialisation so the environment is in place before any test runs;
// gtest takes ownership of the object and deletes it, and the variable exists only to make the
// call happen at namespace scope.
testing::Environment* const g_environment =
    testing::AddGlobalTestEnvironment(new upload_test::WindowNetworkEnvironment);

using main_dialog_test::FindShownWindow;
using main_dialog_test::Poll;
using main_dialog_test::SelectTab;
using main_dialog_test::TakeQuit;
using main_dialog_test::Tray;
using main_dialog_test::W;
using test_capture::Pump;
using test_capture::PumpUntil;

// The logged-in user of every test; SetUp gives the provider this id and kUserId + 1, spelling
// kMail and kOtherMail again there as narrow strings.
const uint64_t kUserId = 501;
const wchar_t kMail[] = L"main@example.com";
const wchar_t kOtherMail[] = L"other@example.com";
const wchar_t kNewest[] = L"您的版本已是最新，没有新版本可用。";
// Upper bound in milliseconds (60 s) passed to the modal runs, so a case that never ends its
// dialog is ended after a minute instead of blocking the test run.
const UINT kSafetyMs = 60000;

// Each SetUp draws its provider's listening address from this pool with Next().
upload_test::Addresses g_addresses("127.0.52.");

// Reads WS_VISIBLE from the window's own style, unlike IsWindowVisible, so a page counts as shown
// even while its parent is hidden; a null handle gives false.
bool Shown(HWND h) { return h && (GetWindowLongW(h, GWL_STYLE) & WS_VISIBLE); }

// Acts once on the first visible dialog of this thread that holds control `id`, from a timer: the
// dialogs under test run modally inside the code that opens them.
class DialogWatch {
public:
    // A thread timer with no window drives Tick every 100 ms, so it fires only while some message
    // loop of this thread runs, such as the modal loop of the dialog being watched; s_current
    // holds a single watch, so constructing a second one replaces the first.
    DialogWatch(int id, std::function<void(HWND)> act) : m_nId(id), m_act(std::move(act)) {
        s_current = this;
        m_nTimer = SetTimer(nullptr, 0, 100, &Tick);
    }
    // After this, a later Tick finds no watch and returns at once.
    ~DialogWatch() {
        KillTimer(nullptr, m_nTimer);
        s_current = nullptr;
    }
    DialogWatch(const DialogWatch&) = delete;
    DialogWatch& operator=(const DialogWatch&) = delete;
    // True once act has run; tests wait on it with PumpUntil, or check it after the command that
    // opened the dialog has returned.
    bool Seen() const { return m_bSeen; }

private:
    // Returns early with no watch or after the single action, so act runs at most once per watch,
    // however many ticks follow.
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
        DialogWatch* w = s_current;
        if (!w || w->m_bSeen) return;
        HWND h = FindShownWindow(w->m_nId);
        if (!h) return;
        // Marked before act runs, so a tick arriving while act is still working on the dialog does
        // not act a second time.
        w->m_bSeen = true;
        w->m_act(h);
    }
    static inline DialogWatch* s_current = nullptr;
    int m_nId;
    std::function<void(HWND)> m_act;
    UINT_PTR m_nTimer = 0;
    bool m_bSeen = false;
};

// Reads at most 255 characters into a zeroed buffer, so longer text is cut, and a null or failing
// handle yields an empty string.
CString Text(HWND h) {
    wchar_t buffer[256] = {};
    GetWindowTextW(h, buffer, 256);
    return buffer;
}

// The user's hands on the login dialog.
enum class Answer { Login, Close, Exit };
// Each answer works the login dialog as its buttons would: Login fills both fields and clicks OK
// with a sent message, so the attempt is handled before Reply returns; Close is posted, so the
// login dialog handles it in its own loop after the calling timer callback returns; Exit sends a
// click on the dialog's exit button.
void Reply(HWND login, Answer answer, const wchar_t* mail, const wchar_t* password) {
    switch (answer) {
    case Answer::Login:
        SetWindowTextW(GetDlgItem(login, CDialogLogin::IDC_MAIL), mail);
        SetWindowTextW(GetDlgItem(login, CDialogLogin::IDC_PASSWORD), password);
        // The high word BN_CLICKED and the button's handle in lParam make this the same WM_COMMAND
        // a real click produces.
        SendMessageW(login, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(login, IDOK)));
        break;
    case Answer::Close: PostMessageW(login, WM_CLOSE, 0, 0); break;
    case Answer::Exit:
        SendMessageW(login, WM_COMMAND, MAKEWPARAM(CDialogLogin::IDC_EXIT, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(login, CDialogLogin::IDC_EXIT)));
        break;
    }
}

// The main dialog with a record of what reached it: whether it was ever visible, the commands.
class WatchedDialog : public CFerrantDlg {
public:
    // Set after any message once the window is visible; tests that expect the dialog never to show
    // check that it stays false.
    bool m_bEverVisible = false;
    // The low word of each WM_COMMAND's wParam, that is the command id, in order of arrival.
    std::vector<UINT> m_commands;

protected:
    // Records the command before the base handler runs, so a command that ends the dialog is still
    // recorded; visibility is read afterwards because showing can happen inside the base handler,
    // and m_hWnd is checked since it can already be null once the window is destroyed.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_COMMAND) m_commands.push_back(LOWORD(wParam));
        const LRESULT r = CFerrantDlg::WindowProc(message, wParam, lParam);
        if (m_hWnd && ::IsWindowVisible(m_hWnd)) m_bEverVisible = true;
        return r;
    }
};

// The client area's pixels as the screen shows them.
test_capture::Pixels ClientPixels(HWND h) {
    CRect r;
    GetClientRect(h, &r);
    HDC dc = GetDC(h);
    test_capture::Pixels p = test_capture::ReadDC(dc, r.Width(), r.Height());
    ReleaseDC(h, dc);
    return p;
}

// Maps the child's screen rectangle into the parent's client coordinates; passing 2 points treats
// the CRect as its top-left and bottom-right corners.
CRect ChildRect(HWND parent, HWND child) {
    CRect r;
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, parent, reinterpret_cast<LPPOINT>(&r), 2);
    return r;
}

// An empty size when the bitmap does not load, which the painting test rejects with ASSERT_GT on
// the width.
CSize HeaderSize() {
    CBitmap header;
    return header.LoadBitmap(CFerrantDlg::IDB_HEADER) ? header.GetSize() : CSize();
}

// How many pixels of `r` (client coordinates, within the header picture) differ from the
// picture: what was drawn over it.
int InkIn(HWND h, const CRect& r) {
    CBitmap header;
    if (!header.LoadBitmap(CFerrantDlg::IDB_HEADER)) return -1;
    HDC mem = CreateCompatibleDC(nullptr);
    // GetPixel can read the bitmap only while it is selected into a memory DC.
    HGDIOBJ old = SelectObject(mem, header.m_hObject);
    const test_capture::Pixels p = ClientPixels(h);
    int ink = 0;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) ink += p.At(x, y) != GetPixel(mem, x, y);
    // The old object goes back before DeleteDC, so the bitmap is no longer selected anywhere when
    // CBitmap's destructor frees it.
    SelectObject(mem, old);
    DeleteDC(mem);
    return ink;
}

// One call that reached the tray's shell seam: the message (NIM_ADD and NIM_DELETE in these tests)
// and a copy of the data, kept because the tests read it after the call has returned.
struct ShellCall {
    DWORD message;
    NOTIFYICONDATAW data;
};

// One test's world: a working folder for ".\Setting.ini", a prepared database, the stand-in
// provider with two accounts, the update site answering with no newer version, the tray through a
// recording seam, and a logged-in user.
class MainDialogTest : public testing::Test {
protected:
    // LogIn comes last, once the database, provider and update site are in place; the tray seam is
    // swapped before anything can show an icon, and the trackers are saved so tests may replace
    // them freely. An ASSERT failure here makes gtest skip the test body while still running
    // TearDown.
    void SetUp() override {
        main_dialog_test::PrepareDatabase(m_data);
        const std::string address = g_addresses.Next();
        m_provider.reset(new provider::Provider);
        // Two accounts with the same password; the second is the one a switch-user login signs in
        // to.
        for (const auto& a :
             {std::make_pair(kUserId, "main@example.com"), std::make_pair(kUserId + 1, "other@example.com")})
            main_dialog_test::AddAccount(*m_provider, a.first, a.second, "secret");
        main_dialog_test::AddUploadServer(*m_provider, address);
        ASSERT_TRUE(m_provider->Start(address));
        // The client's control connection goes to the same local provider that serves uploads.
        main_dialog_test::UseControlServer(address);
        g_Settings.m_nMaxSendFileThread = 3;

        ASSERT_TRUE(main_dialog_test::ServeUpdates(m_site, "127.0.53.1", "version=1.0.0.7"));

        m_savedShell = CTrayIcon::Shell();
        // Every shell call is recorded instead of reaching the real tray, and TRUE reports success
        // so the client carries on as if the shell had accepted it.
        CTrayIcon::Shell() = [this](DWORD message, NOTIFYICONDATAW* data) {
            m_shell.push_back({message, *data});
            return TRUE;
        };
        m_savedTracker = CFerrantDlg::Tracker();
        m_savedFrameTracker = CSkinFrame::Tracker();

        main_dialog_test::LogIn(kUserId, kMail);
        // Discards a quit the setup may have left, so TakeQuit in the test sees only what the test
        // itself caused.
        TakeQuit();
    }
    // Undoes SetUp in reverse and clears the upload chooser that some tests set, so nothing a test
    // swapped reaches the next one.
    void TearDown() override {
        CUpload::Chooser() = nullptr;
        // Runs while the recording seam is still in place, so taking the icon away never reaches
        // the real shell.
        g_TrayIcon.ShowIcon(false);
        CTrayIcon::Shell() = m_savedShell;
        CFerrantDlg::Tracker() = m_savedTracker;
        CSkinFrame::Tracker() = m_savedFrameTracker;
        SetUpdateHost(CString());
        // The servers stop before the database closes; the final TakeQuit drops any quit a test
        // left unread.
        m_site.Stop();
        m_provider->Stop();
        g_Database.Close();
        TakeQuit();
    }

    // Counts every file-list request the provider has seen since it started; tests compare it
    // before and after a step.
    size_t FileLists() { return m_provider->State().RequestsOf(protocol::MSG_CODE_REQ_FILE_LIST).size(); }

    static void SeedUser(const wchar_t* mail, const wchar_t* floatWnd) {
        CSqlite db;
        ASSERT_EQ(db.Open(g_strDbPath), 0);
        const std::wstring sql =
            L"insert into qxuser (id, username, usermail, password, isrempwd, isautologin, isshowfloatwnd, "
            L"logintime, comment) values(NULL,'','" +
            SqlEscape(mail) + L"','',0,0," + floatWnd + L",'2020-01-01 00:00:00','')";
        ASSERT_EQ(db.ExecDML(sql.c_str()), 0);
        db.Close();
    }

    // A real click on the strip's tab.
    static void Click(CFerrantDlg& d, int item) {
        CRect r;
        d.m_tabs.GetClientRect(&r);
        for (int x = r.left; x < r.right; ++x) {
            const CPoint p(x, r.Height() / 2);
            if (d.m_tabs.HitTest(p) != item) continue;
            d.m_tabs.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(p.x, p.y));
            d.m_tabs.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(p.x, p.y));
            return;
        }
        ADD_FAILURE() << "no point of the strip hits tab " << item;
    }

    TempWorkingFolder m_working;
    TempDir m_data;
    // Replaced in every SetUp and stopped in TearDown, so each test gets a fresh provider on a
    // fresh address.
    std::unique_ptr<provider::Provider> m_provider;
    provider::WebSite m_site;
    // Filled by the shell seam; tests clear it before the step whose calls they count.
    std::vector<ShellCall> m_shell;

private:
    // The seams as they were before SetUp, put back by TearDown.
    CTrayIcon::ShellNotify m_savedShell;
    MenuTracker m_savedTracker;
    MenuTracker m_savedFrameTracker;
};

TEST_F(MainDialogTest, HeaderLineAndBackgroundArePaintedInTheirColours) {
    CFerrantDlg dlg;
    const INT_PTR result = test_modal::RunModal<CFerrantDlg>(dlg, [&](CFerrantDlg& d) {
        // The floating window is hidden first so it cannot cover the pixels read, and the pump
        // lets painting finish.
        d.GetFloatWnd()->ShowWindow(SW_HIDE);
        Pump(300);
        const test_capture::Pixels p = ClientPixels(d.m_hWnd);
        const CRect strip = ChildRect(d.m_hWnd, d.m_tabs.m_hWnd);
        const CSize size = HeaderSize();
        // Fatal, because without the picture's size the remaining checks have no frame.
        ASSERT_GT(size.cx, 0);
        // The picture fills the top area and no more; the line under the strip is on both sides of it.
        EXPECT_GE(size.cx, p.w);
        EXPECT_LE(size.cy, strip.top);
        // The top three rows across the full width must match the picture pixel for pixel.
        EXPECT_EQ(InkIn(d.m_hWnd, CRect(0, 0, p.w, 3)), 0);
        // The strip starts 5 pixels in; the line is checked on the strip's last row at x = 2 left
        // of it, 2 pixels past its right end, and 3 pixels from the client's right edge.
        EXPECT_EQ(strip.left, 5);
        EXPECT_EQ(p.At(2, strip.bottom - 1), CFerrantDlg::kLineColour);
        EXPECT_EQ(p.At(strip.right + 2, strip.bottom - 1), CFerrantDlg::kLineColour);
        EXPECT_EQ(p.At(p.w - 3, strip.bottom - 1), CFerrantDlg::kLineColour);
        // Halfway between the picture's bottom and the line is plain background: with a picture 60
        // high and the strip ending at 80, the row read is (60 + 79) / 2 = 69.
        EXPECT_EQ(p.At(p.w - 3, (size.cy + strip.bottom - 1) / 2), CFerrantDlg::kBackground);
        // The greeting and the address are drawn on it; the statics that give them are not shown.
        const CRect user = ChildRect(d.m_hWnd, d.m_stcUser.m_hWnd);
        const CRect greeting = ChildRect(d.m_hWnd, d.m_stcGreeting.m_hWnd);
        // The address's area is cut at the picture's right edge, since InkIn can compare only
        // inside the picture.
        EXPECT_GT(InkIn(d.m_hWnd, CRect(user.left, user.top, std::min<int>(user.right, size.cx), size.cy)), 0);
        EXPECT_GT(InkIn(d.m_hWnd, greeting), 0);
        EXPECT_FALSE(Shown(d.m_stcUser.m_hWnd));
        EXPECT_FALSE(Shown(d.m_stcGreeting.m_hWnd));
        EXPECT_EQ(W(d.m_stcUser.GetWindowText()), kMail);
        // Caption text and icon; WM_GETICON with ICON_BIG must give back the same icon that
        // GetIcon returns.
        EXPECT_EQ(W(d.GetWindowText()), L"Tebrin上传助手");
        EXPECT_NE(d.GetIcon(), nullptr);
        EXPECT_EQ(reinterpret_cast<HICON>(d.SendMessage(WM_GETICON, ICON_BIG)), d.GetIcon());
        // Posted, so the body returns before the dialog ends; the exit command ends it with
        // IDCANCEL.
        d.PostMessage(WM_COMMAND, CFerrantDlg::ID_EXIT);
    });
    EXPECT_EQ(result, IDCANCEL);
}

TEST_F(MainDialogTest, TabsLoadTheirListsWhenTheyBecomeVisible) {
    // A finished file already on the server for this user, so the uploaded page has exactly one
    // row to show.
    provider::StoredFile stored;
    stored.userId = kUserId;
    stored.serverId = 7;
    stored.name = "report.pdf";
    stored.path = "C:\\up\\report.pdf";
    stored.linkKey = "key1";
    stored.size = 123456;
    stored.forceFinished = true;
    m_provider->State().AddFile(stored);

    struct Step {
        const char* name;
        int item;
        bool click;
        size_t lists;  // file lists asked for by this step
    };
    // Walked through: the first showing of tab 1 loads its list, showing it again while shown does
    // not, going to tab 0 does not reload the upload page, and showing tab 1 after it was hidden
    // loads again.
    const Step steps[] = {
        {"tab 1 by a click", 1, true, 1},
        {"tab 1 again: shown already", 1, false, 0},
        {"tab 0 by a click: no second reload", 0, true, 0},
        {"tab 1 once more", 1, false, 1},
    };
    CFerrantDlg dlg;
    const INT_PTR result = test_modal::RunModal<CFerrantDlg>(
        dlg,
        [&](CFerrantDlg& d) {
            // The first showing of the upload page asked for the unfinished uploads (on a worker).
            EXPECT_TRUE(PumpUntil([&] { return !d.m_upload.Loading(); }, 10000));
            // Exactly one request so far: the upload page's.
            EXPECT_EQ(FileLists(), 1u);
            EXPECT_TRUE(Shown(d.m_upload.m_hWnd));
            // The uploaded page is not created until it is first shown.
            EXPECT_EQ(d.m_tabUploaded.m_hWnd, nullptr);
            CRect client;
            d.GetClientRect(&client);
            const CRect marker = ChildRect(d.m_hWnd, d.m_btnPageArea.m_hWnd);
            // Each page fills from the marker control's top-left corner to the client's bottom, as
            // wide as the client area.
            EXPECT_EQ(ChildRect(d.m_hWnd, d.m_upload.m_hWnd),
                      CRect(marker.left, marker.top, marker.left + client.Width(), client.bottom));
            // The quota label carries its heading once the list has loaded.
            EXPECT_NE(W(d.m_upload.m_stcQuota.GetWindowText()).find(L"空间信息"), std::wstring::npos);
            Pump(300);
            test_capture::SaveWindow(d.m_hWnd, "main_dialog_upload_tab");

            for (const Step& s : steps) {
                const size_t before = FileLists();
                if (s.click)
                    Click(d, s.item);
                else
                    SelectTab(d, s.item);
                // The page exists only after its first showing; from then on each step waits for
                // any list request it caused to finish before counting.
                if (d.m_tabUploaded.m_hWnd) {
                    EXPECT_TRUE(PumpUntil([&] { return !d.m_tabUploaded.Loading(); }, 10000));
                }
                EXPECT_EQ(FileLists() - before, s.lists) << s.name;
                EXPECT_EQ(Shown(d.m_upload.m_hWnd), s.item == 0) << s.name;
                EXPECT_EQ(Shown(d.m_tabUploaded.m_hWnd), s.item == 1) << s.name;
                if (s.click) {
                    EXPECT_EQ(d.m_tabs.GetCurSel(), s.item) << s.name;
                }
                if (s.item == 1) {
                    EXPECT_EQ(d.m_tabUploaded.m_nRowCount, 1) << s.name;
                    EXPECT_EQ(ChildRect(d.m_hWnd, d.m_tabUploaded.m_hWnd),
                              CRect(marker.left, marker.top, marker.left + client.Width(), client.bottom))
                        << s.name;
                }
                // Only the first step saves a picture, of the uploaded page it has just loaded.
                if (&s == &steps[0]) {
                    Pump(300);
                    test_capture::SaveWindow(d.m_hWnd, "main_dialog_uploaded_tab");
                }
            }
            d.PostMessage(WM_COMMAND, CFerrantDlg::ID_EXIT);
        },
        kSafetyMs);
    EXPECT_EQ(result, IDCANCEL);
}

TEST_F(MainDialogTest, FinishedUploadReachesTheUploadedTabEvenBeforeItShows) {
    CFerrantDlg dlg;
    test_modal::RunModal<CFerrantDlg>(dlg, [&](CFerrantDlg& d) {
        // The done message is handled synchronously and returns 0; it creates the uploaded page
        // but leaves it hidden while the upload page stays in front.
        EXPECT_EQ(d.SendMessage(WM_UPLOAD_DONE, 0), 0);
        EXPECT_NE(d.m_tabUploaded.m_hWnd, nullptr);
        EXPECT_FALSE(Shown(d.m_tabUploaded.m_hWnd));
        EXPECT_TRUE(Shown(d.m_upload.m_hWnd));
        d.PostMessage(WM_COMMAND, CFerrantDlg::ID_EXIT);
    });
}

TEST_F(MainDialogTest, MinimiseGoesToTheTrayAndFollowsTheUsersFloatingWindowChoice) {
    // The isshowfloatwnd column decides the floating window after minimising: 1 shows it, 0 hides
    // it, and a user with no row (kMail) leaves it as it was.
    SeedUser(L"li@example.com", L"1");
    SeedUser(L"wang@example.com", L"0");
    SeedUser(L"o'neil@example.com", L"0");
    struct Case {
        const char* name;
        const wchar_t* user;
        bool floatBefore, floatAfter;
        bool byCaptionButton;
    };
    // byCaptionButton switches between the two ways in: the caption button's registered message
    // with 2, and SC_MINIMIZE.
    const Case cases[] = {
        {"no row keeps it shown", kMail, true, true, false},
        {"no row keeps it hidden", kMail, false, false, true},
        {"a row with 1 shows it", L"li@example.com", false, true, false},
        {"a row with 0 hides it", L"wang@example.com", true, false, true},
        {"a quote in the address", L"o'neil@example.com", true, false, false},
    };
    CFerrantDlg dlg;
    const INT_PTR result = test_modal::RunModal<CFerrantDlg>(
        dlg,
        [&](CFerrantDlg& d) {
            CFloatWnd& floating = *d.GetFloatWnd();
            EXPECT_TRUE(floating.IsWindowVisible());
            // The dialog publishes both handles globally while it runs; the tray test below checks
            // that they are cleared afterwards.
            EXPECT_EQ(g_hMainDialog, d.m_hWnd);
            EXPECT_EQ(g_hFloatWindow, floating.m_hWnd);
            for (const Case& c : cases) {
                // Each case sets the user name directly instead of logging in, and the minimise
                // then follows that user's row.
                g_strUserName = c.user;
                floating.ShowWindow(c.floatBefore ? SW_SHOWNA : SW_HIDE);
                m_shell.clear();
                if (c.byCaptionButton)
                    d.SendMessage(WMU_HITCAPBUTTON, 2);
                else
                    d.SendMessage(WM_SYSCOMMAND, SC_MINIMIZE);
                // Minimising hides the dialog rather than iconising it, and adds one icon carrying
                // the dialog's icon and the tray's id.
                EXPECT_EQ(floating.IsWindowVisible() != FALSE, c.floatAfter) << c.name;
                EXPECT_FALSE(d.IsWindowVisible()) << c.name;
                EXPECT_FALSE(d.IsIconic()) << c.name;
                EXPECT_TRUE(g_TrayIcon.IsVisible()) << c.name;
                ASSERT_EQ(m_shell.size(), 1u) << c.name;
                EXPECT_EQ(m_shell[0].message, static_cast<DWORD>(NIM_ADD)) << c.name;
                EXPECT_EQ(m_shell[0].data.hIcon, d.GetIcon()) << c.name;
                EXPECT_EQ(m_shell[0].data.uID, g_TrayIcon.GetId()) << c.name;
                // Only "a row with 1 shows it" newly shows the floating window, and that case
                // saves its picture.
                if (c.floatAfter && !c.floatBefore) {
                    Pump(200);
                    test_capture::SaveWindow(floating.m_hWnd, "main_dialog_floating_window");
                }
                // A left click on the icon brings the window back and takes the icon away.
                m_shell.clear();
                Tray(WM_LBUTTONUP);
                EXPECT_TRUE(d.IsWindowVisible()) << c.name;
                EXPECT_FALSE(g_TrayIcon.IsVisible()) << c.name;
                ASSERT_EQ(m_shell.size(), 1u) << c.name;
                // Coming back removes the icon with exactly one NIM_DELETE.
                EXPECT_EQ(m_shell[0].message, static_cast<DWORD>(NIM_DELETE)) << c.name;
            }
            d.PostMessage(WM_COMMAND, CFerrantDlg::ID_EXIT);
        },
        kSafetyMs);
    EXPECT_EQ(result, IDCANCEL);
}

TEST_F(MainDialogTest, TrayLeftClickRestoresAMinimisedWindow) {
    CFerrantDlg dlg;
    test_modal::RunModal<CFerrantDlg>(dlg, [&](CFerrantDlg& d) {
        // Minimised directly, not through the tray, so the icon is shown by hand to make the click
        // possible.
        d.ShowWindow(SW_MINIMIZE);
        ASSERT_TRUE(d.IsIconic());
        g_TrayIcon.ShowIcon(true);
        Tray(WM_LBUTTONUP);
        EXPECT_FALSE(d.IsIconic());
        EXPECT_TRUE(d.IsWindowVisible());
        EXPECT_FALSE(g_TrayIcon.IsVisible());
        d.PostMessage(WM_COMMAND, CFerrantDlg::ID_EXIT);
    });
    // The dialog gone, the icon's clicks reach nothing.
    EXPECT_EQ(g_hMainDialog, nullptr);
    EXPECT_EQ(g_hFloatWindow, nullptr);
    // No dialog exists for these clicks; the test only requires that they return without effect.
    Tray(WM_LBUTTONUP);
    Tray(WM_RBUTTONUP);
}

TEST_F(MainDialogTest, TrayMenuEntries) {
    struct Tracked {
        std::vector<std::pair<UINT, std::wstring>> items;
        UINT flags = 0;
        HWND owner = nullptr;
    };
    std::vector<Tracked> tracked;
    int choice = 0;
    bool real = false;
    // Static because the Poll callback below captures nothing; it is reset here because a static
    // outlives the test.
    static bool s_menuSeen;
    s_menuSeen = false;
    // Replaces the real popup menu: records the entries, flags and owner of each call, then either
    // returns the chosen id as if it had been clicked or, for the real step, shows the actual
    // menu.
    CFerrantDlg::Tracker() = [&](HMENU menu, UINT flags, int x, int y, HWND owner) {
        Tracked t;
        for (int i = 0; i < GetMenuItemCount(menu); ++i) {
            wchar_t text[64] = {};
            GetMenuStringW(menu, i, text, 64, MF_BYPOSITION);
            t.items.push_back({GetMenuItemID(menu, i), text});
        }
        t.flags = flags;
        t.owner = owner;
        tracked.push_back(t);
        if (!real) return choice;
        // The real menu, saved as it shows and closed again.
        Poll::Start([] {
            HWND menuWnd = FindShownWindow(0);
            if (!menuWnd) return false;
            test_capture::SaveWindow(menuWnd, "main_dialog_tray_menu");
            s_menuSeen = true;
            EndMenu();
            return true;
        });
        // With TPM_RETURNCMD the real call returns the chosen id, and 0 when the menu is
        // dismissed, as EndMenu does here.
        return static_cast<int>(TrackPopupMenu(menu, flags, x, y, 0, owner, nullptr));
    };
    struct Step {
        const char* name;
        bool real;
        int choice;
        bool floatAfter, mainAfter, iconAfter;
    };
    // The first step dismisses the menu and changes nothing; the second shows the floating window
    // and keeps the main one in the tray; the third brings the main window back and removes the
    // icon.
    const Step steps[] = {
        {"opened and dismissed", true, 0, false, false, true},
        {"show the floating window", false, CFerrantDlg::kTrayShowFloat, true, false, true},
        {"show the main window", false, CFerrantDlg::kTrayShowMain, true, true, false},
    };
    CFerrantDlg dlg;
    HWND main = nullptr;
    const INT_PTR result = test_modal::RunModal<CFerrantDlg>(
        dlg,
        [&](CFerrantDlg& d) {
            main = d.m_hWnd;
            CFloatWnd& floating = *d.GetFloatWnd();
            // Start from the tray with the floating window hidden, so the first entry's effect can
            // be seen.
            floating.ShowWindow(SW_HIDE);
            d.SendMessage(WM_SYSCOMMAND, SC_MINIMIZE);
            ASSERT_FALSE(d.IsWindowVisible());
            for (const Step& s : steps) {
                real = s.real;
                choice = s.choice;
                if (s.real) {
                    // The window just hidden may still be handing the activation on, which closes a
                    // menu at once: it is opened again until it shows.
                    EXPECT_TRUE(PumpUntil(
                        [&] {
                            Tray(WM_RBUTTONUP);
                            return s_menuSeen;
                        },
                        10000));
                } else {
                    Tray(WM_RBUTTONUP);
                }
                EXPECT_EQ(floating.IsWindowVisible() != FALSE, s.floatAfter) << s.name;
                EXPECT_EQ(d.IsWindowVisible() != FALSE, s.mainAfter) << s.name;
                EXPECT_EQ(g_TrayIcon.IsVisible(), s.iconAfter) << s.name;
                // Stopped after every step so the capture poll never outlives the step that
                // started it.
                Poll::Stop();
            }
            // The third entry ends the client through the quit message.
            real = false;
            choice = CFerrantDlg::kTrayExit;
            Tray(WM_RBUTTONUP);
        },
        kSafetyMs);
    // The tray's exit ends the run with -1 rather than IDCANCEL, and posts a quit.
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(TakeQuit());
    // At least one call per step plus the exit, with more while the real step retries; every call
    // must offer the same three entries with TPM_RETURNCMD | TPM_RIGHTBUTTON, owned by the main
    // dialog.
    ASSERT_GE(tracked.size(), 4u);
    const std::vector<std::pair<UINT, std::wstring>> entries = {
        {1, L"显示悬浮窗口"}, {2, L"显示主窗口"}, {3, L"退      出"}};
    for (const Tracked& t : tracked) {
        EXPECT_EQ(t.items, entries);
        EXPECT_EQ(t.flags, static_cast<UINT>(TPM_RETURNCMD | TPM_RIGHTBUTTON));
        EXPECT_EQ(t.owner, main);
    }
}

TEST_F(MainDialogTest, EnterAndEscapeLeaveItOpen) {
    WatchedDialog dlg;
    const INT_PTR result = test_modal::RunModal<CFerrantDlg>(dlg, [&](CFerrantDlg& d) {
        // Sent IDOK and IDCANCEL commands reach the dialog but do not close it.
        d.SendMessage(WM_COMMAND, IDOK);
        d.SendMessage(WM_COMMAND, IDCANCEL);
        EXPECT_TRUE(d.IsWindowVisible());
        d.SetFocus();
        // Cleared, so only the keyboard's commands and the exit are compared below.
        dlg.m_commands.clear();
        // The keys go through the dialog's own loop, as the keyboard sends them; the exit command
        // after them is only read when neither ended the loop.
        for (WPARAM key : {VK_RETURN, VK_ESCAPE}) {
            // lParam 1 is a repeat count of one; 0xC0000001 on the key-up sets the previous-state
            // and transition bits as a real release does.
            d.PostMessage(WM_KEYDOWN, key, 1);
            d.PostMessage(WM_KEYUP, key, 0xC0000001);
        }
        d.PostMessage(WM_COMMAND, CFerrantDlg::ID_EXIT);
    });
    EXPECT_EQ(result, IDCANCEL);
    // The dialog loop turns Return into IDOK and Escape into IDCANCEL, and since neither ends it,
    // ID_EXIT follows them.
    EXPECT_EQ(dlg.m_commands, (std::vector<UINT>{IDOK, IDCANCEL, CFerrantDlg::ID_EXIT}));
}

TEST_F(MainDialogTest, ExitCommandAndCaptionCloseEndIt) {
    struct Case {
        const char* name;
        std::function<void(CFerrantDlg&)> end;
    };
    const Case cases[] = {
        {"exit command", [](CFerrantDlg& d) { d.PostMessage(WM_COMMAND, CFerrantDlg::ID_EXIT); }},
        {"caption close, registered message", [](CFerrantDlg& d) { d.SendMessage(WMU_HITCAPBUTTON, 1); }},
        {"caption close button released", [](CFerrantDlg& d) { d.SendMessage(WM_NCLBUTTONUP, HTCLOSE, 0); }},
        {"system close", [](CFerrantDlg& d) { d.SendMessage(WM_SYSCOMMAND, SC_CLOSE); }},
    };
    for (const Case& c : cases) {
        CFerrantDlg dlg;
        // A new dialog for every way; each must end with IDCANCEL, post no quit and leave the
        // window destroyed.
        EXPECT_EQ(test_modal::RunModal<CFerrantDlg>(dlg, c.end, kSafetyMs), IDCANCEL) << c.name;
        EXPECT_FALSE(TakeQuit()) << c.name;
        EXPECT_EQ(dlg.m_hWnd, nullptr) << c.name;
    }
}

TEST_F(MainDialogTest, CaptionMenuRunsSettingsUpdateCheckAndAbout) {
    std::vector<std::pair<UINT, std::wstring>> items;
    UINT command = 0;
    // Replaces the caption menu: keeps the entries of the latest call and posts the case's command
    // to the owner, so the command runs from the dialog's loop after the click handler returns.
    CSkinFrame::Tracker() = [&](HMENU menu, UINT, int, int, HWND owner) {
        items.clear();
        for (int i = 0; i < GetMenuItemCount(menu); ++i) {
            wchar_t text[64] = {};
            GetMenuStringW(menu, i, text, 64, MF_BYPOSITION);
            items.push_back({GetMenuItemID(menu, i), text});
        }
        PostMessageW(owner, WM_COMMAND, command, 0);
        return TRUE;
    };
    struct Case {
        const char* name;
        UINT command;
        int control;          // a control only the dialog that opens holds
        const wchar_t* text;  // of the message box, when one opens
    };
    const Case cases[] = {
        {"settings", CFerrantDlg::ID_SETTING, CSettingWnd::IDC_AUTO_RUN, nullptr},
        {"update check after the silent one at start", CFerrantDlg::ID_CHECK_UPDATE, CTips::IDC_TEXT, kNewest},
        {"about", CFerrantDlg::ID_ABOUT, CDialogAbout::IDC_HOME_LINK, nullptr},
    };
    CFerrantDlg dlg;
    const INT_PTR result = test_modal::RunModal<CFerrantDlg>(
        dlg,
        [&](CFerrantDlg& d) {
            // The start-up check was silent.
            EXPECT_TRUE(PumpUntil([&] { return m_site.RequestCount() == 1; }, 20000));
            Pump(200);
            for (const Case& c : cases) {
                command = c.command;
                CString text;
                HWND owner = nullptr;
                // The watch waits for a control only the expected dialog has, reads the tips text
                // (read for every dialog, compared only where the case gives a text) and the
                // owner, then cancels the dialog.
                DialogWatch watch(c.control, [&](HWND box) {
                    text = Text(GetDlgItem(box, CTips::IDC_TEXT));
                    owner = GetWindow(box, GW_OWNER);
                    PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
                });
                CRect r;
                d.GetWindowRect(&r);
                // The press carries the caption's menu hit code and a screen point 66 pixels in
                // from the right edge and 10 down; the replacement tracker then posts the case's
                // command.
                d.SendMessage(WM_NCLBUTTONDOWN, CSkinFrame::kHitMenu, MAKELPARAM(r.right - 66, r.top + 10));
                EXPECT_TRUE(PumpUntil([&] { return watch.Seen(); }, 20000)) << c.name;
                Pump(200);
                if (c.text) {
                    EXPECT_EQ(W(text), c.text) << c.name;
                }
                // Every dialog opened from the menu is owned by the main dialog, which stays
                // visible.
                EXPECT_EQ(owner, d.m_hWnd) << c.name;
                EXPECT_TRUE(d.IsWindowVisible()) << c.name;
            }
            d.PostMessage(WM_COMMAND, CFerrantDlg::ID_EXIT);
        },
        kSafetyMs);
    EXPECT_EQ(result, IDCANCEL);
    // items holds the latest call's entries; the menu offers these three with their ids.
    EXPECT_EQ(items, (std::vector<std::pair<UINT, std::wstring>>{{CFerrantDlg::ID_SETTING, L"设置"},
                                                                 {CFerrantDlg::ID_CHECK_UPDATE, L"检查更新"},
                                                                 {CFerrantDlg::ID_ABOUT, L"关于"}}));
}

// The update server takes the connection and says nothing for a while: the window is up at
// once, and the check's answer follows when it comes.
TEST_F(MainDialogTest, SilentUpdateServerHoldsUpNeitherTheWindowNorTheCheck) {
    const int kSilentMs = 6000;
    provider::WebSite::Page late{200, "version=1.0.0.8", "", "text/plain", kSilentMs};
    m_site.SetPage(provider::WebSite::kVersionPath, late);
    TipsWatch tips;
    WatchedDialog dlg;
    const DWORD start = GetTickCount();
    DWORD shownAfter = 0, answeredAfter = 0;
    HWND main = nullptr;
    const INT_PTR result = test_modal::RunModal<CFerrantDlg>(
        dlg,
        [&](CFerrantDlg& d) {
            // Time from the start to the body running, which is when the dialog is up.
            shownAfter = GetTickCount() - start;
            main = d.m_hWnd;
            EXPECT_TRUE(d.IsWindowVisible());
            EXPECT_EQ(tips.seen, 0);
            EXPECT_TRUE(PumpUntil([&] { return tips.seen > 0; }, kSilentMs + 20000));
            answeredAfter = GetTickCount() - start;
            d.PostMessage(WM_COMMAND, CFerrantDlg::ID_EXIT);
        },
        kSafetyMs);
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_TRUE(dlg.m_bEverVisible);
    // The window must appear well within the delay (under 5 s) and the answer may come at most 1 s
    // early: for example shown after 300 ms and answered after 6100 ms passes.
    EXPECT_LT(shownAfter, 5000u);
    EXPECT_GE(answeredAfter, static_cast<DWORD>(kSilentMs) - 1000);
    ASSERT_EQ(tips.seen, 1);
    EXPECT_EQ(tips.ok, L"立即下载");
    EXPECT_EQ(tips.owners[0], main);
    // The tips box is owned by the main dialog, which is disabled while it shows, as a modal box's
    // owner is.
    EXPECT_FALSE(tips.ownersEnabled[0]);
    // One request only, the start-up check; nothing else asked the site.
    EXPECT_EQ(m_site.RequestCount(), 1u);
    EXPECT_FALSE(TakeQuit());
}

// Asked for while the start-up check still waits, the menu's check is the one that answers, and
// aloud; the start-up answer that comes later shows nothing more.
TEST_F(MainDialogTest, MenuCheckDuringTheStartUpCheckSpeaksOnce) {
    // Same version as the no-newer page, delayed 2 s, so the start-up check is still waiting when
    // the menu's check goes out.
    provider::WebSite::Page late{200, "version=1.0.0.7", "", "text/plain", 2000};
    m_site.SetPage(provider::WebSite::kVersionPath, late);
    TipsWatch tips;
    CFerrantDlg dlg;
    HWND main = nullptr;
    const INT_PTR result = test_modal::RunModal<CFerrantDlg>(
        dlg,
        [&](CFerrantDlg& d) {
            main = d.m_hWnd;
            d.SendMessage(WM_COMMAND, CFerrantDlg::ID_CHECK_UPDATE);
            EXPECT_TRUE(PumpUntil([&] { return tips.seen > 0; }, 20000));
            // Waits past the start-up answer's 2 s delay, so a second box would have appeared by
            // now.
            Pump(3000);
            d.PostMessage(WM_COMMAND, CFerrantDlg::ID_EXIT);
        },
        kSafetyMs);
    EXPECT_EQ(result, IDCANCEL);
    ASSERT_EQ(tips.seen, 1);
    EXPECT_EQ(W(tips.text), kNewest);
    EXPECT_EQ(tips.owners[0], main);
    // Both the start-up check and the menu's reached the site, yet only one box showed, with the
    // no-newer text.
    EXPECT_EQ(m_site.RequestCount(), 2u);
}

// Refuses the first owned popup dialog made on this thread: the floating window.
struct FloatWindowRefused {
    static inline bool s_refused = false;
    // A CBT hook that returns nonzero for HCBT_CREATEWND makes that window's creation fail; this
    // refuses only the first window that has an owner and WS_POPUP without WS_CHILD, and passes
    // every other creation on.
    static LRESULT CALLBACK Hook(int code, WPARAM wParam, LPARAM lParam) {
        if (code == HCBT_CREATEWND && !s_refused) {
            const CREATESTRUCTW* cs = reinterpret_cast<CBT_CREATEWNDW*>(lParam)->lpcs;
            if (cs->hwndParent && (cs->style & WS_POPUP) && !(cs->style & WS_CHILD)) {
                s_refused = true;
                return 1;
            }
        }
        return CallNextHookEx(nullptr, code, wParam, lParam);
    }
    // Resets the flag and hooks only this thread, which is why no module handle is needed.
    FloatWindowRefused() {
        s_refused = false;
        hook = SetWindowsHookExW(WH_CBT, &Hook, nullptr, GetCurrentThreadId());
    }
    // Declared after the dialog in the test, so it unhooks before the dialog object is destroyed.
    ~FloatWindowRefused() { UnhookWindowsHookEx(hook); }
    HHOOK hook;
};

TEST_F(MainDialogTest, WithoutItsFloatingWindowTheMainWindowComesBackFromTheTray) {
    int chosen = 0;
    // Returns whatever chosen holds at the moment of the click.
    CFerrantDlg::Tracker() = [&](HMENU, UINT, int, int, HWND) { return chosen; };
    CFerrantDlg dlg;
    FloatWindowRefused refuse;
    test_modal::RunModal<CFerrantDlg>(
        dlg,
        [&](CFerrantDlg& d) {
            // The floating window was the one refused: it has no handle and the global stays null,
            // yet the dialog runs.
            ASSERT_TRUE(FloatWindowRefused::s_refused);
            EXPECT_EQ(d.GetFloatWnd()->m_hWnd, nullptr);
            EXPECT_EQ(g_hMainDialog, d.m_hWnd);
            EXPECT_EQ(g_hFloatWindow, nullptr);
            struct Way {
                const char* name;
                LPARAM click;
                int entry;
            };
            // Three ways back from the tray: a left click, the floating-window entry followed by
            // the main-window entry, and the main-window entry alone.
            const Way ways[] = {
                {"left click", WM_LBUTTONUP, 0},
                {"the menu's floating window entry, then its main window entry", WM_RBUTTONUP,
                 CFerrantDlg::kTrayShowFloat},
                {"the menu's main window entry", WM_RBUTTONUP, CFerrantDlg::kTrayShowMain},
            };
            for (const Way& w : ways) {
                d.SendMessage(WM_SYSCOMMAND, SC_MINIMIZE);
                EXPECT_FALSE(d.IsWindowVisible()) << w.name;
                EXPECT_TRUE(g_TrayIcon.IsVisible()) << w.name;
                chosen = w.entry;
                Tray(w.click);
                // With no floating window that entry leaves the main window hidden, and the
                // main-window entry must still bring it back.
                if (w.entry == CFerrantDlg::kTrayShowFloat) {
                    EXPECT_FALSE(d.IsWindowVisible()) << w.name;
                    chosen = CFerrantDlg::kTrayShowMain;
                    Tray(WM_RBUTTONUP);
                }
                EXPECT_TRUE(d.IsWindowVisible()) << w.name;
                EXPECT_FALSE(g_TrayIcon.IsVisible()) << w.name;
            }
            d.PostMessage(WM_COMMAND, CFerrantDlg::ID_EXIT);
        },
        kSafetyMs);
    EXPECT_EQ(g_hMainDialog, nullptr);
}

TEST_F(MainDialogTest, SwitchUser) {
    // A long address first: the shorter one that replaces it must not show over what is left of it.
    const wchar_t kLongMail[] = L"a.rather.long.address.of.someone@example.com";
    struct Case {
        const char* name;
        Answer answer;
        bool shownAfter;
        const wchar_t* userAfter;
        INT_PTR result;
    };
    const Case cases[] = {
        {"a new login shows the new address", Answer::Login, true, kOtherMail, IDCANCEL},
        {"a closed login shows the window again", Answer::Close, true, kLongMail, IDCANCEL},
        {"the login's exit ends the client", Answer::Exit, false, kLongMail, -1},
    };
    for (const Case& c : cases) {
        // Session and name both start at the long address, so the header shows it at the start of
        // each case.
        g_LoginSession.m_strMail = kLongMail;
        g_strUserName = kLongMail;
        bool hiddenDuringLogin = false;
        CFerrantDlg dlg;
        const INT_PTR result = test_modal::RunModal<CFerrantDlg>(
            dlg,
            [&](CFerrantDlg& d) {
                d.GetFloatWnd()->ShowWindow(SW_HIDE);
                const CSize size = HeaderSize();
                const CRect user = ChildRect(d.m_hWnd, d.m_stcUser.m_hWnd);
                // Columns right of where the new address ends, on the address's rows.
                HDC screen = GetDC(d.m_hWnd);
                LOGFONTW lf{};
                lf.lfHeight = 16;
                lf.lfCharSet = DEFAULT_CHARSET;
                lstrcpynW(lf.lfFaceName, L"Arial", LF_FACESIZE);
                HFONT font = CreateFontIndirectW(&lf);
                HGDIOBJ oldFont = SelectObject(screen, font);
                SIZE extent{};
                GetTextExtentPoint32W(screen, kOtherMail, lstrlenW(kOtherMail), &extent);
                SelectObject(screen, oldFont);
                DeleteObject(font);
                ReleaseDC(d.m_hWnd, screen);
                const CRect rest(user.left + extent.cx + 2, user.top, std::min<int>(user.right, size.cx),
                                 std::min<int>(user.top + extent.cy, size.cy));
                Pump(200);
                // The long address must have left ink there, or the later check that it is gone
                // would prove nothing.
                ASSERT_GT(InkIn(d.m_hWnd, rest), 0) << c.name;

                // The login opens modally inside the switch command; the watch notes whether the
                // main dialog is hidden by then and answers the login.
                DialogWatch watch(CDialogLogin::IDC_MAIL, [&](HWND login) {
                    hiddenDuringLogin = !d.IsWindowVisible();
                    Reply(login, c.answer, kOtherMail, L"secret");
                });
                d.SendMessage(WM_COMMAND, CFerrantDlg::ID_SWITCH_USER);
                // SendMessage returns only once the login dialog has closed, so the watch has
                // acted by now.
                EXPECT_TRUE(watch.Seen()) << c.name;
                EXPECT_EQ(d.IsWindowVisible() != FALSE, c.shownAfter) << c.name;
                EXPECT_EQ(W(d.m_stcUser.GetWindowText()), c.userAfter) << c.name;
                if (c.answer == Answer::Login) {
                    Pump(200);
                    // After a new login those columns match the picture again: nothing of the
                    // longer address is left.
                    EXPECT_EQ(InkIn(d.m_hWnd, rest), 0) << c.name;
                }
                // After the login's exit the dialog is already ending, so no exit command is
                // posted.
                if (c.result != -1) d.PostMessage(WM_COMMAND, CFerrantDlg::ID_EXIT);
            },
            kSafetyMs);
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_TRUE(hiddenDuringLogin) << c.name;
        // A quit is posted exactly in the exit case.
        EXPECT_EQ(TakeQuit(), c.result == -1) << c.name;
    }
}

TEST_F(MainDialogTest, LoginAtStart) {
    struct Case {
        const char* name;
        Answer answer;
        INT_PTR result;
    };
    const Case cases[] = {
        {"closed: ends unseen", Answer::Close, IDCANCEL},
        {"exit button: ends unseen", Answer::Exit, IDCANCEL},
        {"logged in: shows with the user", Answer::Login, IDCANCEL},
    };
    for (const Case& c : cases) {
        // Cleared session and name, so the dialog must ask for a login during its own start-up,
        // before it ever shows.
        g_LoginSession = CLoginSession();
        g_strUserName.Empty();
        WatchedDialog dlg;
        bool visibleDuringLogin = true;
        CString shownUser;
        DialogWatch watch(CDialogLogin::IDC_MAIL, [&](HWND login) {
            // Hidden until the login is through, whatever asks it to show.
            ::ShowWindow(dlg.m_hWnd, SW_SHOW);
            visibleDuringLogin = ::IsWindowVisible(dlg.m_hWnd) != FALSE;
            Reply(login, c.answer, kMail, L"secret");
        });
        if (c.answer == Answer::Login) {
            // For a login, the poll waits until the dialog is visible, reads the address it shows
            // and ends it with the exit command.
            Poll::Start([&] {
                if (!dlg.m_hWnd || !dlg.IsWindowVisible()) return false;
                shownUser = dlg.m_stcUser.GetWindowText();
                dlg.PostMessage(WM_COMMAND, CFerrantDlg::ID_EXIT);
                return true;
            });
        }
        // Ends a dialog left open, so no case waits for good.
        test_modal::Run::s_box = &dlg;
        // The timer ends a dialog still open after kSafetyMs; it is killed and s_box cleared once
        // DoModal returns, so it cannot reach a later case's dialog.
        const UINT_PTR safety = SetTimer(nullptr, 0, kSafetyMs, &test_modal::Run::Safety);
        const INT_PTR result = dlg.DoModal();
        KillTimer(nullptr, safety);
        test_modal::Run::s_box = nullptr;
        Poll::Stop();
        EXPECT_TRUE(watch.Seen()) << c.name;
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_FALSE(visibleDuringLogin) << c.name;
        if (c.answer == Answer::Login) {
            EXPECT_TRUE(dlg.m_bEverVisible) << c.name;
            EXPECT_EQ(W(shownUser), kMail) << c.name;
            EXPECT_FALSE(TakeQuit()) << c.name;
        } else {
            // Closing or leaving the login ends the dialog with IDCANCEL, never shown, and posts a
            // quit.
            EXPECT_FALSE(dlg.m_bEverVisible) << c.name;
            EXPECT_TRUE(TakeQuit()) << c.name;
            // It ended before the update check or the pages.
            EXPECT_EQ(m_site.RequestCount(), 0u) << c.name;
            EXPECT_EQ(dlg.m_upload.m_hWnd, nullptr) << c.name;
        }
        // Cleared, so each case counts its requests from zero.
        m_site.ClearRequests();
    }
}

TEST_F(MainDialogTest, ClosingWhileAnUploadRunsStopsItResumably) {
    struct Case {
        const char* name;
        bool byTrayExit;
        INT_PTR result;
    };
    const Case cases[] = {
        {"exit command", false, IDCANCEL},
        {"tray menu exit", true, -1},
    };
    // The provider is slowed with a throttle of 64 * 1024 against a file of 1 << 20 bytes (1 MiB),
    // so the upload is still running when the dialog closes.
    m_provider->State().SetThrottle(64 * 1024, true);
    for (const Case& c : cases) {
        TempFile file(1 << 20, L"running");
        // Every tray menu call picks the exit entry, so the tray case needs only a right click.
        CFerrantDlg::Tracker() = [](HMENU, UINT, int, int, HWND) { return static_cast<int>(CFerrantDlg::kTrayExit); };
        // The first case leaves its unfinished file on the server, so the second starts with one
        // row more; counts are taken relative to this.
        const size_t rowsBefore = m_provider->State().Files().size();
        CFerrantDlg dlg;
        const INT_PTR result = test_modal::RunModal<CFerrantDlg>(
            dlg,
            [&](CFerrantDlg& d) {
                // The chooser is replaced so the browse button picks the temporary file without a
                // dialog.
                CUpload::Chooser() = [&](std::vector<CString>& paths) {
                    paths = {file.path};
                    return true;
                };
                // 浏览 waits for the reload of what the server holds (the file the case before
                // left unfinished), as a user must.
                ASSERT_TRUE(PumpUntil([&] { return !d.m_upload.Loading(); }, 20000)) << c.name;
                TipsWatch tips;
                // Sent to the upload page, which owns the browse button, as that button's own
                // click notification.
                d.m_upload.SendMessage(WM_COMMAND, MAKEWPARAM(CUpload::IDC_BROWSE, BN_CLICKED),
                                       reinterpret_cast<LPARAM>(d.m_upload.m_btnBrowse.m_hWnd));
                // The browse raised no tips box.
                EXPECT_EQ(tips.seen, 0) << c.name;
                ASSERT_EQ(d.m_upload.m_arrRows.size(), rowsBefore + 1) << c.name;
                CUploading* row = d.m_upload.m_arrRows.back();
                // Waits for the first bytes, so the close lands mid-upload.
                ASSERT_TRUE(PumpUntil([&] { return row->BytesDone() > 0; }, 20000)) << c.name;
                if (c.byTrayExit)
                    Tray(WM_RBUTTONUP);
                else
                    d.PostMessage(WM_COMMAND, CFerrantDlg::ID_EXIT);
            },
            kSafetyMs);
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(TakeQuit(), c.byTrayExit) << c.name;
        // Closing takes every row away from the page.
        EXPECT_TRUE(dlg.m_upload.m_arrRows.empty()) << c.name;
        // Every connection of the upload is closed, and the server keeps the unfinished file.
        EXPECT_TRUE(PumpUntil([&] { return m_provider->Data().LiveConnections() == 0; }, 10000)) << c.name;
        const std::vector<provider::StoredFile> files = m_provider->State().Files();
        ASSERT_EQ(files.size(), rowsBefore + 1) << c.name;
        EXPECT_FALSE(files.back().Finished()) << c.name;
        // The client never asked the server to delete the unfinished file.
        EXPECT_TRUE(m_provider->State().RequestsOf(protocol::MSG_CODE_REQ_DELETE_FILE).empty()) << c.name;

        uint64_t held = 0;
        // Sums what the server received over all of the file's segments; the next start must
        // report exactly this much done.
        for (const provider::SegmentState& segment : files.back().segments) held += segment.received;
        EXPECT_GT(held, 0u) << c.name;

        // The next start offers it again, paused, from where the server stopped.
        CFerrantDlg next;
        // A fresh dialog reloads the list from the server; the unfinished file comes back as the
        // last row, resumable, with its done bytes equal to held.
        test_modal::RunModal<CFerrantDlg>(next, [&](CFerrantDlg& d) {
            ASSERT_TRUE(PumpUntil([&] { return !d.m_upload.Loading(); }, 20000)) << c.name;
            ASSERT_EQ(d.m_upload.m_arrRows.size(), rowsBefore + 1) << c.name;
            const CUploading& row = *d.m_upload.m_arrRows.back();
            EXPECT_EQ(row.State(), CUploading::STATE_RESUMABLE) << c.name;
            EXPECT_EQ(row.BytesDone(), held) << c.name;
            d.PostMessage(WM_COMMAND, CFerrantDlg::ID_EXIT);
        });
    }
}

}  // namespace
