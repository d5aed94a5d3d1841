/*
 * Compares this program's product version, read from its own version resource, with the text the
 * update server's version file names, and offers the setup download when the server's is newer.
 * CheckForUpdate fetches and shows on the caller's thread. UpdateFetch instead runs
 * FetchServerVersion on a thread of its own, sharing a mutex-guarded State with it, and posts a
 * message when the answer is in. The window then calls Take and passes the result to
 * ShowUpdateResult. Abandon, or a new Start, stops any later post from the earlier fetch.
 */
#include "client/windows/UpdateCheck.h"

#include <shellapi.h>

#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "client/app/WebRequestClient.h"
#include "client/windows/CTips.h"
#include "client/windows/LetGoThreads.h"
#include "client/windows/VersionText.h"
#include "framework/CWinThread.h"

// The update server is a deployment value, given by the build.
#ifndef FERRANT_UPDATE_HOST
#error "FERRANT_UPDATE_HOST names the update server"
#endif

namespace {

CString& HostOverride() {
    static CString s_strHost;
    return s_strHost;
}

DWORD& ReplyClock() {
    static DWORD s_dwClock = 30000;  // the receive time-out of a request
    return s_dwClock;
}

bool ShellOpen(const CString& url) {
    HINSTANCE result = ShellExecuteW(nullptr, L"open", url, nullptr, nullptr, SW_SHOW);
    // ShellExecuteW returns a value above 32 when it succeeds.
    return reinterpret_cast<INT_PTR>(result) > 32;
}

void ShowTips(CWnd* owner, const CString& text, const CString& ok, const CString& cancel) {
    CTips box(owner);
    box.SetTitle(L"版本更新");
    box.SetText(text);
    box.SetOkText(ok);
    box.SetCancelText(cancel);
    box.DoModal();
}

CString OwnVersion() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    CFileVersionInfo info;
    // No version resource gives an empty version, which CompareVersions never rates as older, so
    // no offer is made.
    return info.Load(path) ? info.GetProductVersion() : CString();
}

}  // namespace

void CFileVersionInfo::Free() {
    m_pData.reset();
    m_dwTranslation = 0;
}

bool CFileVersionInfo::Load(const CString& path) {
    Free();
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(path, &handle);
    if (size == 0) return false;
    m_pData.reset(new (std::nothrow) BYTE[size]);
    if (!m_pData) return false;
    void* value = nullptr;
    UINT length = 0;
    if (!GetFileVersionInfoW(path, 0, size, m_pData.get()) ||
        !VerQueryValueW(m_pData.get(), L"\\VarFileInfo\\Translation", &value, &length) || length < sizeof(DWORD)) {
        Free();
        return false;
    }
    DWORD first = *static_cast<const DWORD*>(value);
    // The translation value is stored with the language in its low word. Swapping the halves gives
    // the "%08lx" order QueryString needs, so 0x04B00804 becomes 0x080404B0.
    m_dwTranslation = MAKELONG(HIWORD(first), LOWORD(first));
    return true;
}

CString CFileVersionInfo::QueryString(const CString& name, DWORD translation) const {
    if (!m_pData) return CString();
    CString block;
    block.Format(L"\\StringFileInfo\\%08lx\\%s", translation ? translation : m_dwTranslation, name.GetString());
    void* value = nullptr;
    UINT length = 0;
    // The value is read as a null-terminated wide string.
    if (!VerQueryValueW(m_pData.get(), block, &value, &length) || !value || length == 0) return CString();
    return CString(static_cast<const wchar_t*>(value));
}

int SplitString(const CString& text, const CString& separator, CStringArray& array) {
    std::vector<std::wstring> pieces;
    versiontext::Split(std::wstring(text.GetString(), text.GetLength()),
                       std::wstring(separator.GetString(), separator.GetLength()), pieces);
    for (const std::wstring& piece : pieces) array.Add(CString(piece.c_str()));
    return static_cast<int>(array.GetSize());
}

int CompareVersions(const CString& first, const CString& second) {
    return versiontext::Compare(std::wstring(first.GetString(), first.GetLength()),
                                std::wstring(second.GetString(), second.GetLength()));
}

CString UpdateHost() { return HostOverride().IsEmpty() ? CString(FERRANT_UPDATE_HOST) : HostOverride(); }

void SetUpdateHost(const CString& host) { HostOverride() = host; }

DownloadOpener& SetupOpener() {
    static DownloadOpener s_opener;
    return s_opener;
}

VersionFetcher& ServerVersionFetcher() {
    static VersionFetcher s_fetcher;
    return s_fetcher;
}

DWORD UpdateReplyClock() { return ReplyClock(); }

void SetUpdateReplyClock(DWORD milliseconds) { ReplyClock() = milliseconds; }

