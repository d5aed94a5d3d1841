// Scrolls a window's contents over a display area larger than its client area: keeps the
// window's standard scroll bars in step with both sizes and moves the contents with ScrollWindow.
// Only the vertical bar reacts to the user; the horizontal one is only kept in step.
#pragma once

#include <functional>

#include "framework/AfxWin.h"

class CScrollHelper {
public:
    // One line step, in pixels.
    static constexpr int kLineStep = 60;

    CScrollHelper();

    // The window is not owned; every operation below does nothing while none is attached.
    void AttachWnd(CWnd* wnd);
    void DetachWnd();

    void SetDisplaySize(int displayWidth, int displayHeight);
    const CSize& GetDisplaySize() const { return m_displaySize; }
    // The content offset shown at the client's top-left, in pixels.
    CSize GetScrollPos() const { return m_scrollPos; }
    CSize GetPageSize() const { return m_pageSize; }

    // Set: scrolling moves none of the window's children and calls this instead, once the new
    // position is in, for the window to place them from it (a child's place has only 16 bits, so
    // a long list cannot simply slide); the window's own pixels are drawn again.
    void SetChildPlacer(std::function<void()> placer) { m_placer = std::move(placer); }

    // The attached window forwards these.
    void OnSize(UINT type, int cx, int cy);
    void OnVScroll(UINT code, UINT pos, CWnd* scrollBar);
    // TRUE when it scrolled.
    BOOL OnMouseWheel(UINT flags, short delta, CPoint pt);

private:
    bool HasWindow() const { return m_pWnd && m_pWnd->IsWindow(); }
    // Sets one bar for a window extent; returns how far the contents must move.
    int UpdateBar(int bar, int windowExtent, int displayExtent, LONG& page, LONG& pos);
    void UpdateBars(int width, int height);
    void MoveContents(int dx, int dy);
    // The client rectangle as if no scroll bar were showing.
    CRect ClientRectWithBars() const;

    CWnd* m_pWnd;
    CSize m_pageSize;
    CSize m_displaySize;
    CSize m_scrollPos;
    std::function<void()> m_placer;
};
