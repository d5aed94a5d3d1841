/*
 * Finds the client's windows from this separate process, reads and presses them, and keeps the
 * run's failure state. Windows are known by class and control ids: the main window by its title
 * and tab strip, each page by the buttons it holds, each row by its child controls. Rows are
 * ordered by the container's index or else by screen position. WaitFor is the loop every command
 * waits in: it pumps this thread's messages so SendHandled's callbacks arrive, checks its
 * condition every 50 ms, and fails on time-out and, unless told otherwise, on a message box. Fail
 * keeps the first failure's code for ExitCode.
 */
#include "tests/support/DriverWindows.h"

#include <algorithm>
#include <cstdio>

namespace driver {

namespace {

const wchar_t kMainTitle[] = L"Tebrin上传助手";
const wchar_t kDialogClass[] = L"#32770";

// Set only by the first Fail, while it still holds kOk.
int g_exitCode = kOk;
// The number of the last click whose handling came back (see Click).
ULONG_PTR g_clicksHandled = 0;
// The number of the last message given; each message carries its own number to OnHandled.
ULONG_PTR g_clicksSent = 0;

// Window enumeration callbacks are stdcall on 32-bit x86, which a lambda cannot be.
BOOL CALLBACK CollectVisible(HWND h, LPARAM list) {
    if (IsWindowVisible(h)) reinterpret_cast<std::vector<HWND>*>(list)->push_back(h);
    return TRUE;
}

// Children are collected whether visible or not, since rows out of view must still be found.
BOOL CALLBACK CollectAll(HWND h, LPARAM list) {
    reinterpret_cast<std::vector<HWND>*>(list)->push_back(h);
    return TRUE;
}

// Comes back on this thread once the target has handled the message; a late one (after its
// command gave up) only counts up.
VOID CALLBACK OnHandled(HWND, UINT, ULONG_PTR number, LRESULT) {
    // Keeping the highest number means a late reply can never lower it.
    if (number > g_clicksHandled) g_clicksHandled = number;
}

// SendMessageCallback's callbacks run only while this thread retrieves messages, which PeekMessage
// does.
void PumpReplies() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
}

bool IsMain(HWND h) {
    HWND strip = GetDlgItem(h, kTabStrip);
    // The title and the strip's class must both match, so another window with the same title is
    // not taken.
    return Text(h) == kMainTitle && strip && ClassOf(strip) == L"CCustomTabCtrl";
}

int Top(HWND h) {
    RECT r;
    GetWindowRect(h, &r);
    return r.top;
}

// The row container's count of a row's place in its list, from 1; 0 where it gives none. Rows far
// from the view all sit at the platform's limit of a position, which tells no order.
size_t ListPlace(HWND row) { return reinterpret_cast<size_t>(GetPropW(row, L"FerrantRowIndex")); }

std::vector<Row> RowsBelow(HWND page, const std::function<bool(HWND)>& isRow, int nameLabel) {
    std::vector<Row> rows;
    if (!page) return rows;
    for (HWND h : Descendants(page)) {
        if (!IsDialog(h) || !isRow(h)) continue;
        // The whole name is the row window's own text; the label is the name control's text.
        Row row{h, Text(h), Text(GetDlgItem(h, nameLabel))};
        if (row.name.empty()) row.name = row.label;  // a client that keeps no whole name
        rows.push_back(row);
    }
    // Index order is used only when every row has one; if any row lacks it, all are ordered by
    // their top edge, as the two cannot be compared.
    const bool placed =
        std::all_of(rows.begin(), rows.end(), [](const Row& row) { return ListPlace(row.window) != 0; });
    if (placed) {
        std::stable_sort(rows.begin(), rows.end(),
                         [](const Row& a, const Row& b) { return ListPlace(a.window) < ListPlace(b.window); });
    } else {
        std::stable_sort(rows.begin(), rows.end(),
                         [](const Row& a, const Row& b) { return Top(a.window) < Top(b.window); });
    }
    return rows;
}

}  // namespace

DWORD g_timeoutMs = 60000;

std::string Utf8(const std::wstring& text) {
    // With length -1 the count includes the terminating null, so the text is size - 1 bytes; e.g.
    // L"ab" gives 3 and a string of 2.
    int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? size - 1 : 0, '\0');
    if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0], size, nullptr, nullptr);
    return out;
}

void Say(const std::wstring& line) {
    std::string text = Utf8(line) + "\n";
    fwrite(text.data(), 1, text.size(), stdout);
    fflush(stdout);
}

