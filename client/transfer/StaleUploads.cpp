/*
 * Sends delete requests for uploads the client gave up on, remembering each in the user store
 * until a delete went through. DeleteLater records the file and then asks from a background
 * thread; SendKept, at login, resends every kept one. A generation counter shared by all threads
 * lets StopAsking end threads already running, while their records stay kept.
 */
#include "client/transfer/StaleUploads.h"

#include <atomic>
#include <memory>
#include <vector>

#include "client/app/CAppSettings.h"
#include "client/storage/CSqlite.h"
#include "client/storage/UserStore.h"
#include "client/transfer/CServerExchange.h"
#include "client/transfer/CUploading.h"
#include "client/transfer/EngineLog.h"
#include "client/transfer/Protocol.h"
#include "client/windows/LetGoThreads.h"
#include "client/windows/LoginStore.h"
#include "framework/CWinThread.h"

namespace staleuploads {

namespace {

// Bumped by StopAsking: a thread that began before gives up.
std::atomic<unsigned> g_nGeneration{0};

// The control server and the database as they were when the delete was given up on: a later
// login may name others.
struct Job {
    uint64_t userId, fileId;
    // The counter's value when the job was made; Stopped compares against it.
    unsigned generation;
    CString host, dbPath;
};

// A connection of its own per call: the windows' thread holds g_Database.
template <typename Call>
bool WithStore(const CString& path, Call call) {
    // With no path no store is opened and the call is not made.
    if (path.IsEmpty()) return false;
    CSqlite db;
    UserStore store(db, path);
    return call(store);
}

bool Stopped(const Job& job) { return g_nGeneration != job.generation; }

UINT __cdecl AskThreadProc(LPVOID param) {
    // Takes ownership of the Job that DeleteLater released; it is freed on every return.
    std::unique_ptr<Job> job(static_cast<Job*>(param));
    const auto stop = [&job] { return Stopped(*job); };
    const bool sent = CUploading::AskPatiently(
        [&job, &stop] { return Send(job->host, job->userId, job->fileId, CServerExchange::kTimeOut, stop); }, stop);
    if (sent) {
        // Uses the database recorded in the job, so a later login naming another database is
        // untouched.
        WithStore(job->dbPath, [&](UserStore& store) { return store.ForgetStaleUpload(job->userId, job->fileId); });
        return 0;
    }
    // The record kept by DeleteLater stays, so SendKept sends it again.
    EngineLog(L"staleuploads: file %llu kept for the next login", static_cast<unsigned long long>(job->fileId));
    return 0;
}

}  // namespace

bool Send(const CString& host, uint64_t userId, uint64_t fileId, UINT timeOutMs, const std::function<bool()>& stop) {
    CServerExchange control(timeOutMs);
    if (stop) control.SetStopTest(stop);
    // Nothing is sent when the connection fails; true only if both steps succeed.
    return control.ConnectToControl(host) && control.Send(protocol::BuildDeleteFile(userId, fileId));
}

bool Keep(uint64_t userId, uint64_t fileId) {
    return WithStore(g_strDbPath, [&](UserStore& store) { return store.KeepStaleUpload(userId, fileId); });
}

void Forget(uint64_t userId, uint64_t fileId) {
    WithStore(g_strDbPath, [&](UserStore& store) { return store.ForgetStaleUpload(userId, fileId); });
}

void DeleteLater(uint64_t userId, uint64_t fileId) {
    // Kept first: whatever happens to the thread, the next login still sends it.
    Keep(userId, fileId);
    std::unique_ptr<Job> job(new Job{userId, fileId, g_nGeneration.load(), g_Settings.m_strServerAddr, g_strDbPath});
    // Suspended so the handle is registered and ownership released before the thread runs; if
    // creation fails the job is freed here and the record stays kept.
    CWinThread* thread = AfxBeginThread(AskThreadProc, job.get(), THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    if (!thread) return;
    letgo::Keep(letgo::WaitHandleOf(thread->m_hThread));
    job.release();
    thread->ResumeThread();
}

// Every running job now holds an older generation, so Stopped turns true for it.
void StopAsking() { ++g_nGeneration; }

size_t SendKept(uint64_t userId) {
    std::vector<uint64_t> ids;
    WithStore(g_strDbPath, [&](UserStore& store) { return store.ReadStaleUploads(userId, &ids); });
    size_t sent = 0;
    for (uint64_t id : ids) {
        // Stops at the first refusal, leaving the rest kept: with 5 ids and the third failing, 2
        // are sent and the log reports 3 kept.
        if (!Send(g_Settings.m_strServerAddr, userId, id, kLoginTimeOutMs)) {
            EngineLog(L"staleuploads: the control server takes no delete now, %u kept",
                      static_cast<unsigned>(ids.size() - sent));
            break;
        }
        Forget(userId, id);
        ++sent;
    }
    return sent;
}

}  // namespace staleuploads
