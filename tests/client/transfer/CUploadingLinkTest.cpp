#include "client/transfer/CUploading.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <thread>

#include "tests/support/Capture.h"

namespace {

void PumpAll() {
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < 100) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

// A thread that found the row running just before the cancel click may report after it: the
// cancelled row offers its pause/resume link no more, and a click on it starts nothing.
TEST(RowLinks, NothingReportedAfterACancelEnablesTheLink) {
    INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&icc);
    CWnd page;
    ASSERT_TRUE(test_capture::CreatePlainWindow(page, L"FerrantRowLinkPage", CRect(0, 0, 640, 240)));
    {
        CUploading row(L"name.bin", L"C:\\nowhere\\name.bin", 1000, L"127.0.0.1", protocol::kControlPort);
        ASSERT_TRUE(row.Create(CUploading::IDD, &page));
        row.SetResumable();
        PumpAll();
        ASSERT_TRUE(row.m_lnkPauseResume.IsWindowEnabled());

        ASSERT_TRUE(row.StartCancelThread());
        std::thread([&] { row.OnLinkChanged(CUploading::LINK_RESUME, true); }).join();
        PumpAll();
        EXPECT_FALSE(row.m_lnkPauseResume.IsWindowEnabled());
        EXPECT_EQ(row.LinkShows(), CUploading::LINK_RESUME);

        row.SendMessage(WM_COMMAND, MAKEWPARAM(CUploading::IDC_PAUSE_RESUME, STN_CLICKED),
                        reinterpret_cast<LPARAM>(row.m_lnkPauseResume.m_hWnd));
        EXPECT_TRUE(row.m_bPause.load());  // the click changed nothing
        row.DestroyWindow();
    }
    page.DestroyWindow();
}

}  // namespace