bool Fail(const std::wstring& line, Exit code) {
    std::string text = "ferrant_driver: " + Utf8(line) + "\n";
    fwrite(text.data(), 1, text.size(), stderr);
    fflush(stderr);
    if (g_exitCode == kOk) g_exitCode = code;
    return false;
}

int ExitCode() { return g_exitCode; }

std::wstring Text(HWND h) {
    if (!h) return L"";
    // Asked by message, so that the text of another process's control comes too.
    const LRESULT length = SendMessageW(h, WM_GETTEXTLENGTH, 0, 0);
    std::wstring text(static_cast<size_t>(length > 0 ? length : 0) + 1, L'\0');
    const LRESULT got = SendMessageW(h, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(&text[0]));
    // Cut to the count that came back, which excludes the null and may be shorter if the text
    // changed between the two messages.
    text.resize(static_cast<size_t>(got > 0 ? got : 0));
    return text;
}

std::wstring ClassOf(HWND h) {
    wchar_t buffer[64] = {};
    GetClassNameW(h, buffer, 64);
    return buffer;
}

bool IsDialog(HWND h) { return ClassOf(h) == kDialogClass; }

std::vector<HWND> TopWindows() {
    std::vector<HWND> found;
    // EnumWindows goes in z-order, top first, so FindTop returns the topmost visible match.
    EnumWindows(CollectVisible, reinterpret_cast<LPARAM>(&found));
    return found;
}

std::vector<HWND> Descendants(HWND parent) {
    std::vector<HWND> found;
    EnumChildWindows(parent, CollectAll, reinterpret_cast<LPARAM>(&found));
    return found;
}

HWND FindTop(const std::function<bool(HWND)>& match) {
    for (HWND h : TopWindows())
        if (match(h)) return h;
    return nullptr;
}

HWND FindBelow(HWND parent, const std::function<bool(HWND)>& match) {
    for (HWND h : Descendants(parent))
        if (match(h)) return h;
    return nullptr;
}

DWORD ProcessOf(HWND h) {
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    return pid;
}

HWND MainWindow() { return FindTop(IsMain); }

bool IsLogin(HWND h) {
    HWND user = GetDlgItem(h, kLoginUser);
    return IsDialog(h) && user && ClassOf(user) == L"ComboBox" && GetDlgItem(h, kLoginPassword);
}

bool NeedMain(HWND& main) {
    main = MainWindow();
    return main ? true : Fail(L"no main window of the client");
}

HWND Page(HWND main, int index) {
    // Only direct children of the main window; page 0 is the dialog holding 浏览, page 1 the one
    // holding both 下载 and 删除.
    for (HWND h = GetWindow(main, GW_CHILD); h; h = GetWindow(h, GW_HWNDNEXT)) {
        if (!IsDialog(h)) continue;
        if (index == 0 && GetDlgItem(h, kBrowse)) return h;
        if (index == 1 && GetDlgItem(h, kDownload) && GetDlgItem(h, kDelete)) return h;
    }
    return nullptr;
}

bool PageShows(HWND main, int index) {
    HWND page = Page(main, index);
    return page && IsWindowVisible(page);
}

HWND MessageBoxShown() {
    // The client's own: another program's (a helper the shell starts, say) is not the client's word.
    HWND main = MainWindow();
    // With no main window, client is 0 and a box of any process counts.
    const DWORD client = main ? ProcessOf(main) : 0;
    return FindTop([client](HWND h) {
        // Open-file dialogs are excluded, so the dialog browse opens is never taken for a message
        // box.
        if ((client && ProcessOf(h) != client) || !IsDialog(h) || GetDlgItem(h, kFileNameEdit) ||
            GetDlgItem(h, kFileNameCombo))
            return false;
        const bool tips = GetDlgItem(h, kTipsText) && GetDlgItem(h, IDOK);
        HWND text = GetDlgItem(h, kSystemBoxText);
        return tips || (text && ClassOf(text) == L"Static");
    });
}

std::wstring MessageBoxText(HWND box) {
    HWND text = GetDlgItem(box, kTipsText);
    return Text(text ? text : GetDlgItem(box, kSystemBoxText));
}

