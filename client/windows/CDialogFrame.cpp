#include "client/windows/CDialogFrame.h"

#include <algorithm>
#include <climits>
#include <unordered_set>

namespace {

// Moves a row only when its place changed (placing runs on every paint and every scroll step),
// and shows it.
void PlaceRow(CWnd& row, HWND frame, int x, int y, int w, int h) {
    CRect now;
    row.GetWindowRect(&now);
    ::MapWindowPoints(nullptr, frame, reinterpret_cast<POINT*>(&now), 2);
    if (now.left != x || now.top != y || now.Width() != w || now.Height() != h) row.MoveWindow(x, y, w, h);
    if (!(row.GetStyle() & WS_VISIBLE)) row.ShowWindow(SW_SHOW);
}

}  // namespace

BEGIN_MESSAGE_MAP(CDialogFrame, CDialog)
    ON_WM_VSCROLL()
    ON_WM_MOUSEWHEEL()
    ON_WM_LBUTTONDBLCLK()
    ON_WM_CTLCOLOR()
    ON_WM_PAINT()
    ON_WM_SIZE()
END_MESSAGE_MAP()

CDialogFrame::CDialogFrame(CWnd* parent) : CDialog(IDD, parent), m_pScrollHelper(new CScrollHelper) {
    m_pScrollHelper->AttachWnd(this);
}

CDialogFrame::~CDialogFrame() {
    delete m_pScrollHelper;
    m_pScrollHelper = nullptr;
}

void CDialogFrame::DoDataExchange(CDataExchange* dx) { CDialog::DoDataExchange(dx); }

BOOL CDialogFrame::OnInitDialog() { return CDialog::OnInitDialog(); }

void CDialogFrame::OnVScroll(UINT code, UINT pos, CWnd* scrollBar) {
    m_pScrollHelper->OnVScroll(code, pos, scrollBar);
    RedrawAll();
    CDialog::OnVScroll(code, pos, scrollBar);
}

BOOL CDialogFrame::OnMouseWheel(UINT flags, short delta, CPoint pt) {
    if (m_pScrollHelper->OnMouseWheel(flags, delta, pt)) RedrawAll();
    return CDialog::OnMouseWheel(flags, delta, pt);
}

void CDialogFrame::SetRowSource(std::function<size_t()> count, std::function<CWnd*(size_t)> rowAt) {
    m_rowCount = std::move(count);
    m_rowAt = std::move(rowAt);
    m_nearRows.clear();
    m_pScrollHelper->SetChildPlacer([this] { PlaceRows(m_rowLayout, m_rowCount()); });
}

void CDialogFrame::PlaceRows(const RowLayout& layout, size_t first) {
    m_rowLayout = layout;
    const size_t count = m_rowCount ? m_rowCount() : 0;
    if (!IsWindow() || count == 0) {
        m_nearRows.clear();
        return;
    }
    CRect rowRect, client;
    m_rowAt(0)->GetWindowRect(&rowRect);
    GetClientRect(&client);
    const int h = rowRect.Height();
    if (h <= 0) return;
    const CSize scroll = m_pScrollHelper->GetScrollPos();
    const int x = layout.x - scroll.cx;
    // By atom: a property named by text would take a reference to it for every row.
    static const ATOM indexName = ::GlobalAddAtomW(kRowIndexProperty);
    // Row i belongs at layout.top + h * i - scroll.cy; the platform holds that only within 16
    // bits, which is out of sight whenever the place itself is.
    const auto place = [&](size_t i) {
        const long long top = layout.top + static_cast<long long>(h) * static_cast<long long>(i) - scroll.cy;
        CWnd& row = *m_rowAt(i);
        PlaceRow(row, m_hWnd, x, static_cast<int>(std::clamp<long long>(top, SHRT_MIN, SHRT_MAX)), layout.width, h);
        if (indexName) ::SetPropW(row.m_hWnd, MAKEINTATOM(indexName), reinterpret_cast<HANDLE>(i + 1));
    };
    // Near: reaching into [-kNearView, view height + kNearView).
    const long long from = static_cast<long long>(scroll.cy) - kNearView - layout.top;
    const long long to = static_cast<long long>(scroll.cy) + client.Height() + kNearView - layout.top;
    const size_t nearFirst = from <= 0 ? 0 : std::min<size_t>(count, static_cast<size_t>(from / h));
    const size_t nearEnd = to <= 0 ? 0 : std::min<size_t>(count, static_cast<size_t>((to + h - 1) / h));
    std::vector<HWND> nearRows;
    for (size_t i = nearFirst; i < nearEnd; ++i) {
        place(i);
        nearRows.push_back(m_rowAt(i)->m_hWnd);
    }
    // A far row stays where it was last put, out of sight, while the view scrolls; one that is new
    // or moved in the list, or has just left the view's neighbourhood, goes where it belongs as
    // far as the platform's range reaches.
    std::unordered_set<HWND> left(m_nearRows.begin(), m_nearRows.end());
    for (HWND row : nearRows) left.erase(row);
    if (first < count || !left.empty()) {
        for (size_t i = left.empty() ? first : 0; i < count; ++i) {
            if (i >= nearFirst && i < nearEnd) continue;
            if (i >= first || left.count(m_rowAt(i)->m_hWnd)) place(i);
        }
    }
    m_nearRows.swap(nearRows);
}

// A double click on the empty container must not reach the dialog's default handling.
void CDialogFrame::OnLButtonDblClk(UINT, CPoint) {}

HBRUSH CDialogFrame::OnCtlColor(CDC* dc, CWnd*, UINT) { return palette::Paint(*dc, m_brush, kBackground); }

void CDialogFrame::DrawOutline(CDC& dc, int right, int bottom) {
    CPen pen(PS_SOLID, 1, kBorder);
    CPen* old = dc.SelectObject(&pen);
    dc.MoveTo(0, 0);
    dc.LineTo(right, 0);
    dc.LineTo(right, bottom);
    dc.LineTo(0, bottom);
    dc.LineTo(0, 0);
    dc.SelectObject(old);
}

void CDialogFrame::OnPaint() {
    CPaintDC dc(this);
    CRect r;
    GetWindowRect(&r);
    DrawOutline(dc, r.Width() - 1, r.Height() - 3);
}

// The border follows the window's size.
void CDialogFrame::OnSize(UINT type, int cx, int cy) {
    CDialog::OnSize(type, cx, cy);
    Invalidate();
}
