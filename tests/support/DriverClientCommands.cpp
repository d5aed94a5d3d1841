// The client as a whole: its main window, its message boxes, pictures of it, its end.
#include <windows.h>
#include <tlhelp32.h>

#include "tests/support/Capture.h"
#include "tests/support/DriverCommands.h"
#include "tests/support/DriverWindows.h"

namespace driver {

namespace {

// Refuses an empty capture before writing anything, and reports every outcome through Fail or Say.
bool SaveBmp(const test_capture::Pixels& p, const std::wstring& path) {
    if (p.w <= 0 || p.h <= 0) return Fail(L"nothing to save in " + path);
    if (!test_capture::WriteBmp(p, path)) return Fail(L"cannot write " + path);
    Say(L"saved: " + path);
    return true;
}

// A button's text as a person reads it: without the mnemonic's '&'.
std::wstring Caption(HWND button) {
    // Used in Box to match a button by the label a person sees.
    std::wstring text;
    for (wchar_t c : Text(button))
        if (c != L'&') text += c;
    return text;
}

}  // namespace

// Waits until either the main window or the login dialog shows. The login dialog counts as a
// failure, and the main window counts only if its kUserName control shows a user name.
bool WaitMain() {
    HWND main = nullptr;
    bool login = false;
    if (!WaitFor(L"wait-main", [&] {
            main = MainWindow();
            // The login dialog is looked for only while no main window exists, so the main window
            // wins when both are up.
            login = !main && FindTop(IsLogin);
            return main || login;
        }))
        return false;
    if (login) return Fail(L"wait-main: the login dialog asks for a password: the session was not taken");
    const std::wstring user = Text(GetDlgItem(main, kUserName));
    if (user.empty()) return Fail(L"wait-main: the main window names no user");
    Say(L"user: " + user);
    return true;
}

// With an empty button, the box is only reported. Otherwise the button is sought among the box's
// direct, visible children whose class contains "Button", with captions compared without '&'.
bool Box(const std::wstring& button) {
    HWND box = MessageBoxShown();
    if (!box) return Fail(L"box: no message box shows", kNoBox);
    Say(L"title: " + Text(box));
    Say(L"text: " + MessageBoxText(box));
    if (button.empty()) return true;
    HWND target = FindBelow(box, [&](HWND h) {
        return IsWindowVisible(h) && GetParent(h) == box && ClassOf(h).find(L"Button") != std::wstring::npos &&
               Caption(h) == button;
    });
    // On a miss, the box's visible buttons are listed in the failure message, so the caller sees
    // what the box offers.
    if (!target) {
        std::wstring shown;
        for (HWND h : Descendants(box))
            if (IsWindowVisible(h) && ClassOf(h).find(L"Button") != std::wstring::npos)
                shown += L" [" + Caption(h) + L"]";
        return Fail(L"box: no button " + button + L"; the box offers" + shown, kNoLink);
    }
    // Posted: the box's own loop takes it; the answer is seen when the box has gone.
    PostMessageW(target, BM_CLICK, 0, 0);
    // The box counts as answered once it is destroyed or hidden.
    if (!WaitFor(
            L"box: the box to close", [&] { return !IsWindow(box) || !IsWindowVisible(box); }, Boxes::Ignore))
        return false;
    Say(L"answered: " + button);
    return true;
}

// Reads the screen DC at the size of the virtual screen, so the extent of all monitors is taken.
// The DC is released before the file is written.
bool Screenshot(const std::wstring& path) {
    HDC screen = GetDC(nullptr);
    test_capture::Pixels p =
        test_capture::ReadDC(screen, GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN));
    ReleaseDC(nullptr, screen);
    return SaveBmp(p, path);
}

bool WindowShot(const std::wstring& path) {
    HWND main = nullptr;
    if (!NeedMain(main)) return false;
    return SaveBmp(test_capture::WindowPixels(main), path);
}

// The main window's process is opened before WM_CLOSE is posted, so the end of the process itself
// can be awaited. If the process cannot be opened, the wait is for the window to go instead.
bool Close() {
    HWND main = nullptr;
    if (!NeedMain(main)) return false;
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, ProcessOf(main));
    PostMessageW(main, WM_CLOSE, 0, 0);
    bool ended;
    if (process) {
        ended = WaitFor(L"close: the client to end", [&] { return WaitForSingleObject(process, 0) == WAIT_OBJECT_0; });
        CloseHandle(process);
    } else {
        ended = WaitFor(L"close: the main window to go", [&] { return !IsWindow(main); });
    }
    if (ended) Say(L"closed");
    return ended;
}

// Resolves path to a full path, terminates each process whose image path matches it (case
// ignored), and then waits for all of them to exit. Processes that cannot be opened or queried are
// skipped.
bool End(const std::wstring& path) {
    wchar_t full[MAX_PATH] = {};
    if (!GetFullPathNameW(path.c_str(), MAX_PATH, full, nullptr)) return Fail(L"end: no such path " + path);
    std::vector<HANDLE> ending;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE,
                                     entry.th32ProcessID);
        if (!process) continue;
        wchar_t image[MAX_PATH] = {};
        DWORD size = MAX_PATH;
        // A handle is kept only when TerminateProcess accepted the process, so the wait covers
        // just those processes.
        if (QueryFullProcessImageNameW(process, 0, image, &size) && lstrcmpiW(image, full) == 0 &&
            TerminateProcess(process, 1)) {
            ending.push_back(process);
        } else {
            CloseHandle(process);
        }
    }
    CloseHandle(snapshot);
    const bool ended = WaitFor(
        L"end: the processes of " + path,
        [&] {
            for (HANDLE process : ending)
                if (WaitForSingleObject(process, 0) != WAIT_OBJECT_0) return false;
            return true;
        },
        Boxes::Ignore);
    for (HANDLE process : ending) CloseHandle(process);
    // The count is of processes terminated; with no match the wait succeeds at once and the count
    // is 0.
    if (ended) Say(L"ended: " + std::to_wstring(ending.size()));
    return ended;
}

}  // namespace driver