bool WaitFor(const std::wstring& what, const std::function<bool()>& done, Boxes boxes) {
    const DWORD start = GetTickCount();
    for (;;) {
        PumpReplies();
        if (done()) return true;
        // done is checked first, so a condition met while a box shows still succeeds.
        HWND box = boxes == Boxes::Ignore ? nullptr : MessageBoxShown();
        if (box) {
            // The box is one outcome of the action; the caller can find it again with
            // MessageBoxShown.
            if (boxes == Boxes::End) return true;
            return Fail(what + L": the client shows a message box \"" + Text(box) + L"\": " + MessageBoxText(box));
        }
        if (GetTickCount() - start > g_timeoutMs) {
            std::wstring seen;
            for (HWND h : TopWindows()) seen += L" [" + Text(h) + L"]";
            return Fail(what + L": not within " + std::to_wstring(g_timeoutMs / 1000) + L" s; windows shown:" + seen,
                        kTimedOut);
        }
        Sleep(50);
    }
}

namespace {

// Sends the messages in order; waits for the handling of the last.
bool SendHandled(HWND target, const std::vector<std::pair<UINT, std::pair<WPARAM, LPARAM>>>& messages,
                 const std::wstring& what) {
    // The client's windows wait for the box's answer; a person could not click them now.
    if (HWND box = MessageBoxShown())
        return Fail(what + L": a message box is in the way: \"" + Text(box) + L"\": " + MessageBoxText(box));
    ULONG_PTR last = 0;
    for (const auto& m : messages) {
        // Each message carries the number it will get, g_clicksSent + 1; the call returns at once,
        // and OnHandled records the number once the target has handled it.
        if (!SendMessageCallbackW(target, m.first, m.second.first, m.second.second, OnHandled, g_clicksSent + 1)) {
            // A link acts on the press: what it does may take it away before the release is given.
            if (last && !IsWindow(target)) break;
            return Fail(what + L": the click could not be given");
        }
        last = ++g_clicksSent;
    }
    // A click that opens a modal box is not handled until the box is answered, so Boxes::End lets
    // the box end the wait.
    return WaitFor(
        what, [&] { return g_clicksHandled >= last; }, Boxes::End);
}

}  // namespace

bool Click(HWND control, const std::wstring& what) {
    RECT r;
    GetClientRect(control, &r);
    const LPARAM at = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    return SendHandled(control, {{WM_LBUTTONDOWN, {MK_LBUTTON, at}}, {WM_LBUTTONUP, {0, at}}}, what);
}

bool ClickButton(HWND button, const std::wstring& what) { return SendHandled(button, {{BM_CLICK, {0, 0}}}, what); }

std::vector<Row> UploadRows(HWND main) {
    return RowsBelow(
        Page(main, 0),
        [](HWND h) { return GetDlgItem(h, kRowName) && GetDlgItem(h, kRowLink) && GetDlgItem(h, kRowCancel); },
        kRowName);
}

std::vector<Row> UploadedRows(HWND main) {
    return RowsBelow(
        Page(main, 1),
        [](HWND h) { return GetDlgItem(h, kListName) && GetDlgItem(h, kListCopy) && GetDlgItem(h, kListSelect); },
        kListName);
}

bool WaitPageLoaded(HWND main, int index, const std::wstring& what) {
    // With no page found the button is null, and the wait can only end on time-out or a message
    // box.
    HWND button = GetDlgItem(Page(main, index), index == 0 ? kBrowse : kDelete);
    return WaitFor(what + L": the list loaded", [&] { return button && IsWindowEnabled(button); });
}

HWND ShownLink(HWND row, const std::wstring& text) {
    // The ids of both pages are tried, so one function serves upload and uploaded rows; the first
    // visible control with exactly that text wins.
    for (int id : {kRowLink, kRowCancel, kListCopy, kListRename}) {
        HWND h = GetDlgItem(row, id);
        if (h && IsWindowVisible(h) && Text(h) == text) return h;
    }
    return nullptr;
}

bool Matches(const Row& row, const std::wstring& name) { return row.name == name || row.label == name; }

bool FindShownRow(HWND main, const std::wstring& name, Row& found, const std::wstring& what) {
    // The upload page is searched first, and only the visible rows of pages that show, so a name
    // on the hidden tab is not found.
    for (int page = 0; page < 2; ++page) {
        if (!PageShows(main, page)) continue;
        for (const Row& row : page == 0 ? UploadRows(main) : UploadedRows(main)) {
            if (Matches(row, name) && IsWindowVisible(row.window)) {
                found = row;
                return true;
            }
        }
    }
    return Fail(what + L": no row of " + name + L" on the page shown", kNoRow);
}

}  // namespace driver