CString FetchServerVersion(const CString& host, const std::function<bool()>& stop) {
    // A fetcher set by tests replaces the whole request; `stop` is not passed to it.
    if (ServerVersionFetcher()) return ServerVersionFetcher()(host);
    WebRequestClient client(L"http://" + host + L"/Quillex/version.txt");
    client.SetHeaders(L"Content-Length: 0\r\nContent-Type: application/x-www-form-urlencoded\r\n");
    // Without a clock a server that trickles, or never ends, would hold the check for ever, and
    // the menu's check with it.
    client.SetReplyClock(UpdateReplyClock());
    client.SetBodyCap(kUpdateBodyCap);
    client.m_stopTest = stop;
    client.SendHttpRequest(L"GET", false);
    // A cut answer gives an empty version, which is never newer: silent it only clears the flag,
    // otherwise it says the version is the newest.
    if (client.WasCut()) return CString();
    CString serverVersion = client.GetResponseBody();
    // Every "version=" anywhere in the body is removed, not only a leading one; line ends and
    // spaces stay.
    serverVersion.Replace(L"version=", L"");
    return serverVersion;
}

void CheckForUpdate(CWnd* owner, BOOL& silent) {
    const CString host = UpdateHost();
    ShowUpdateResult(owner, host, FetchServerVersion(host), silent);
}

bool UpdateResultShows(const CString& serverVersion, BOOL silent) {
    // Mirrors ShowUpdateResult: only a newer server version shows a box when silent.
    return !silent || CompareVersions(serverVersion, OwnVersion()) == 1;
}

void ShowUpdateResult(CWnd* owner, const CString& host, const CString& serverVersion, BOOL& silent) {
    if (CompareVersions(serverVersion, OwnVersion()) == 1) {
        CTips offer(owner);
        offer.SetTitle(L"版本更新");
        offer.SetText(L"Tebrin上传助手有新版本可用，请立即下载安装。更新期间软件将无法使用。");
        offer.SetOkText(L"立即下载");
        offer.SetCancelText(L"下次再说");
        // Any close of the offer other than IDOK declines it.
        if (offer.DoModal() != IDOK) return;
        CString url = L"http://" + host + L"/QuillexSetup.exe";
        bool opened = SetupOpener() ? SetupOpener()(url) : ShellOpen(url);
        // Ending without a browser would leave the user with neither the old client nor the new.
        if (opened) {
            PostQuitMessage(0);
            return;
        }
        ShowTips(owner, L"无法打开浏览器，请手动下载新版本：\r\n" + url, L"确定", L"取消");
        return;
    }
    if (silent) {
        // Cleared through the reference, so the caller's next check with the same flag reports
        // even "newest".
        silent = FALSE;
        return;
    }
    ShowTips(owner, L"您的版本已是最新，没有新版本可用。", L"确定", L"取消");
}

// Shared by the fetch thread and the UpdateFetch object. Each holds its own shared_ptr, so the
// thread still has it after Abandon drops the object's.
struct UpdateFetch::State {
    std::mutex lock;
    HWND notify = nullptr;
    UINT message = 0;
    CString host;
    CString version;
    bool done = false;
    bool abandoned = false;
};

UINT __cdecl UpdateFetch::Run(LPVOID param) {
    // Takes over the heap shared_ptr Start allocated; the thread's reference is released when Run
    // returns.
    std::unique_ptr<std::shared_ptr<UpdateFetch::State>> owned(
        static_cast<std::shared_ptr<UpdateFetch::State>*>(param));
    UpdateFetch::State& state = **owned;
    const CString version = FetchServerVersion(state.host, [&state] {
        std::lock_guard<std::mutex> hold(state.lock);
        return state.abandoned;
    });
    std::lock_guard<std::mutex> hold(state.lock);
    state.version = version;
    state.done = true;
    // Under the lock: once Abandon returns, nothing reaches the window any more.
    if (!state.abandoned) ::PostMessageW(state.notify, state.message, 0, 0);
    return 0;
}

bool UpdateFetch::Start(HWND notify, UINT message) {
    // An earlier fetch is abandoned first, so its answer can never post after this one starts.
    Abandon();
    auto state = std::make_shared<State>();
    state->notify = notify;
    state->message = message;
    state->host = UpdateHost();
    auto* param = new std::shared_ptr<State>(state);
    // Suspended, so the thread cannot end and take its object with it before its handle is
    // duplicated and m_state is set.
    CWinThread* thread = AfxBeginThread(&UpdateFetch::Run, param, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    if (!thread) {
        // Only when no thread exists does the caller still own `param`; otherwise Run deletes it.
        delete param;
        return false;
    }
    // Nobody joins it, so the program's end waits a short while for it: a thread that ends just as
    // the process does can take that end down with it.
    letgo::Keep(letgo::WaitHandleOf(thread->m_hThread));
    m_state = std::move(state);
    thread->ResumeThread();
    return true;
}

bool UpdateFetch::Take(CString& host, CString& version) {
    if (!m_state) return false;
    {
        std::lock_guard<std::mutex> hold(m_state->lock);
        // A fetch not yet done stays pending; only a taken answer clears m_state, making Pending
        // false.
        if (!m_state->done) return false;
        host = m_state->host;
        version = m_state->version;
    }
    m_state.reset();
    return true;
}

void UpdateFetch::Abandon() {
    if (!m_state) return;
    {
        std::lock_guard<std::mutex> hold(m_state->lock);
        // Run tests this flag under the same lock before posting, so no message arrives after
        // Abandon returns.
        m_state->abandoned = true;
    }
    m_state.reset();
}
