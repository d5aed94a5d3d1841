/*
 * Scrolls a window's contents over a display area larger than its client area. SetDisplaySize and
 * OnSize both end in UpdateBars, which sets each bar through UpdateBar and moves the contents by
 * the gap between a bar's old and new position. OnVScroll and OnMouseWheel change only the
 * vertical position and clamp it to the display; the wheel becomes repeated line or page steps.
 * MoveContents either slides the window's pixels or, with a child placer set, redraws the window
 * and lets the placer position the children from the stored position.
 */
#include "controls/CScrollHelper.h"

#include <algorithm>
#include <cstdlib>

CScrollHelper::CScrollHelper() : m_pWnd(nullptr) {}

void CScrollHelper::AttachWnd(CWnd* wnd) { m_pWnd = wnd; }

void CScrollHelper::DetachWnd() { m_pWnd = nullptr; }

void CScrollHelper::SetDisplaySize(int displayWidth, int displayHeight) {
    // The size is kept even with no window attached; the bars follow at the next OnSize or
    // SetDisplaySize.
    m_displaySize = CSize(displayWidth, displayHeight);
    if (!HasWindow()) return;
    // Measured as if no bar showed, so whether a bar is needed is decided on the whole area and
    // not on what the current bars leave.
    CRect r = ClientRectWithBars();
    UpdateBars(r.Width(), r.Height());
}

void CScrollHelper::OnSize(UINT, int cx, int cy) {
    if (!HasWindow()) return;
    UpdateBars(cx, cy);
}

CRect CScrollHelper::ClientRectWithBars() const {
    CRect client, window;
    m_pWnd->GetClientRect(&client);
    m_pWnd->GetWindowRect(&window);
    m_pWnd->ScreenToClient(&window);
    const int barWidth = GetSystemMetrics(SM_CXVSCROLL);
    const int barHeight = GetSystemMetrics(SM_CYHSCROLL);
    // A gap between the window's and the client's right edge at least one bar wide is taken as the
    // vertical bar and added back; the bottom edge is treated the same way for the horizontal bar.
    if (window.right - client.right >= barWidth) client.right += barWidth;
    if (window.bottom - client.bottom >= barHeight) client.bottom += barHeight;
    return client;
}

int CScrollHelper::UpdateBar(int bar, int windowExtent, int displayExtent, LONG& page, LONG& pos) {
    int move;
    int maximum;
    // The whole display fits: the bar is hidden (maximum 0, page 0), the position goes back to 0,
    // and the contents move back by the old position, e.g. scrolled to 300 gives a move of 300.
    if (windowExtent >= displayExtent) {
        page = 0;
        pos = 0;
        move = m_pWnd->GetScrollPos(bar);
        maximum = 0;
    } else {
        // A page of 0 (a minimised window) keeps the position as it is.
        if (page > 0 && pos > 0) pos = static_cast<LONG>(static_cast<long long>(pos) * windowExtent / page);
        page = windowExtent;
        // The last page must end inside the display, e.g. display 1000 and page 400 allow at most
        // 599.
        pos = std::min<LONG>(pos, displayExtent - page - 1);
        // Old minus new: scrolling back up gives a positive move, which shifts the contents down.
        move = m_pWnd->GetScrollPos(bar) - pos;
        // nMax is inclusive, so 0..extent-1 spans exactly the display's pixels.
        maximum = displayExtent - 1;
    }
    SCROLLINFO si{};
    si.fMask = SIF_ALL;
    si.nMin = 0;
    si.nMax = maximum;
    si.nPage = static_cast<UINT>(std::max<LONG>(page, 0));
    si.nPos = pos;
    m_pWnd->SetScrollInfo(bar, &si, TRUE);
    return move;
}

void CScrollHelper::UpdateBars(int width, int height) {
    const int dx = UpdateBar(SB_HORZ, width, m_displaySize.cx, m_pageSize.cx, m_scrollPos.cx);
    const int dy = UpdateBar(SB_VERT, height, m_displaySize.cy, m_pageSize.cy, m_scrollPos.cy);
    // Nothing is moved or redrawn when neither position changed.
    if (dx != 0 || dy != 0) MoveContents(dx, dy);
}

void CScrollHelper::MoveContents(int dx, int dy) {
    if (!m_placer) {
        // ScrollWindow moves the window's pixels and its children by the same offset.
        m_pWnd->ScrollWindow(dx, dy);
        return;
    }
    m_pWnd->Invalidate();
    m_placer();
}

void CScrollHelper::OnVScroll(UINT code, UINT, CWnd* scrollBar) {
    if (!HasWindow()) return;
    int change = 0;
    switch (code) {
    case SB_LINEUP: change = -kLineStep; break;
    case SB_LINEDOWN: change = kLineStep; break;
    case SB_PAGEUP: change = -m_pageSize.cy; break;
    case SB_PAGEDOWN: change = m_pageSize.cy; break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: {
        // The message's own position has only 16 bits.
        SCROLLINFO si{};
        BOOL ok = scrollBar && scrollBar->m_hWnd ? scrollBar->GetScrollInfo(SB_CTL, &si, SIF_TRACKPOS)
                                                 : m_pWnd->GetScrollInfo(SB_VERT, &si, SIF_TRACKPOS);
        if (!ok) return;
        // The position is taken from the bar's 32-bit track position and made relative to the
        // stored one.
        change = si.nTrackPos - m_scrollPos.cy;
        break;
    }
    default: return;
    }
    // A display size set while no window was attached may leave the page larger than the display.
    const int last = std::max<int>(0, m_displaySize.cy - m_pageSize.cy);
    const int target = std::clamp<int>(m_scrollPos.cy + change, 0, last);
    // Recomputed from the clamped target so the contents move exactly as far as the position, e.g.
    // at 950 with a last position of 1000, a line down of 60 becomes 50.
    change = target - m_scrollPos.cy;
    if (change == 0) return;
    m_scrollPos.cy = target;
    m_pWnd->SetScrollPos(SB_VERT, target, TRUE);
    // Contents move opposite to the position: scrolling down by 60 shifts them up by 60.
    MoveContents(0, -change);
}

BOOL CScrollHelper::OnMouseWheel(UINT, short delta, CPoint) {
    if (!HasWindow()) return FALSE;
    int minimum = 0, maximum = 0;
    m_pWnd->GetScrollRange(SB_VERT, &minimum, &maximum);
    // Equal ends mean no vertical range (everything fits), so the wheel is left to the caller.
    if (minimum == maximum) return FALSE;

    const bool up = delta > 0;
    // Stays 3 if the system query fails.
    UINT lines = 3;
    SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0);
    if (lines == WHEEL_PAGESCROLL) {
        OnVScroll(up ? SB_PAGEUP : SB_PAGEDOWN, 0, nullptr);
        return TRUE;
    }
    const long long notches = std::abs(static_cast<int>(delta)) / WHEEL_DELTA;
    // Three lines of the setting make one line step, with at least one step per message, e.g. one
    // notch (delta 120) with a setting of 6 gives 2 steps; a partial notch still gives 1.
    long long steps = std::max<long long>(notches * lines / 3, 1);
    // A huge lines setting must not spin: past this many steps the position is clamped anyway.
    steps = std::min<long long>(steps, std::max(m_displaySize.cy, 0L) / kLineStep + 1);
    // Each step goes through OnVScroll, so clamping and moving happen step by step.
    for (long long i = 0; i < steps; ++i) OnVScroll(up ? SB_LINEUP : SB_LINEDOWN, 0, nullptr);
    return TRUE;
}
