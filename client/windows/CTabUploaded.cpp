#include "client/windows/CTabUploaded.h"

#include <shellapi.h>

#include <algorithm>
#include <cstddef>
#include <deque>

#include "client/app/CAppSettings.h"
#include "client/app/Utf8.h"
#include "client/session/CLoginSession.h"
#include "client/transfer/CServerExchange.h"
#include "client/transfer/EngineLog.h"
#include "client/transfer/FileListing.h"
#include "client/windows/CSkinDialog.h"
#include "client/windows/CTips.h"
#include "client/windows/LetGoThreads.h"
#include "controls/CScrollHelper.h"

namespace {

// Moves a child only when its place changed: layout runs on every paint.
void Place(CWnd& wnd, int x, int y, int w, int h) {
    if (!wnd.m_hWnd) return;
    CRect now;
    wnd.GetWindowRect(&now);
    if (CWnd* parent = wnd.GetParent()) parent->ScreenToClient(&now);
    if (now.left != x || now.top != y || now.Width() != w || now.Height() != h) wnd.MoveWindow(x, y, w, h);
}

CRect RectIn(CWnd& parent, CWnd& child) {
    CRect r;
    child.GetWindowRect(&r);
    parent.ScreenToClient(&r);
    return r;
}

// The client's button face with a glyph left of the text.
void SkinTabButton(CSkinButton& b, INT_PTR hovered, INT_PTR normal) {
    CSkinDialog::SkinButton(b, TRUE, hovered, normal);
    b.SetTextOffset(10, 0, FALSE);
}

}  // namespace

BEGIN_MESSAGE_MAP(CTabUploaded, CDialog)
    ON_WM_PAINT()
    ON_BN_CLICKED(IDC_DOWNLOAD, &CTabUploaded::OnOpenLink)
    ON_MESSAGE(WM_UPLOAD_DONE, &CTabUploaded::OnUploadDone)
    ON_MESSAGE(WM_LOAD_UPLOADED_LIST, &CTabUploaded::OnLoadList)
    ON_MESSAGE(WM_FINISHED_LISTED, &CTabUploaded::OnFinishedListed)
    ON_WM_TIMER()
    ON_MESSAGE(WM_SORT_BY_NAME, &CTabUploaded::OnSortByName)
    ON_MESSAGE(WM_SORT_BY_SIZE, &CTabUploaded::OnSortBySize)
    ON_MESSAGE(WM_SORT_BY_EXPIRY, &CTabUploaded::OnSortByExpiry)
    ON_MESSAGE(WM_CHECK_ALL_ROWS, &CTabUploaded::OnCheckAllRows)
    ON_MESSAGE(WM_ROW_CHECK_CHANGED, &CTabUploaded::OnRowCheckChanged)
    ON_BN_CLICKED(IDC_DELETE, &CTabUploaded::OnDelete)
    ON_MESSAGE(WM_DELETE_FINISHED, &CTabUploaded::OnDeleteFinished)
    ON_WM_CTLCOLOR()
    ON_WM_DESTROY()
END_MESSAGE_MAP()

CTabUploaded::CTabUploaded(CWnd* parent) : CDialog(IDD, parent), m_frame(this), m_header(this) {}

CTabUploaded::~CTabUploaded() {
    *m_stop = true;
    EndDelete(true);
    DeleteRows();
}

void CTabUploaded::DoDataExchange(CDataExchange* dx) {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_DOWNLOAD, m_btnDownload);
    DDX_Control(dx, IDC_DELETE, m_btnDelete);
}

BOOL CTabUploaded::OnInitDialog() {
    CDialog::OnInitDialog();
    // A window made again: the renames of the last one stay stopped.
    if (*m_stop) m_stop = std::make_shared<std::atomic<bool>>(false);
    m_frame.Create(CDialogFrame::IDD, this);
    m_frame.ListRows(m_arrRows);
    m_frame.ShowWindow(SW_SHOW);
    m_header.Create(CHeadFrame::IDD, this);
    m_header.ShowWindow(SW_SHOW);
    SkinTabButton(m_btnDownload, 178, 176);
    SkinTabButton(m_btnDelete, 177, 175);
    return TRUE;
}

