// The upload page: choosing files, its rows and their links, the quota line.
#include "tests/support/DriverCommands.h"
#include "tests/support/DriverWindows.h"

namespace driver {

namespace {

// Finds the open-file dialog by its controls, not its title: a top-level dialog of the client's
// process, other than the main window, with a file-name edit or a file-name combo box.
HWND FileDialog(DWORD pid, HWND main) {
    return FindTop([&](HWND h) {
        return h != main && ProcessOf(h) == pid && IsDialog(h) &&
               (GetDlgItem(h, kFileNameEdit) || GetDlgItem(h, kFileNameCombo));
    });
}

// E.g. "暂停 on" for an enabled link, the form of the last two fields of rows upload.
std::wstring LinkState(HWND link) { return Text(link) + (IsWindowEnabled(link) ? L" on" : L" off"); }

// The upload row of `name`, shown or not (nullptr when there is none).
HWND UploadRow(HWND main, const std::wstring& name) {
    // The first match in shown order, by whole name or label; rows that are not visible count too.
    for (const Row& row : UploadRows(main))
        if (Matches(row, name)) return row.window;
    return nullptr;
}

}  // namespace

bool Browse() {
    HWND main = nullptr;
    if (!NeedMain(main)) return false;
    HWND page = Page(main, 0);
    if (!page || !IsWindowVisible(page)) return Fail(L"browse: the upload page does not show");
    // 浏览 stays disabled until the reload of unfinished uploads is in, so the press waits for that.
    if (!WaitPageLoaded(main, 0, L"browse")) return false;
    const DWORD pid = ProcessOf(main);
    // Posted, not sent, so this thread is not held while the client handles the press that opens
    // the dialog.
    PostMessageW(GetDlgItem(page, kBrowse), BM_CLICK, 0, 0);
    if (!WaitFor(L"browse: the open-file dialog", [&] { return FileDialog(pid, main) != nullptr; })) return false;
    Say(L"open-file dialog");
    return true;
}

bool Open(const std::wstring& path) {
    HWND main = nullptr;
    if (!NeedMain(main)) return false;
    const DWORD pid = ProcessOf(main);
    HWND dialog = nullptr;
    // Waited for again, so open may follow browse at once even when the dialog is slow to show.
    if (!WaitFor(L"open: the open-file dialog", [&] { return (dialog = FileDialog(pid, main)) != nullptr; }))
        return false;
    HWND name = GetDlgItem(dialog, kFileNameEdit);
    // Where the file-name field is a combo box, its first Edit descendant takes the text.
    if (!name) name = FindBelow(GetDlgItem(dialog, kFileNameCombo), [](HWND h) { return ClassOf(h) == L"Edit"; });
    if (!name) return Fail(L"open: the open-file dialog has no file-name field");
    SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()));
    // Posted likewise, so the dialog's handling of OK does not hold this thread.
    PostMessageW(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
    // A dialog that stays open fails the wait on time-out, or at once when a message box of the
    // client shows.
    if (!WaitFor(L"open: the open-file dialog to close", [&] { return !IsWindow(dialog); })) return false;
    Say(L"opened: " + path);
    return true;
}

bool WaitUploaded(const std::wstring& name) {
    HWND main = nullptr;
    if (!NeedMain(main)) return false;
    HWND row = nullptr;
    std::wstring link;
    // Any of the three final link texts ends the wait, so a stopped upload fails at once; while
    // the row is absent the link reads empty and the wait goes on.
    if (!WaitFor(L"wait-uploaded: the row of " + name, [&] {
            row = UploadRow(main, name);
            link = row ? Text(GetDlgItem(row, kRowLink)) : L"";
            // "续传" and "重传" come only when a run ended without the whole file on the server.
            return link == L"完成" || link == L"续传" || link == L"重传";
        }))
        return false;
    // E.g. a row left offering 重传 fails with "the row offers 重传" and exit code 1.
    if (link != L"完成") return Fail(L"wait-uploaded: the upload of " + name + L" stopped: the row offers " + link);
    Say(L"uploaded: " + name + L" " + Text(GetDlgItem(row, kRowPercent)));
    return true;
}

