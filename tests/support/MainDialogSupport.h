// Pieces the main dialog's tests (and the listing benchmark) share: a logged-in user's world
// (database, stand-in account, server and files, settings, session), a step that goes on inside
// modal loops, the shown window that holds a control, and hands on the tray and the tab strip.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

#include "client/app/CAppSettings.h"
#include "client/session/CLoginSession.h"
#include "client/storage/CSqlite.h"
#include "client/transfer/Protocol.h"
#include "client/windows/CFerrantDlg.h"
#include "client/windows/CTrayIcon.h"
#include "client/windows/LoginStore.h"
#include "client/windows/UpdateCheck.h"
#include "framework/CString.h"
#include "provider/Provider.h"
#include "provider/WebSite.h"
#include "tests/support/TempDir.h"

namespace main_dialog_test {

inline std::wstring W(const CString& s) { return std::wstring(static_cast<LPCWSTR>(s)); }

// Takes the quit messages a closed main window left behind; whether there were any.
inline bool TakeQuit() {
    MSG msg;
    bool any = false;
    while (PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) any = true;
    return any;
}

// Runs `step` from a timer on this thread until it returns true: it goes on inside the modal
// loops of the windows under test.
struct Poll {
    static inline std::function<bool()> s_step;
    static inline UINT_PTR s_timer = 0;
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
        if (!s_step || s_step()) Stop();
    }
    static void Start(std::function<bool()> step) {
        Stop();
        s_step = std::move(step);
        s_timer = SetTimer(nullptr, 0, 100, &Tick);
    }
    static void Stop() {
        if (s_timer) KillTimer(nullptr, s_timer);
        s_timer = 0;
        s_step = nullptr;
    }
};

// The visible dialog of this thread that holds control `id`; for the shown popup menu, id 0.
struct FindArgs {
    int id;
    HWND found;
};
// A plain function: enumeration callbacks are stdcall on 32-bit x86, which a lambda cannot be.
inline BOOL CALLBACK FindShown(HWND h, LPARAM param) {
    auto* args = reinterpret_cast<FindArgs*>(param);
    wchar_t cls[32] = {};
    GetClassNameW(h, cls, 32);
    if (!IsWindowVisible(h)) return TRUE;
    const bool match = args->id == 0 ? std::wstring(cls) == L"#32768"
                                     : std::wstring(cls) == L"#32770" && GetDlgItem(h, args->id) != nullptr;
    if (!match) return TRUE;
    args->found = h;
    return FALSE;
}
inline HWND FindShownWindow(int id) {
    FindArgs args{id, nullptr};
    EnumThreadWindows(GetCurrentThreadId(), &FindShown, reinterpret_cast<LPARAM>(&args));
    return args.found;
}

inline void Tray(LPARAM message) {
    SendMessageW(CTrayIcon::MessageWindow(), CTrayIcon::kCallbackMessage, g_TrayIcon.GetId(), message);
}

// As the strip tells its parent of a new selection.
inline void SelectTab(CFerrantDlg& d, int item) {
    TabNotifyRecord record{};
    record.hdr.hwndFrom = d.m_tabs.m_hWnd;
    record.hdr.idFrom = CFerrantDlg::IDC_TABS;
    record.hdr.code = TABN_SELCHANGE;
    record.nItem = item;
    d.SendMessage(WM_NOTIFY, CFerrantDlg::IDC_TABS, reinterpret_cast<LPARAM>(&record));
}

// A prepared local database in `data`, the one the client opens.
inline void PrepareDatabase(TempDir& data) {
    g_strDbPath = data.File(L"Quillex.db");
    PrepareLocalDatabase(g_Database, g_strDbPath, L"upload.example.test", L"127.0.0.1", L"2020-01-01 00:00:00");
}

// An account with room to spare.
inline void AddAccount(provider::Provider& p, uint64_t userId, const char* mail, const char* password = "") {
    provider::UserAccount user;
    user.mail = mail;
    user.password = password;
    user.userId = userId;
    user.totalSpace = 1000000000000ull;
    p.State().AddUser(user);
}

// Upload server 7, on `address`.
inline void AddUploadServer(provider::Provider& p, const std::string& address) {
    protocol::ServerInfo server;
    server.serverId = 7;
    server.host = address;
    server.port = protocol::kDataPort;
    p.State().AddServer(server);
}

// The user's files on server 7: `unfinished` with one segment in, then `finished` whole ones.
inline void AddFiles(provider::Provider& p, uint64_t userId, size_t unfinished, size_t finished) {
    for (size_t i = 0; i < unfinished + finished; ++i) {
        provider::StoredFile f;
        f.userId = userId;
        f.serverId = 7;
        f.name = "file" + std::to_string(i) + ".bin";
        f.path = "C:\\up\\" + f.name;
        f.size = 4000;
        f.forceFinished = i >= unfinished;
        if (!f.forceFinished) f.segments.push_back({0, 0, 4000, 1000});
        p.State().AddFile(f);
    }
}

// The client's control server is the stand-in on `address`, at the protocol's ports.
inline void UseControlServer(const std::string& address) {
    g_Settings.m_strServerAddr = CString(std::wstring(address.begin(), address.end()).c_str());
    g_Settings.SetServerPort(protocol::kControlPort);
    g_Settings.m_nSecondPort = protocol::kDataPort;
}

// The update site on `address` serves `versionBody`, and the client asks it.
inline bool ServeUpdates(provider::WebSite& site, const std::string& address, const std::string& versionBody) {
    if (!site.Start(address, 0)) return false;
    site.SetVersionBody(versionBody);
    CString host;
    host.Format(L"%s:%u", std::wstring(address.begin(), address.end()).c_str(), site.Port());
    SetUpdateHost(host);
    return true;
}

// The session as a login leaves it.
inline void LogIn(uint64_t userId, const wchar_t* mail) {
    g_LoginSession = CLoginSession();
    g_LoginSession.m_bLoggedIn = true;
    g_LoginSession.m_nUserId = userId;
    g_LoginSession.m_strMail = mail;
    g_strUserName = mail;
}

}  // namespace main_dialog_test