void CTabUploaded::LayOut() {
    if (!m_frame.m_hWnd || !m_header.m_hWnd || !m_btnDownload.m_hWnd) return;
    CRect c;
    GetClientRect(&c);
    const CRect b = RectIn(*this, m_btnDownload);
    const CRect hd = RectIn(*this, m_header);
    const int y = c.bottom - 5 - b.Height();
    Place(m_btnDownload, c.left + 5, y, b.Width(), b.Height());
    Place(m_btnDelete, c.left + b.Width() + 10, y, b.Width(), b.Height());
    Place(m_header, c.left + 5, 5, c.Width() - 10, hd.Height());
    m_nDisplayWidth = std::max<int32_t>(0, c.Width() - 10);
    m_nDisplayHeight = std::max<int32_t>(0, c.Height() - 15 - b.Height() - hd.Height());
    Place(m_frame, c.left + 5, hd.Height() + 5, m_nDisplayWidth, m_nDisplayHeight);
    CScrollHelper* scroll = m_frame.GetScrollHelper();
    scroll->OnSize(0, m_nDisplayWidth, m_nDisplayHeight);
    // Also for no rows: a list emptied by a reload loses its bar and its scroll position, as
    // one that was never filled.
    PlaceRows(0);
}

void CTabUploaded::PlaceRows(size_t first) {
    if (!m_frame.m_hWnd || !m_header.m_hWnd) return;
    for (size_t i = first; i < m_arrRows.size(); ++i) {
        CUploaded* row = m_arrRows[i];
        if (row->m_nCheckX != m_header.m_nSelectAllX) {
            row->m_nCheckX = m_header.m_nSelectAllX;
            row->Invalidate();
        }
    }
    m_frame.PlaceRows({1, 1, m_nDisplayWidth - 2}, first);
    int rowsHeight = 0;
    if (!m_arrRows.empty()) {
        CRect r;
        m_arrRows.front()->GetWindowRect(&r);
        rowsHeight = r.Height() * static_cast<int>(m_arrRows.size()) + 5;
    }
    if (first == 0 || first < m_arrRows.size()) m_frame.GetScrollHelper()->SetDisplaySize(m_nDisplayWidth, rowsHeight);
}

void CTabUploaded::OnPaint() {
    CPaintDC dc(this);
    LayOut();
}

void CTabUploaded::DeleteRows() {
    std::vector<CUploaded*> rows;
    rows.swap(m_arrRows);
    m_nRowCount = 0;
    for (CUploaded* row : rows) delete row;  // each once; its window goes with it
}

LRESULT CTabUploaded::OnUploadDone(WPARAM, LPARAM) { return 0; }

LRESULT CTabUploaded::OnLoadList(WPARAM userIdPointer, LPARAM) {
    const uint64_t* userIdAt = reinterpret_cast<const uint64_t*>(userIdPointer);
    if (!userIdAt) return 0;
    const uint64_t userId = *userIdAt;
    // A load still running is stopped and its answer dropped.
    EndLoad();
    m_nListedUser = userId;
    DeleteRows();
    m_orders.clear();
    if (m_header.m_hWnd) m_header.SendMessage(WM_RESET_HEADER);
    // Asked on a worker: the tab answers its user while the server answers the list. 删除 waits
    // for the whole list, so what it acts on is what the servers hold.
    m_btnDelete.EnableWindow(FALSE);
    if (!m_loader.Start(m_hWnd, WM_FINISHED_LISTED, userId, filelisting::Kind::Finished)) BuildPendingRows();
    LayOut();  // the scroll bar follows the emptied list at once, not at the next paint
    Invalidate();
    if (m_frame.m_hWnd) m_frame.RedrawAll();
    return 0;
}

