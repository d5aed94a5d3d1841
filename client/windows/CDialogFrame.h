// The white scrolling container in which the upload page and the uploaded-files tab stack their
// row windows: a child dialog with a thin border whose vertical scrolling is done by the scroll
// helper it owns.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "client/windows/Palette.h"
#include "controls/CScrollHelper.h"
#include "framework/AfxWin.h"

class CDialogFrame : public CDialog {
public:
    enum { IDD = 131 };
    static constexpr COLORREF kBorder = 0xE2CCBE;
    static constexpr COLORREF kBackground = palette::kRow;

    explicit CDialogFrame(CWnd* parent = nullptr);
    ~CDialogFrame() override;

    // The list areas' thin border: a closed line from (0, 0) round to (right, bottom).
    static void DrawOutline(CDC& dc, int right, int bottom);
    // The owning page passes it sizes and reads the scroll position when it places its rows.
    CScrollHelper* GetScrollHelper() const { return m_pScrollHelper; }

    // Where the owner's rows go: their left edge, the first row's top at scroll position 0, and
    // their width; the rows are all of one height.
    struct RowLayout {
        int x = 0;
        int top = 0;
        int width = 0;
    };
    // Each row's place in the list, counted from 1, as a window property of that name: rows far
    // from the view are all parked at the platform's limit, where their positions tell no order.
    static constexpr wchar_t kRowIndexProperty[] = L"FerrantRowIndex";
    // Rows this far from the view follow each scroll step; those farther are out of sight and
    // stay where they were put.
    static constexpr int kNearView = 256;

    // The owner's rows in the order shown; from then on scrolling places them (the array must
    // outlive the container's window).
    template <class Row>
    void ListRows(const std::vector<Row*>& rows) {
        SetRowSource([&rows] { return rows.size(); }, [&rows](size_t i) -> CWnd* { return rows[i]; });
    }
    // Places the rows near the view where they belong from the scroll position, and the rest
    // out of sight: a child's position has only 16 bits here, so a long list cannot stand at its
    // full height and slide. Rows `first` and on are new or moved; the others only follow the view.
    void PlaceRows(const RowLayout& layout, size_t first);

    // The scroll extent the owning page sets and lays its rows out with.
    int m_nScrollWidth = 0;
    int m_nScrollHeight = 0;

    BOOL OnInitDialog() override;
    // Enter and Escape in the container never end it.
    void OnOK() override {}
    void OnCancel() override {}

protected:
    void DoDataExchange(CDataExchange* dx) override;
    afx_msg void OnVScroll(UINT code, UINT pos, CWnd* scrollBar);
    afx_msg BOOL OnMouseWheel(UINT flags, short delta, CPoint pt);
    afx_msg void OnLButtonDblClk(UINT flags, CPoint pt);
    afx_msg HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT kind);
    afx_msg void OnPaint();
    afx_msg void OnSize(UINT type, int cx, int cy);

public:
    // Scrolling moves the border's pixels with the rows: the whole container is drawn again.
    void RedrawAll() { RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN); }

private:
    void SetRowSource(std::function<size_t()> count, std::function<CWnd*(size_t)> rowAt);

    CScrollHelper* m_pScrollHelper;
    std::function<size_t()> m_rowCount;
    std::function<CWnd*(size_t)> m_rowAt;
    RowLayout m_rowLayout;
    // The rows placed near the view last time: those that leave it are parked.
    std::vector<HWND> m_nearRows;
    CBrush m_brush;

    DECLARE_MESSAGE_MAP()
};
