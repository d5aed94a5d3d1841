// The uploaded-files tab: the user's finished files, one row each under a header bar that
// sorts them and checks them all; "下载" opens the checked rows' links, "删除" deletes the
// checked files on their servers and loads the list again.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/windows/CDialogFrame.h"
#include "client/windows/CHeadFrame.h"
#include "client/windows/CListingLoader.h"
#include "client/windows/CUploaded.h"
#include "client/windows/Palette.h"
#include "client/windows/WindowMessages.h"
#include "controls/CSkinButton.h"
#include "framework/AfxWin.h"
#include "framework/CWinThread.h"

class CTabUploaded : public CDialog {
public:
    enum {
        IDD = 132,
        IDC_DOWNLOAD = 1018,
        IDC_DELETE = 1019,
        kSliceTimerId = 1,  // the next slice of rows
    };
    static constexpr COLORREF kBackground = palette::kPage;
    static constexpr wchar_t kOpenFailedText[] = L"提供的超级链接或者制定的文件无法执行";

    explicit CTabUploaded(CWnd* parent = nullptr);
    // Waits for a delete still running; deletes the rows.
    ~CTabUploaded() override;

    BOOL OnInitDialog() override;
    // Enter and Escape in the tab never end it.
    void OnOK() override {}
    void OnCancel() override {}
    // True from a click on "删除" until the list it loads afterwards is shown.
    bool DeleteRunning() const { return m_hDeleteThread != nullptr || m_bReloadAfterDelete; }
    // True from a load's start until its last row is shown.
    bool Loading() const { return m_loader.Loading(); }

    CSkinButton m_btnDownload;
    CSkinButton m_btnDelete;
    CDialogFrame m_frame;
    CHeadFrame m_header;
    int32_t m_nDisplayWidth = 0;
    int32_t m_nDisplayHeight = 0;
    int32_t m_nRowCount = 0;
    std::vector<CUploaded*> m_arrRows;
    CBrush m_brush;

protected:
    void DoDataExchange(CDataExchange* dx) override;
    afx_msg void OnPaint();
    afx_msg void OnOpenLink();
    afx_msg LRESULT OnUploadDone(WPARAM, LPARAM);
    afx_msg LRESULT OnLoadList(WPARAM userId, LPARAM);
    afx_msg LRESULT OnFinishedListed(WPARAM number, LPARAM);
    afx_msg void OnTimer(UINT_PTR id);
    afx_msg LRESULT OnSortByName(WPARAM ascending, LPARAM);
    afx_msg LRESULT OnSortBySize(WPARAM ascending, LPARAM);
    afx_msg LRESULT OnSortByExpiry(WPARAM ascending, LPARAM);
    afx_msg LRESULT OnCheckAllRows(WPARAM checked, LPARAM);
    afx_msg LRESULT OnRowCheckChanged(WPARAM checked, LPARAM extra);
    afx_msg void OnDelete();
    afx_msg LRESULT OnDeleteFinished(WPARAM, LPARAM);
    afx_msg HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT kind);
    afx_msg void OnDestroy();

private:
    // What the delete worker needs, copied from the rows on this thread: the worker never
    // touches a row, so a sort, a reload or the tab's end cannot pull one from under it.
    struct DeleteJob {
        struct File {
            uint64_t fileId;
            CString host;
        };
        HWND tab = nullptr;
        uint64_t userId = 0;
        UINT port = 0;
        std::vector<File> files;
        std::atomic<bool> stop{false};
    };
    static UINT __cdecl DeleteFilesThreadProc(LPVOID job);
    static void DeleteCheckedFiles(DeleteJob& job);
    // `stop`: tells the delete worker to end, cutting the wait under way, and lets it go (the
    // program's end waits a little for it, LetGoThreads.h): the window never waits on a server.
    // Otherwise joins it, which has posted its last word.
    void EndDelete(bool stop);

    // A rename a row asked for, sent on a worker of its own as the listed user; the tab's end
    // stops it.
    struct RenameJob {
        uint64_t userId = 0;
        uint64_t fileId = 0;
        std::string name;  // UTF-8
        CString host;
        UINT port = 0;
        std::shared_ptr<std::atomic<bool>> stop;
    };
    void SendRename(uint64_t fileId, const std::string& utf8Name);
    static UINT __cdecl RenameThreadProc(LPVOID job);

    void LayOut();
    // Rows `first` and on are new or moved: the container places them, and those in view, from
    // the scroll position; the scrolling is sized to them all.
    void PlaceRows(size_t first);
    void DeleteRows();
    // Builds rows for one slice of time, each where the sorts in force put it (none: in the
    // listed order); the rest at the next tick.
    void BuildPendingRows();
    void EndLoad();

    enum class Column { Name, Size, Expiry };
    struct Order {
        Column column;
        bool ascending;
    };
    // What a sort reads, of a row or of a file whose row is still to be built: both take one
    // comparison.
    struct SortKeys {
        LPCWSTR name;
        uint64_t size;
        uint16_t hoursLeft;
    };
    static SortKeys KeysOf(const CUploaded& row);
    static bool Before(const Order& order, const SortKeys& a, const SortKeys& b);
    // Before under the sorts in force: the latest decides, the earlier ones order what it
    // leaves equal.
    bool BeforeInForce(const SortKeys& a, const SortKeys& b) const;
    LRESULT SortRows(Order order);
    // The files still to be built take the order the rows took.
    void SortPending(const Order& order);
    // Where a row built now goes: under the sorts in force, after the rows equal to it.
    size_t PlaceFor(const CUploaded& row) const;

    HANDLE m_hDeleteThread = nullptr;        // the tab's own handle: the thread object deletes itself
    std::shared_ptr<DeleteJob> m_deleteJob;  // shared with the worker, which may outlive the tab
    // Set when the tab goes: the renames still under way end.
    std::shared_ptr<std::atomic<bool>> m_stop = std::make_shared<std::atomic<bool>>(false);
    // The list that a delete asked for is not shown yet.
    bool m_bReloadAfterDelete = false;
    CListingLoader m_loader;
    // The user whose list the rows are: 删除 and its reload go under that user.
    uint64_t m_nListedUser = 0;
    // The sorts clicked since the load, the latest first, one per column (a later click on a
    // column settles all that an earlier one did): rows built after a click follow it too.
    std::vector<Order> m_orders;

    DECLARE_MESSAGE_MAP()
};