LRESULT CTabUploaded::OnFinishedListed(WPARAM number, LPARAM) {
    bool complete = false;
    if (!m_loader.Take(number, complete)) return 0;  // a load since started, or the tab going
    if (!complete) EngineLog(L"CTabUploaded::OnLoadList, the list was cut short");
    BuildPendingRows();
    return 0;
}

void CTabUploaded::BuildPendingRows() {
    size_t first = m_arrRows.size();
    const bool built = m_loader.BuildSlice([this, &first](const filelisting::ListedFile& listed) {
        auto* row = new CUploaded;
        if (!row->Create(CUploaded::IDD, &m_frame)) {
            delete row;
            return false;
        }
        row->SetFileInfo(listed.file, listed.server);
        row->m_sendRename = [this](uint64_t fileId, const std::string& name) { SendRename(fileId, name); };
        // A ticked select-all box stands for every row, those made after the click too.
        if (m_header.m_hWnd && m_header.m_bSelectAll) row->SetChecked(true);
        const size_t at = PlaceFor(*row);
        m_arrRows.insert(m_arrRows.begin() + static_cast<std::ptrdiff_t>(at), row);
        first = std::min(first, at);
        ++m_nRowCount;
        return true;
    });
    PlaceRows(first);  // the rows above the first one built stay where they are
    if (!built) {
        SetTimer(kSliceTimerId, USER_TIMER_MINIMUM);  // after the input and paints that wait
        return;
    }
    KillTimer(kSliceTimerId);
    // A delete under way still has its own reload to come.
    if (!m_hDeleteThread) {
        m_bReloadAfterDelete = false;
        m_btnDelete.EnableWindow(TRUE);
    }
    Invalidate();
    if (m_frame.m_hWnd) m_frame.RedrawAll();
}

void CTabUploaded::OnTimer(UINT_PTR id) {
    if (id == kSliceTimerId) {
        BuildPendingRows();
        return;
    }
    CDialog::OnTimer(id);
}

void CTabUploaded::EndLoad() {
    m_loader.Stop();
    if (m_hWnd) KillTimer(kSliceTimerId);
}

CTabUploaded::SortKeys CTabUploaded::KeysOf(const CUploaded& row) {
    return {row.m_strName.GetString(), row.m_nSize, row.m_nHoursLeft};
}

bool CTabUploaded::Before(const Order& order, const SortKeys& a, const SortKeys& b) {
    int c = 0;
    switch (order.column) {
    case Column::Name: c = ::lstrcmpW(a.name, b.name); break;
    case Column::Size: c = a.size < b.size ? -1 : (a.size > b.size ? 1 : 0); break;
    case Column::Expiry: c = a.hoursLeft < b.hoursLeft ? -1 : (a.hoursLeft > b.hoursLeft ? 1 : 0); break;
    }
    return order.ascending ? c < 0 : c > 0;
}

bool CTabUploaded::BeforeInForce(const SortKeys& a, const SortKeys& b) const {
    for (const Order& order : m_orders) {
        if (Before(order, a, b)) return true;
        if (Before(order, b, a)) return false;
    }
    return false;
}

size_t CTabUploaded::PlaceFor(const CUploaded& row) const {
    if (m_orders.empty()) return m_arrRows.size();
    const SortKeys keys = KeysOf(row);
    // Later in the list than every row built: after those it ties with, as a stable sort puts it.
    const auto at =
        std::upper_bound(m_arrRows.begin(), m_arrRows.end(), keys,
                         [this](const SortKeys& k, const CUploaded* r) { return BeforeInForce(k, KeysOf(*r)); });
    return static_cast<size_t>(at - m_arrRows.begin());
}

