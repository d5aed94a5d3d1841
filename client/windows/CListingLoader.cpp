#include "client/windows/CListingLoader.h"

#include <iterator>

CListingLoader::~CListingLoader() { Stop(); }

bool CListingLoader::Start(HWND window, UINT message, uint64_t userId, filelisting::Kind kind) {
    Stop();
    std::unique_ptr<Job> job(new Job);
    job->window = window;
    job->message = message;
    job->userId = userId;
    job->kind = kind;
    job->number = ++m_nNumber;
    CWinThread* thread = AfxBeginThread(&CListingLoader::Run, job.get(), THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    if (!thread) return false;
    thread->m_bAutoDelete = FALSE;
    m_job = std::move(job);
    m_pThread = thread;
    thread->ResumeThread();
    return true;
}

UINT __cdecl CListingLoader::Run(LPVOID param) {
    Job& job = *static_cast<Job*>(param);
    job.listing = filelisting::ListFiles(job.userId, job.kind, &job.stop);
    // Posted, never sent: the window may be waiting for this thread to end.
    if (!job.stop) ::PostMessageW(job.window, job.message, job.number, 0);
    return 0;
}

void CListingLoader::Join() {
    if (!m_pThread) return;
    ::WaitForSingleObject(m_pThread->m_hThread, INFINITE);
    delete m_pThread;
    m_pThread = nullptr;
}

bool CListingLoader::Take(WPARAM number, bool& complete) {
    if (!m_job || !m_pThread || number != m_job->number) return false;
    Join();  // it has posted its last word
    filelisting::Listing& listing = m_job->listing;
    complete = listing.complete;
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
        if (::GetTickCount() - start >= kSliceMs) break;
    }
    return m_pending.empty();
}

void CListingLoader::Stop() {
    if (m_job) m_job->stop = true;
    Join();
    m_job.reset();
    m_pending.clear();
}
