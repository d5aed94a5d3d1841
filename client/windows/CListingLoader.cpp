/*
 * Runs a file listing on a worker thread whose Job is held by both the loader and the thread, and
 * whichever lets go last deletes it. Start stops any earlier listing, numbers the new one and
 * starts the thread suspended. Run fills the listing and posts that number. Take checks the
 * number, joins the thread and moves the files into m_pending, which BuildSlice hands out slice by
 * slice. Stop cuts the job and lets go of the thread without waiting.
 */
#include "client/windows/CListingLoader.h"

#include <iterator>

#include "client/windows/LetGoThreads.h"

CListingLoader::~CListingLoader() { Stop(); }

bool CListingLoader::Start(HWND window, UINT message, uint64_t userId, filelisting::Kind kind) {
    Stop();
    std::unique_ptr<Job> job(new Job);
    job->window = window;
    job->message = message;
    job->userId = userId;
    job->kind = kind;
    // Each start takes a higher number, so a post that wParam 1 carries after start 2 began fails
    // Take's compare.
    job->number = ++m_nNumber;
    CWinThread* thread = AfxBeginThread(&CListingLoader::Run, job.get(), THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    if (!thread) return false;
    HANDLE handle = letgo::WaitHandleOf(thread->m_hThread);
    if (!handle) {
        // Without a handle to wait on, the job is the thread's alone, told to stop before it starts.
        job->stop = true;
        // The loader keeps no share, so Run's LetGo takes the count from 1 to 0 and deletes the
        // job.
        job->holders = 1;
        job.release();
        thread->ResumeThread();
        return false;
    }
    m_job.reset(job.release());
    m_hThread = handle;
    thread->ResumeThread();
    return true;
}

void CListingLoader::LetGo::operator()(Job* job) const {
    // fetch_sub returns the count before the drop, so only the holder that takes it from 1 to 0
    // deletes.
    if (job && job->holders.fetch_sub(1) == 1) delete job;
}

UINT __cdecl CListingLoader::Run(LPVOID param) {
    Job& job = *static_cast<Job*>(param);
    job.listing = filelisting::ListFiles(job.userId, job.kind, &job.stop);
    // Posted, never sent: the window may be waiting for this thread to end.
    if (!job.stop) ::PostMessageW(job.window, job.message, job.number, 0);
    LetGo()(&job);
    return 0;
}

void CListingLoader::Join() {
    if (!m_hThread) return;
    ::WaitForSingleObject(m_hThread, INFINITE);
    ::CloseHandle(m_hThread);
    m_hThread = nullptr;
}

bool CListingLoader::Take(WPARAM number, bool& complete) {
    if (!m_job || !m_hThread || number != m_job->number) return false;
    Join();  // it has posted its last word
    filelisting::Listing& listing = m_job->listing;
    complete = listing.complete;
    // The files are moved into the queue before the job is reset, which may delete it, since the
    // thread has already let go.
    m_pending.assign(std::make_move_iterator(listing.files.begin()), std::make_move_iterator(listing.files.end()));
    m_job.reset();
    return true;
}

bool CListingLoader::BuildSlice(const std::function<bool(const filelisting::ListedFile&)>& build) {
    const DWORD start = ::GetTickCount();
    while (!m_pending.empty()) {
        const filelisting::ListedFile listed = std::move(m_pending.front());
        m_pending.pop_front();
        if (!build(listed)) {
            m_pending.clear();
            break;
        }
        // The unsigned subtraction still measures right across a tick-count wrap, and one file is
        // built per call even when a slice has no time left.
        if (::GetTickCount() - start >= kSliceMs) break;
    }
    return m_pending.empty();
}

void CListingLoader::Stop() {
    // The flag is set before the reset, while the job is surely alive; the thread may still hold
    // it after.
    if (m_job) m_job->stop = true;
    letgo::Keep(m_hThread);  // the program's end waits a little for it
    m_hThread = nullptr;
    m_job.reset();
    m_pending.clear();
}
