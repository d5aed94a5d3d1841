// The driver's press on a link, as a person's: a link that the press itself takes away (a finished
// row's "完成") was still clicked.
#include <windows.h>

#include <gtest/gtest.h>

#include "tests/support/DriverWindows.h"

namespace {

int g_clicked = 0;
bool g_takeAway = false;

LRESULT CALLBACK ParentProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_COMMAND && HIWORD(w) == STN_CLICKED) {
        ++g_clicked;
        if (g_takeAway) DestroyWindow(reinterpret_cast<HWND>(l));
        return 0;
    }
    return DefWindowProcW(h, m, w, l);
}

TEST(DriverClick, APressIsGivenWhetherTheLinkStaysOrGoes) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = ParentProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"FerrantDriverClickParent";
    ASSERT_TRUE(RegisterClassW(&wc));
    HWND parent =
        CreateWindowW(wc.lpszClassName, L"", WS_OVERLAPPED, 0, 0, 200, 100, nullptr, nullptr, wc.hInstance, nullptr);
    ASSERT_TRUE(parent);
    // The link is this thread's: each message is handled as it is given, so a link the press takes
    // away is gone before the release is given.
    for (bool takeAway : {false, true}) {
        g_clicked = 0;
        g_takeAway = takeAway;
        HWND link = CreateWindowW(L"STATIC", L"link", WS_CHILD | WS_VISIBLE | SS_NOTIFY, 10, 10, 60, 20, parent,
                                  reinterpret_cast<HMENU>(1), wc.hInstance, nullptr);
        ASSERT_TRUE(link);
        EXPECT_TRUE(driver::Click(link, L"press")) << "taken away: " << takeAway;
        EXPECT_EQ(g_clicked, 1) << "taken away: " << takeAway;
        EXPECT_EQ(IsWindow(link) == FALSE, takeAway);
        // A link already gone takes no click.
        if (takeAway) {
            EXPECT_FALSE(driver::Click(link, L"press again"));
        }
        DestroyWindow(link);
    }
    DestroyWindow(parent);
}

}  // namespace