bool RowsUpload() {
    HWND main = nullptr;
    if (!NeedMain(main)) return false;
    if (!PageShows(main, 0)) return Fail(L"rows upload: the upload page does not show (tab 0 first)");
    if (!WaitPageLoaded(main, 0, L"rows upload")) return false;
    // One tab-separated line per row, top to bottom; a page with no rows prints nothing and still
    // succeeds.
    for (const Row& row : UploadRows(main)) {
        HWND r = row.window;
        Say(row.name + L"\t" + Text(GetDlgItem(r, kRowDone)) + L"\t" + Text(GetDlgItem(r, kRowPercent)) + L"\t" +
            Text(GetDlgItem(r, kRowSpeed)) + L"\t" + Text(GetDlgItem(r, kRowRemain)) + L"\t" +
            LinkState(GetDlgItem(r, kRowLink)) + L"\t" + LinkState(GetDlgItem(r, kRowCancel)));
    }
    return true;
}

bool Press(const std::wstring& name, const std::wstring& link) {
    HWND main = nullptr;
    if (!NeedMain(main)) return false;
    const std::wstring what = L"press " + name + L" " + link;
    // Each page that shows must have its list in before the row is looked up; a hidden page is not
    // waited for.
    for (int page = 0; page < 2; ++page)
        if (PageShows(main, page) && !WaitPageLoaded(main, page, what)) return false;
    Row row;
    if (!FindShownRow(main, name, row, what)) return false;
    HWND target = ShownLink(row.window, link);
    if (!target) {
        std::wstring shown;
        for (int id : {kRowLink, kRowCancel, kListCopy, kListRename}) {
            HWND h = GetDlgItem(row.window, id);
            if (h && IsWindowVisible(h)) shown += L" [" + Text(h) + L"]";
        }
        return Fail(what + L": the row shows no such link; it shows" + shown, kNoLink);
    }
    if (!IsWindowEnabled(target)) return Fail(what + L": the link is disabled", kNoLink);
    if (!Click(target, what)) return false;
    // A message box opened by the click is reported, not failed, since Click ends its wait when
    // one shows.
    Say(L"pressed: " + name + L" " + link + (MessageBoxShown() ? L" (a message box shows)" : L""));
    return true;
}

bool WaitLink(const std::wstring& name, const std::wstring& text) {
    HWND main = nullptr;
    if (!NeedMain(main)) return false;
    const std::wstring what = L"wait-link " + name + L" " + text;
    // Only the upload page's load is waited for, since the row is looked up there whether the page
    // shows or not.
    if (!WaitPageLoaded(main, 0, what)) return false;
    bool gone = false;
    std::wstring shown;
    if (!WaitFor(what, [&] {
            HWND row = UploadRow(main, name);
            gone = !row;
            shown = row ? Text(GetDlgItem(row, kRowLink)) : L"";
            return gone || shown == text;
        }))
        return false;
    // A vanished row fails at once with kNoRow instead of running out the time-out.
    if (gone) return Fail(what + L": no row of " + name + L" on the upload page (gone)", kNoRow);
    Say(L"link: " + name + L" " + shown);
    return true;
}

bool WaitGone(const std::wstring& name) {
    HWND main = nullptr;
    if (!NeedMain(main)) return false;
    // Both pages, shown or hidden, are searched, so the name is gone only when no row anywhere
    // holds it.
    auto present = [&] {
        for (const Row& row : UploadRows(main))
            if (Matches(row, name)) return true;
        for (const Row& row : UploadedRows(main))
            if (Matches(row, name)) return true;
        return false;
    };
    if (!WaitFor(L"wait-gone " + name, [&] { return !present(); })) return false;
    Say(L"gone: " + name);
    return true;
}

bool Quota() {
    HWND main = nullptr;
    if (!NeedMain(main)) return false;
    HWND page = Page(main, 0);
    HWND line = page ? GetDlgItem(page, kQuota) : nullptr;
    if (!line) return Fail(L"quota: the upload page has no quota line");
    // The figures come from the server after the window shows; every line of them (or of none)
    // holds a bracket, the line before them does not.
    if (!WaitFor(L"quota: the figures", [&] { return Text(line).find(L'(') != std::wstring::npos; })) return false;
    Say(L"quota: " + Text(line) + (IsWindowVisible(line) ? L"" : L" (hidden while rows show)"));
    return true;
}

}  // namespace driver