LRESULT CTabUploaded::SortRows(Order order) {
    // Stable: rows with equal keys keep their order in both directions.
    std::stable_sort(m_arrRows.begin(), m_arrRows.end(),
                     [&](const CUploaded* a, const CUploaded* b) { return Before(order, KeysOf(*a), KeysOf(*b)); });
    m_orders.erase(
        std::remove_if(m_orders.begin(), m_orders.end(), [&](const Order& o) { return o.column == order.column; }),
        m_orders.end());
    m_orders.insert(m_orders.begin(), order);
    SortPending(order);
    LayOut();
    if (m_frame.m_hWnd) m_frame.RedrawAll();
    return 0;
}

void CTabUploaded::SortPending(const Order& order) {
    std::deque<filelisting::ListedFile>& pending = m_loader.Pending();
    if (pending.empty()) return;
    // Each name as its row will read it, converted once.
    std::vector<CString> names(pending.size());
    std::vector<size_t> at(pending.size());
    for (size_t i = 0; i < pending.size(); ++i) {
        Utf8ToWide(pending[i].file.fileName.c_str(), names[i]);
        at[i] = i;
    }
    const auto keys = [&](size_t i) {
        return SortKeys{names[i].GetString(), pending[i].file.fileSize, pending[i].file.hoursLeft};
    };
    std::stable_sort(at.begin(), at.end(), [&](size_t a, size_t b) { return Before(order, keys(a), keys(b)); });
    std::deque<filelisting::ListedFile> sorted;
    for (size_t i : at) sorted.push_back(std::move(pending[i]));
    pending.swap(sorted);
}

LRESULT CTabUploaded::OnSortByName(WPARAM ascending, LPARAM) { return SortRows({Column::Name, ascending != 0}); }

LRESULT CTabUploaded::OnSortBySize(WPARAM ascending, LPARAM) { return SortRows({Column::Size, ascending != 0}); }

LRESULT CTabUploaded::OnSortByExpiry(WPARAM ascending, LPARAM) { return SortRows({Column::Expiry, ascending != 0}); }

LRESULT CTabUploaded::OnCheckAllRows(WPARAM checked, LPARAM) {
    for (CUploaded* row : m_arrRows) row->SetChecked(checked != 0);
    return 0;
}

LRESULT CTabUploaded::OnRowCheckChanged(WPARAM checked, LPARAM extra) {
    if (m_header.m_hWnd) m_header.SendMessage(WM_ROW_CHECK_CHANGED, checked, extra);
    return 0;
}

void CTabUploaded::OnOpenLink() {
    for (CUploaded* row : m_arrRows) {
        if (!row->IsChecked()) continue;
        CWnd* owner = GetParent();
        HINSTANCE result =
            ::ShellExecuteW(owner ? owner->m_hWnd : nullptr, L"open", row->m_strLink, nullptr, nullptr, SW_SHOWNORMAL);
        if (reinterpret_cast<INT_PTR>(result) <= 32) {
            CTips box(this);
            box.SetText(kOpenFailedText);
            box.DoModal();
            return;
        }
    }
}

