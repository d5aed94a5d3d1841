// The tab strip and the uploaded-files tab: its rows, boxes, header, 下载 and 删除.
#include <algorithm>

#include "tests/support/DriverCommands.h"
#include "tests/support/DriverWindows.h"

namespace driver {

namespace {

// Rows are placed and shown by the tab's next paint after a load: a reader waits for it.
bool WaitListPlaced(const std::wstring& what, HWND main) {
    if (!WaitPageLoaded(main, 1, what)) return false;
    return WaitFor(what + L": the rows placed", [&] {
        for (const Row& row : UploadedRows(main))
            if (!IsWindowVisible(row.window)) return false;
        return true;
    });
}

// The uploaded-files tab, which must show, once its rows are placed; fails otherwise.
bool NeedListShown(const std::wstring& what, HWND& main, HWND& tab) {
    if (!NeedMain(main)) return false;
    tab = Page(main, 1);
    if (!tab || !IsWindowVisible(tab)) return Fail(what + L": the uploaded list does not show (tab 1 first)");
    return WaitListPlaced(what, main);
}

// The shown row `name` of that list.
bool NeedListRow(const std::wstring& what, const std::wstring& name, HWND& main, HWND& tab, Row& row) {
    return NeedListShown(what, main, tab) && FindShownRow(main, name, row, what);
}

const wchar_t* BoxState(HWND box) {
    return SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED ? L"checked" : L"unchecked";
}

HWND HeaderControl(HWND tab, int id) {
    return FindBelow(tab, [id](HWND h) { return GetDlgCtrlID(h) == id && IsWindowVisible(h); });
}

}  // namespace

bool SelectTab(const std::wstring& which) {
    if (which != L"0" && which != L"1") return Fail(L"tab: give 0 or 1, not " + which, kUsage);
    const int index = which == L"0" ? 0 : 1;
    HWND main = nullptr;
    if (!NeedMain(main)) return false;
    HWND strip = GetDlgItem(main, kTabStrip);
    RECT r;
    GetClientRect(strip, &r);
    const int y = (r.top + r.bottom) / 2;
    // The strip tells no one where its tabs are: press along it, from the side of the wanted
    // tab (the first tab is leftmost), until its page shows. Each press is handled, page switch
    // included, before the next one.
    for (int step = 0; step < r.right && !PageShows(main, index); step += 4) {
        const int x = index == 0 ? step : r.right - 1 - step;
        SendMessageW(strip, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
        SendMessageW(strip, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
    }
    if (!PageShows(main, index)) return Fail(L"tab: no press on the tab strip showed page " + which);
    Say(L"tab: " + which);
    return true;
}

bool RowsUploaded() {
    HWND main = nullptr, tab = nullptr;
    if (!NeedListShown(L"rows uploaded", main, tab)) return false;
    for (const Row& row : UploadedRows(main)) {
        HWND r = row.window;
        Say(row.name + L"\t" + Text(GetDlgItem(r, kListSize)) + L"\t" + Text(GetDlgItem(r, kListExpiry)) + L"\t" +
            BoxState(GetDlgItem(r, kListSelect)));
    }
    return true;
}

bool CopyLink(const std::wstring& name) {
    HWND main = nullptr, tab = nullptr;
    Row row;
    if (!NeedListRow(L"copy-link", name, main, tab, row)) return false;
    // Emptied first, so that what is read afterwards can only be the client's.
    if (OpenClipboard(nullptr)) {
        EmptyClipboard();
        CloseClipboard();
    }
    if (!Click(GetDlgItem(row.window, kListCopy), L"copy-link " + name)) return false;
    std::wstring link;
    auto clipboard = [&] {
        if (!OpenClipboard(nullptr)) return false;
        if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
            if (const auto* p = static_cast<const wchar_t*>(GlobalLock(data))) {
                link = p;
                GlobalUnlock(data);
            }
        }
        CloseClipboard();
        return !link.empty();
    };
    if (!WaitFor(L"copy-link: text on the clipboard", clipboard)) return false;
    Say(L"link: " + link);
    return true;
}

bool Check(const std::wstring& name) {
    HWND main = nullptr, tab = nullptr;
    Row row;
    if (!NeedListRow(L"check", name, main, tab, row)) return false;
    HWND box = GetDlgItem(row.window, kListSelect);
    if (!ClickButton(box, L"check " + name)) return false;
    Say(L"box: " + name + L" " + BoxState(box));
    return true;
}

bool CheckAll() {
    HWND main = nullptr, tab = nullptr;
    if (!NeedListShown(L"check-all", main, tab)) return false;
    HWND box = HeaderControl(tab, kSelectAll);
    if (!box) return Fail(L"check-all: the header shows no select-all box", kNoLink);
    if (!ClickButton(box, L"check-all")) return false;
    Say(std::wstring(L"all: ") + BoxState(box));
    return true;
}

bool Delete() {
    HWND main = nullptr, tab = nullptr;
    if (!NeedListShown(L"delete", main, tab)) return false;
    HWND button = GetDlgItem(tab, kDelete);
    if (!IsWindowVisible(button) || !IsWindowEnabled(button))
        return Fail(L"delete: 删除 is not there to press", kNoLink);
    std::vector<HWND> before;
    for (const Row& row : UploadedRows(main)) before.push_back(row.window);
    if (!ClickButton(button, L"delete")) return false;
    // The list is loaded anew once the servers were told (every row a new window), and 删除
    // comes back; a list that was empty has nothing to reload.
    const bool reloaded = WaitFor(
        L"delete: the list reloaded",
        [&] {
            return IsWindowEnabled(button) &&
                   std::none_of(before.begin(), before.end(), [](HWND h) { return IsWindow(h) != FALSE; });
        },
        Boxes::End);
    if (!reloaded || !WaitListPlaced(L"delete", main)) return false;
    if (HWND box = MessageBoxShown()) {
        Say(L"deleted: a message box shows: " + Text(box));
        return true;
    }
    Say(L"deleted: the list holds " + std::to_wstring(UploadedRows(main).size()) + L" rows");
    return true;
}

bool Sort(const std::wstring& column) {
    const int id = column == L"name"     ? kNameColumn
                   : column == L"size"   ? kSizeColumn
                   : column == L"expiry" ? kExpiryColumn
                                         : 0;
    if (!id) return Fail(L"sort: name, size or expiry, not " + column, kUsage);
    HWND main = nullptr, tab = nullptr;
    if (!NeedListShown(L"sort", main, tab)) return false;
    HWND header = HeaderControl(tab, id);
    if (!header) return Fail(L"sort: the header shows no column " + column, kNoLink);
    if (!ClickButton(header, L"sort " + column)) return false;
    Say(L"sorted: " + column);
    return true;
}

bool Download(const std::wstring& name) {
    HWND main = nullptr, tab = nullptr;
    Row row;
    if (!NeedListRow(L"download", name, main, tab, row)) return false;
    HWND box = GetDlgItem(row.window, kListSelect);
    if (SendMessageW(box, BM_GETCHECK, 0, 0) != BST_CHECKED && !ClickButton(box, L"download: tick " + name))
        return false;
    HWND button = GetDlgItem(tab, kDownload);
    if (!IsWindowVisible(button) || !IsWindowEnabled(button))
        return Fail(L"download: 下载 is not there to press", kNoLink);
    if (!ClickButton(button, L"download " + name)) return false;
    Say(L"download: " + name + (MessageBoxShown() ? L" (a message box shows)" : L""));
    return true;
}

}  // namespace driver
