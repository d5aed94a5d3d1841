// What every command of ferrant_driver shares: finding the client's windows as a user sees them,
// reading their texts, pressing their controls, waiting with a bound, and saying what went wrong
// with an exit code of its own.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace driver {

// Exit codes; each failure says its reason in one line on stderr.
enum Exit {
    kOk = 0,
    kFailed = 1,    // anything else: no main window, a message box in the way, a bad state
    kUsage = 2,     // bad command line
    kNoRow = 3,     // no row of that name on the page shown
    kNoLink = 4,    // the row or box has no such link or button shown, or it is disabled
    kNoBox = 5,     // no message box of the client shows
    kTimedOut = 6,  // what was waited for did not come within the time-out
};

extern DWORD g_timeoutMs;

// Control ids the windows are known by.
const int kTabStrip = 1003, kUserName = 1045;
const int kLoginUser = 1059, kLoginPassword = 1034;
const int kTipsText = 1044, kSystemBoxText = 0xFFFF;
const int kBrowse = 1004, kQuota = 1009;
const int kRowName = 1008, kRowLink = 1010, kRowPercent = 1011, kRowDone = 1012, kRowSpeed = 1014, kRowRemain = 1015,
          kRowCancel = 1032;
const int kDownload = 1018, kDelete = 1019;
const int kListSelect = 1020, kListName = 1023, kListCopy = 1024, kListRename = 1025, kListSize = 1026,
          kListExpiry = 1027;
const int kNameColumn = 1050, kSizeColumn = 1051, kExpiryColumn = 1052, kSelectAll = 1056;
const int kFileNameEdit = 0x480, kFileNameCombo = 0x47C;

std::string Utf8(const std::wstring& text);
void Say(const std::wstring& line);
// Says the problem; returns false, so that a command can end with `return Fail(...)`. The first
// failure's code is the run's exit code.
bool Fail(const std::wstring& line, Exit code = kFailed);
int ExitCode();

std::wstring Text(HWND h);
std::wstring ClassOf(HWND h);
bool IsDialog(HWND h);
std::vector<HWND> TopWindows();
std::vector<HWND> Descendants(HWND parent);
HWND FindTop(const std::function<bool(HWND)>& match);
HWND FindBelow(HWND parent, const std::function<bool(HWND)>& match);
DWORD ProcessOf(HWND h);

HWND MainWindow();
bool IsLogin(HWND h);
bool NeedMain(HWND& main);
// The page of tab `index` (0 upload page, 1 uploaded-files tab) and whether it shows.
HWND Page(HWND main, int index);
bool PageShows(HWND main, int index);
// Waits until the page's list is in, as its user sees it: the button that acts on the list is
// enabled again (浏览 once the unfinished uploads are reloaded, 删除 once the uploaded list is).
bool WaitPageLoaded(HWND main, int index, const std::wstring& what);

// A message box the client shows now: its own (text control 1044) or a plain system one; while
// the main window is there, only boxes of its process count.
HWND MessageBoxShown();
std::wstring MessageBoxText(HWND box);

// What a message box of the client does to a wait: nothing answers it, so it fails the wait
// (kFailed); or it is one outcome of what was done, and ends the wait as done; or it is ignored.
enum class Boxes { Fail, End, Ignore };
// Polls `done` until it holds or the time-out passes (kTimedOut).
bool WaitFor(const std::wstring& what, const std::function<bool()>& done, Boxes boxes = Boxes::Fail);

// A click as the mouse gives it (down and up at the middle), or BM_CLICK for a button; waits until
// the window has handled it, or until the click opened a message box, which holds the handling.
bool Click(HWND control, const std::wstring& what);
bool ClickButton(HWND button, const std::wstring& what);

// One row of a page, found by its file name.
struct Row {
    HWND window;
    std::wstring name;   // the whole name: the row's own window text
    std::wstring label;  // the name as the label shows it, perhaps cut with "..."
};
// The rows of the upload page (or of the uploaded-files tab) in the order shown, top to bottom.
std::vector<Row> UploadRows(HWND main);
std::vector<Row> UploadedRows(HWND main);
// NAME matches a row's whole name or its label's text as shown.
bool Matches(const Row& row, const std::wstring& name);
// The link or button of a row (upload or uploaded) that shows `text`, or nullptr.
HWND ShownLink(HWND row, const std::wstring& text);
// The row of `name` on the page shown now (either page); kNoRow when there is none.
bool FindShownRow(HWND main, const std::wstring& name, Row& found, const std::wstring& what);

}  // namespace driver