void CTabUploaded::OnDelete() {
    if (DeleteRunning() || Loading() || m_arrRows.empty()) return;
    std::shared_ptr<DeleteJob> job = std::make_shared<DeleteJob>();
    job->tab = m_hWnd;
    job->userId = m_nListedUser;
    job->port = g_Settings.GetServerPort();
    for (CUploaded* row : m_arrRows) {
        if (row->IsChecked()) job->files.push_back({row->m_nFileId, row->m_strServerHost});
    }
    std::unique_ptr<std::shared_ptr<DeleteJob>> held(new std::shared_ptr<DeleteJob>(job));
    CWinThread* thread =
        AfxBeginThread(&CTabUploaded::DeleteFilesThreadProc, held.get(), THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    if (!thread) return;
    held.release();  // the thread's now
    HANDLE handle = letgo::WaitHandleOf(thread->m_hThread);
    if (!handle) {
        // Nothing to wait on: told to stop before it starts, it ends on its own.
        job->stop = true;
        thread->ResumeThread();
        return;
    }
    m_deleteJob = job;
    m_hDeleteThread = handle;
    m_btnDelete.EnableWindow(FALSE);  // until the reload shows what the servers still hold
    thread->ResumeThread();
}

UINT __cdecl CTabUploaded::DeleteFilesThreadProc(LPVOID held) {
    std::unique_ptr<std::shared_ptr<DeleteJob>> job(static_cast<std::shared_ptr<DeleteJob>*>(held));
    DeleteCheckedFiles(**job);
    return 0;
}

void CTabUploaded::DeleteCheckedFiles(DeleteJob& job) {
    const auto stopped = [&job] { return job.stop.load(); };
    for (const DeleteJob::File& file : job.files) {
        if (stopped()) return;
        // To the server that holds the file; a failed connect skips it, the reload shows the rest.
        // Only at the plain address the server named: a file whose server did not answer has no
        // host, and an empty one would reach this machine.
        CServerExchange exchange;
        exchange.SetStopTest(stopped);  // the tab's end cuts a connect or send under way
        if (exchange.ConnectToServer(file.host, job.port)) {
            exchange.Send(protocol::BuildDeleteFile(job.userId, file.fileId));
            // The server takes the request before the connection goes.
            for (int waited = 0; waited < 100 && !stopped(); waited += 10) ::Sleep(10);
        }
    }
    if (!stopped()) ::PostMessageW(job.tab, WM_DELETE_FINISHED, 0, 0);
}

void CTabUploaded::EndDelete(bool stop) {
    if (!m_hDeleteThread) return;
    if (stop) {
        m_deleteJob->stop = true;
        letgo::Keep(m_hDeleteThread);
    } else {
        ::WaitForSingleObject(m_hDeleteThread, INFINITE);
        ::CloseHandle(m_hDeleteThread);
    }
    m_hDeleteThread = nullptr;
    m_deleteJob.reset();
}

LRESULT CTabUploaded::OnDeleteFinished(WPARAM, LPARAM) {
    if (!m_hDeleteThread) return 0;
    const uint64_t userId = m_deleteJob->userId;
    EndDelete(false);  // it has posted its last word
    // The delete button comes back once the list it asks for is shown.
    m_bReloadAfterDelete = true;
    SendMessage(WM_LOAD_UPLOADED_LIST, reinterpret_cast<WPARAM>(&userId));
    Invalidate(TRUE);
    return 0;
}

void CTabUploaded::SendRename(uint64_t fileId, const std::string& utf8Name) {
    std::unique_ptr<RenameJob> job(new RenameJob);
    job->userId = m_nListedUser;
    job->fileId = fileId;
    job->name = utf8Name;
    job->host = g_Settings.m_strServerAddr;
    job->port = g_Settings.GetServerPort();
    job->stop = m_stop;
    CWinThread* thread =
        AfxBeginThread(&CTabUploaded::RenameThreadProc, job.get(), THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    if (!thread) return;
    job.release();  // the thread's now
    // Let go at once: nothing comes back, and the tab's end stops it.
    letgo::Keep(letgo::WaitHandleOf(thread->m_hThread));
    thread->ResumeThread();
}

UINT __cdecl CTabUploaded::RenameThreadProc(LPVOID param) {
    std::unique_ptr<RenameJob> job(static_cast<RenameJob*>(param));
    const std::shared_ptr<std::atomic<bool>> stop = job->stop;
    CServerExchange exchange;
    exchange.SetStopTest([stop] { return stop->load(); });
    if (!stop->load() && exchange.Connect(job->host, job->port))
        exchange.Send(protocol::BuildRenameFile(job->userId, job->fileId, job->name));
    return 0;
}

HBRUSH CTabUploaded::OnCtlColor(CDC* dc, CWnd*, UINT) { return palette::Paint(*dc, m_brush, kBackground); }

void CTabUploaded::OnDestroy() {
    *m_stop = true;
    EndDelete(true);
    EndLoad();
    CDialog::OnDestroy();
    DeleteRows();
}
