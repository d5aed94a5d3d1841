// CListingLoader: runs one file listing at a time on a worker thread for a window, which is told
// by a posted message when the answer is in, then builds its rows from it slice by slice. A
// listing started while one runs stops the old one; its answer is dropped.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "client/transfer/FileListing.h"
#include "framework/AfxWin.h"
#include "framework/CWinThread.h"

class CListingLoader {
public:
    // Rows are built for about this long before the window answers its input again.
    static const DWORD kSliceMs = 15;

    CListingLoader() = default;
    ~CListingLoader();
    CListingLoader(const CListingLoader&) = delete;
    CListingLoader& operator=(const CListingLoader&) = delete;

    // `message` is posted to `window` with wParam = the listing's number once its answer is in.
    bool Start(HWND window, UINT message, uint64_t userId, filelisting::Kind kind);
    // Takes the answer of the listing `number` names, its files then waiting to be built;
    // false for one that is stale or not in yet. complete: every wanted record was asked about.
    bool Take(WPARAM number, bool& complete);
    // Hands the waiting files to `build`, in the listed order, for one slice of time; true once
    // none waits. A file `build` refuses drops the rest.
    bool BuildSlice(const std::function<bool(const filelisting::ListedFile&)>& build);
    // Ends a running listing (its wait under way is cut) and drops its answer, without waiting
    // for its thread: a host-name lookup is not cut, and the thread ends on its own after it
    // (the program's end waits a short while for it, LetGoThreads.h).
    void Stop();
    // The files still to be built, in the order they will be: the window may reorder them (a
    // sort clicked while its rows are built).
    std::deque<filelisting::ListedFile>& Pending() { return m_pending; }
    bool Running() const { return m_hThread != nullptr; }
    // From the start of a listing until its last file was built.
    bool Loading() const { return Running() || !m_pending.empty(); }

private:
    struct Job {
        HWND window = nullptr;
        UINT message = 0;
        uint64_t userId = 0;
        filelisting::Kind kind = filelisting::Kind::Finished;
        WPARAM number = 0;
        std::atomic<bool> stop{false};
        filelisting::Listing listing;
        // The loader and the thread: whichever lets go last deletes the job.
        std::atomic<int> holders{2};
    };
    struct LetGo {
        void operator()(Job* job) const;
    };
    static UINT __cdecl Run(LPVOID job);
    void Join();

    HANDLE m_hThread = nullptr;  // the loader's own handle: the thread object deletes itself
    std::unique_ptr<Job, LetGo> m_job;
    WPARAM m_nNumber = 0;
    std::deque<filelisting::ListedFile> m_pending;
};
