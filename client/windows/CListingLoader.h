// CListingLoader: runs one file listing at a time on a worker thread for a window, which is told
// by a posted message when the answer is in and takes it from here. A listing started while one
// runs stops the old one; its answer is dropped.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "client/transfer/FileListing.h"
#include "framework/AfxWin.h"
#include "framework/CWinThread.h"

class CListingLoader {
public:
    CListingLoader() = default;
    ~CListingLoader();
    CListingLoader(const CListingLoader&) = delete;
    CListingLoader& operator=(const CListingLoader&) = delete;

    // `message` is posted to `window` with wParam = the listing's number once its answer is in.
    bool Start(HWND window, UINT message, uint64_t userId, filelisting::Kind kind);
    // The answer of the listing `number` names; false for one that is stale or not in yet.
    bool Take(WPARAM number, filelisting::Listing& listing);
    // Ends a running listing (its wait under way is cut) and drops its answer.
    void Stop();
    bool Running() const { return m_pThread != nullptr; }

private:
    struct Job {
        HWND window = nullptr;
        UINT message = 0;
        uint64_t userId = 0;
        filelisting::Kind kind = filelisting::Kind::Finished;
        WPARAM number = 0;
        std::atomic<bool> stop{false};
        filelisting::Listing listing;
    };
    static UINT __cdecl Run(LPVOID job);
    void Join();

    CWinThread* m_pThread = nullptr;
    std::unique_ptr<Job> m_job;
    WPARAM m_nNumber = 0;
};
