#include "client/transfer/CUploading.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "client/app/CAppSettings.h"
#include "client/transfer/CServerExchange.h"
#include "client/transfer/EngineLog.h"
#include "client/transfer/CIcmpPing.h"
#include "client/transfer/SocketFunctions.h"
#include "client/transfer/StaleUploads.h"
#include "client/windows/RowText.h"
#include "framework/CFile.h"
#include "framework/CSingleLock.h"

namespace {

// Entry of the row's cancel thread; the parameter is the row.
template <int (CUploading::*Job)()>
UINT RowThreadProc(LPVOID row) {
    (static_cast<CUploading*>(row)->*Job)();
    return 0;
}

}  // namespace

CUploading::CUploading(const CString& name, const CString& path, uint64_t size, const CString& host, uint16_t port)
    : m_nBaseDone(0),
      m_nThreadCount(0),
      m_strFileName(NameOf(name)),
      m_nServerLoad(0),
      m_nServerExtra(0),
      m_nServerId(0),
      m_dSpeed(0),
      m_nFileSize(size),
      m_nFileId(0),
      m_nState(STATE_UPLOADING),
      m_strHostAtStart(host),
      m_nLink(LINK_PAUSE) {
    std::memset(&m_request, 0, sizeof m_request);
    std::memset(m_hSegmentThreads, 0, sizeof m_hSegmentThreads);
    std::memset(m_pSegmentThreads, 0, sizeof m_pSegmentThreads);
    m_strFilePath = path;
    m_strHost = host;
    m_nPort = port;
    SetUpLinks();
}

CUploading::~CUploading() {
    // Stop whatever still runs, then wait for it all; the segment threads are waited for by the
    // run thread that started them.
    m_bCancel = true;
    Reap(m_pCancelThread);
    Reap(m_pUploadThread);
    for (auto*& t : m_pSegmentThreads) Reap(t);
}

CWinThread* CUploading::Begin(AFX_THREADPROC proc, LPVOID param) {
    CWinThread* thread = AfxBeginThread(proc, param, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    if (!thread) return nullptr;
    thread->m_bAutoDelete = FALSE;  // the row reads its handle until it has waited for it
    thread->ResumeThread();
    return thread;
}

void CUploading::Reap(CWinThread*& thread) {
    if (!thread) return;
    WaitForSingleObject(thread->m_hThread, INFINITE);
    delete thread;
    thread = nullptr;
}

bool CUploading::Busy() {
    CSingleLock lock(&m_threadLock, TRUE);
    for (CWinThread* t : {m_pUploadThread, m_pCancelThread}) {
        if (t && WaitForSingleObject(t->m_hThread, 0) == WAIT_TIMEOUT) return true;
    }
    return false;
}

bool CUploading::StartUploadThread() { return StartRunThread(false); }

bool CUploading::StartResumeThread() { return StartRunThread(true); }

bool CUploading::StartRunThread(bool resume) {
    CSingleLock lock(&m_threadLock, TRUE);
    if (m_bCancelRequested) return false;
    if (m_pUploadThread && !m_bRunEnded) {
        // A paused run may settle for seconds after its link reads "续传": a resume meanwhile is
        // its thread's to take up once the run has ended. The pause stands till then, so the
        // run still ends soon. A row that runs on refuses a second run.
        if (!resume || !m_bPause) return false;
        m_askedRun = AskedRun::Resume;
        // The row shows the run it is to make at once; a click on that "暂停" withdraws it.
        SetLink(LINK_PAUSE, true);
        return true;
    }
    Reap(m_pUploadThread);  // ended, or returning
    m_askedRun = resume ? AskedRun::Resume : AskedRun::Upload;
    if (resume) m_bPause = false;
    m_dwPauseSeen = 0;  // a pause of the run before is no pause of this one
    m_bRunEnded = false;
    // Before the thread starts, so that whatever it shows comes after: a retry's first
    // questions may take seconds, and its link must not offer "重传" meanwhile.
    const uint32_t linkBefore = m_nLink;
    SetLink(LINK_PAUSE, true);
    m_pUploadThread = Begin(RunThreadProc, this);
    m_bRunEnded = m_pUploadThread == nullptr;
    if (m_bRunEnded) {
        if (resume) m_bPause = true;
        SetLink(linkBefore, true);
    }
    return !m_bRunEnded;
}

bool CUploading::RunUnderWay() {
    CSingleLock lock(&m_threadLock, TRUE);
    return m_pUploadThread && !m_bRunEnded;
}

bool CUploading::WithdrawAskedResume() {
    CSingleLock lock(&m_threadLock, TRUE);
    if (m_bRunEnded || m_askedRun != AskedRun::Resume) return false;
    m_askedRun = AskedRun::None;
    m_bPause = true;
    SetLink(LINK_RESUME, true);
    return true;
}

UINT CUploading::RunThreadProc(LPVOID param) {
    auto* row = static_cast<CUploading*>(param);
    for (bool first = true;; first = false) {
        AskedRun run;
        {
            CSingleLock lock(&row->m_threadLock, TRUE);
            run = row->m_askedRun;
            row->m_askedRun = AskedRun::None;
            // A resume asked while the run before settled, for a row that ended "续传" as the
            // click expected; a cancel or another end makes it moot.
            if (!first && (row->m_bCancel || row->m_nState != STATE_RESUMABLE)) run = AskedRun::None;
            if (run == AskedRun::None) {
                row->m_bRunEnded = true;
                row->LinkAfterRuns();
                return 0;
            }
            if (!first) {
                row->m_bPause = false;
                row->m_dwPauseSeen = 0;
            }
        }
        if (run == AskedRun::Resume)
            row->ResumeUpload();
        else
            row->UploadFile();
    }
}

bool CUploading::StartCancelThread() {
    CSingleLock lock(&m_threadLock, TRUE);
    if (m_bCancelRequested) return false;
    m_bCancelRequested = true;
    m_bCancel = true;  // at once, so the running threads stop while the cancel thread starts
    // The row shows at once that it is going, however long its threads take to end.
    SetLink(m_nLink, false);
    OnCancelLinkEnabled(false);
    m_pCancelThread = Begin(RowThreadProc<&CUploading::CancelUpload>, this);
    return m_pCancelThread != nullptr;
}

void CUploading::SetResumable() {
    m_nState = STATE_RESUMABLE;
    m_bPause = true;
    SetLink(LINK_RESUME, true);
}

LRESULT CUploading::OnStartUpload(WPARAM wParam, LPARAM) {
    std::unique_ptr<CString> path(reinterpret_cast<CString*>(wParam));
    m_nThreadCount = uploadrules::ThreadCount(g_Settings.m_nMaxSendFileThread);
    if (!path || path->IsEmpty()) return -1;
    m_strFilePath = *path;
    return StartUploadThread() ? 0 : -1;
}

void CUploading::SetLink(uint32_t link, bool enabled) {
    CSingleLock lock(&m_threadLock, TRUE);
    // A run that ends "续传" while a resume is asked of it goes on at once: the link says so.
    if (link == LINK_RESUME && !m_bRunEnded && m_askedRun == AskedRun::Resume) link = LINK_PAUSE;
    m_nLink = link;
    ++m_nLinkSerial;
    // A row being cancelled offers nothing more, whatever its threads still report.
    OnLinkChanged(link, enabled && !m_bCancel);
}

void CUploading::LinkAfterRuns() {
    // A run that ended before it could show its end (its file could not be held) leaves the link
    // its start showed: the row offers again what it offered before.
    if (m_nLink != LINK_PAUSE || m_bCancel) return;
    if (m_nState == STATE_RETRY) {
        SetLink(LINK_RETRY, true);
    } else if (m_nState == STATE_RESUMABLE) {
        m_bPause = true;
        SetLink(LINK_RESUME, true);
    }
}

void CUploading::OnSegmentPaused(int) { SetLink(LINK_RESUME, true); }

void CUploading::SetTransferData(uint32_t index, uint32_t serverId, uint32_t userId, uint32_t fileId,
                                 uint32_t segmentNumber, uint32_t offset, uint32_t bytesDone, uint32_t bytesRemaining) {
    if (index >= static_cast<uint32_t>(kMaxSegments)) return;
    // Unsigned on the wire: a count at or above 2^31 is no negative number.
    auto widen = [](uint32_t v) { return static_cast<int64_t>(static_cast<uint64_t>(v)); };
    CSingleLock lock(&m_segmentLock, TRUE);
    protocol::SegmentRecord& r = m_segments[index];
    r.serverId = widen(serverId);
    r.segmentNumber = widen(segmentNumber);
    r.userId = widen(userId);
    r.fileId = widen(fileId);
    r.offset = widen(offset);
    r.bytesDone = widen(bytesDone);
    r.bytesRemaining = widen(bytesRemaining);
}

void CUploading::TakeReloadedSegments(uint64_t serverId, uint64_t userId, uint64_t fileId,
                                      const std::vector<protocol::SegmentInfo>& segments) {
    m_nServerId = serverId;
    m_nUserId = userId;
    m_nFileId = fileId;
    std::vector<uploadrules::Segment> list;
    for (const protocol::SegmentInfo& d : segments)
        list.push_back(uploadrules::Clamp(d.segmentNumber, d.startOffset, d.bytesDone, d.bytesRemaining, m_nFileSize));
    // Only the data record holds ids in 32 bits; the row keeps them whole.
    SetTransferData(0, static_cast<uint32_t>(serverId), static_cast<uint32_t>(userId), static_cast<uint32_t>(fileId), 0,
                    0, 0, 0);
    WriteRecords(list, serverId, userId, fileId);
    if (!segments.empty()) m_nListedHeld = static_cast<int64_t>(uploadrules::HeldBytes(list, m_nFileSize));
    m_nBaseDone = FinalBytesDone();
}

CString CUploading::NameOf(const CString& path) {
    const int slash = path.ReverseFind(L'\\');
    return slash >= 0 ? path.Mid(slash + 1) : path;
}

uint64_t CUploading::BytesDone() const {
    std::vector<uploadrules::Segment> segments;
    const int count = m_nThreadCount;
    for (int i = 0; i < count && i < kMaxSegments; ++i) {
        uploadrules::Segment s;
        s.done = static_cast<uint64_t>(std::max<int64_t>(SegmentBytesDone(i), 0));
        segments.push_back(s);
    }
    return uploadrules::DoneSum(segments);
}

uint64_t CUploading::RunningBytesDone() const {
    CSingleLock lock(&m_segmentLock, TRUE);
    const uint64_t size = m_nFileSize;
    std::vector<uploadrules::Segment> covered;
    for (size_t i = 0; i < m_runList.size() && i < static_cast<size_t>(kMaxSegments); ++i) {
        const uploadrules::Segment& from = m_runList[i];
        const int64_t now = m_segments[i].offset;
        // A sender moves its record's offset from the list's offset on, never back.
        const uint64_t sent = now > static_cast<int64_t>(from.offset)
                                  ? std::min<uint64_t>(static_cast<uint64_t>(now), size) - from.offset
                                  : 0;
        uploadrules::Segment s;
        s.offset = from.offset + sent;
        s.done = (from.rangeKnown ? from.done : 0) + sent;
        s.rangeKnown = true;
        covered.push_back(s);
    }
    return uploadrules::HeldBytes(covered, size);
}

uint64_t CUploading::FinalBytesDone() const {
    if (m_nState == STATE_DONE) return m_nFileSize;
    const int64_t held = m_nListedHeld;
    return held >= 0 ? static_cast<uint64_t>(held) : BytesDone();
}

bool CUploading::HoldFile(const CString& path, CFile& file, uint64_t& size, uint64_t& writeTime) {
    if (!file.Open(path, CFile::modeRead | CFile::shareDenyWrite | CFile::modeNoInherit)) return false;
    LARGE_INTEGER length = {};
    FILETIME written = {};
    if (!::GetFileSizeEx(file.m_hFile, &length) || !::GetFileTime(file.m_hFile, nullptr, nullptr, &written))
        return false;
    size = static_cast<uint64_t>(length.QuadPart);
    writeTime = (static_cast<uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
    return true;
}

int CUploading::UploadFile() {
    // Held for the whole upload: what goes out is the file as it is now, never a file that
    // another program is still writing.
    CFile held;
    uint64_t length = 0, writeTime = 0;
    if (!HoldFile(m_strFilePath, held, length, writeTime)) {
        ShowFileReadError();
        return -1;
    }
    // The upload a retry replaces goes first: never two copies on the server, one of them
    // listed as finished while it lacks bytes.
    if (!DeleteStaleUpload()) {
        m_nState = STATE_RETRY;
        SetLink(LINK_RETRY, true);
        return 0;
    }
    m_nWriteTimeAtStart = writeTime;
    m_nState = STATE_UPLOADING;
    m_nFileSize = length;
    m_nListedHeld = 0;  // a new upload: the server holds nothing of it until a list says so
    MarkRunStart();
    // A retry goes out as a new upload: the configured threads, and the control server even for
    // a row rebuilt from the server's list, which knew only the file's own server.
    m_nThreadCount = uploadrules::ThreadCount(g_Settings.m_nMaxSendFileThread);
    m_strHost = m_strHostAtStart.IsEmpty() ? g_Settings.m_strServerAddr : m_strHostAtStart;
    const uint64_t userId = m_nUserId;
    if (m_bCancel) return 0;

    CServerExchange control(m_sockControl);
    Stoppable(control);
    protocol::Bytes list;
    std::vector<protocol::ServerInfo> servers;
    if (!control.ConnectToControl(m_strHost) || !control.Request(protocol::BuildServerList(), list) ||
        !protocol::ParseServerList(list.data(), list.size(), servers) || servers.empty())
        return EndRun(Report());
    control.Close();
    if (m_bCancel) return 0;

    EngineLog(L"into ChooseTheBestUploadServer");
    std::vector<protocol::ServerRecord> records(servers.size());
    for (size_t i = 0; i < servers.size(); ++i) {
        protocol::ServerRecord& r = records[i];
        std::memset(&r, 0, sizeof r);
        r.serverId = servers[i].serverId;
        protocol::WriteTextField(r.host, sizeof r.host, servers[i].host);
        r.load = servers[i].load;
        r.extra = servers[i].extra;
        r.port = servers[i].port;
    }
    // A cancelled row never uses the choice: it stops pinging at once.
    int best =
        ChooseTheBestUploadServer(records.data(), static_cast<int>(records.size()), [this] { return Stopping(); });
    if (best < 0 || best >= static_cast<int>(servers.size())) best = 0;
    const protocol::ServerInfo& chosen = servers[static_cast<size_t>(best)];
    Utf8ToWide(chosen.host.c_str(), m_strHost);
    m_nPort = chosen.port;
    m_nServerLoad = chosen.load;
    m_nServerExtra = chosen.extra;
    m_nServerId = chosen.serverId;
    // A cancel or a pause during the choice stops here, before the server hears of the file.
    if (m_bCancel) return 0;
    if (m_bPause) return EndRun(Report());

    EngineLog(L"into MSG_CODE_REQ_UPLOAD_FILE");
    const protocol::Bytes request = protocol::BuildUploadFile(
        userId, length, static_cast<uint32_t>(m_nServerId.load()), static_cast<uint32_t>(m_nThreadCount.load()),
        WideToUtf8String(m_strFileName), WideToUtf8String(m_strFilePath));
    std::memcpy(&m_request, request.data(), sizeof m_request);
    EngineLog(L"%s", static_cast<LPCWSTR>(m_strHost));
    uint64_t fileId = 0;
    {
        // Not cut by a cancel: the file it names is deleted once the answer came.
        CServerExchange announce(m_sockUpload);
        const bool answered = announce.ConnectToServer(m_strHost) && announce.Request(request, m_arrUploadReply) &&
                              protocol::ParseUploadFileReply(m_arrUploadReply.data(), m_arrUploadReply.size(), fileId);
        m_arrUploadReply.clear();
        if (!answered) return EndRun(Report());
    }
    EngineLog(L"out MSG_CODE_REQ_UPLOAD_FILE");
    m_nFileId = fileId;
    if (fileId == 0) return EndRun(Report());
    if (m_bCancel) return 0;

    m_nBaseDone = 0;
    return RunUntilSettled(m_nServerId, userId, fileId);
}

int CUploading::ResumeUpload() {
    // Paused before the server named the file: nothing there to resume, the upload starts.
    if (m_nFileId == 0) return UploadFile();
    CFile held;
    uint64_t size = 0, writeTime = 0;
    if (!HoldFile(m_strFilePath, held, size, writeTime)) {
        // Still paused, so the next click tries again.
        SetResumable();
        if (!m_bCancel) ShowFileBusyError();
        return -1;
    }
    uint64_t writtenAtStart = m_nWriteTimeAtStart;
    // A row rebuilt from the server's list learns the file's state at its first run: a later
    // rewrite in place is then seen like one of a row that began here.
    if (writtenAtStart == 0 && size == m_nFileSize) m_nWriteTimeAtStart = writtenAtStart = writeTime;
    if (size != m_nFileSize || writeTime != writtenAtStart) {
        // Written since the upload began: the server's bytes and the file's no longer match.
        if (!m_bCancel) OfferNewUpload();
        return 0;
    }
    // A row rebuilt without its file server's host asks for it now; without it nothing goes out.
    if (m_strHost.IsEmpty() && !AskFileServer()) {
        SetResumable();
        return -1;
    }
    MarkRunStart();
    // The row's own ids: data under an id the server does not know is lost.
    return RunUntilSettled(m_nServerId, m_nUserId, m_nFileId);
}

int CUploading::RunUntilSettled(uint64_t serverId, uint64_t userId, uint64_t fileId) {
    // One segment list before the first run and one after each: the list that ends a run is
    // the one the next run starts from. What the server holds decides, never what the sockets
    // took.
    std::vector<uploadrules::Segment> list;
    uint64_t heldBefore = 0;  // by the list the last run started from
    for (int runs = 0;;) {
        uploadrules::RunReport report = Report();
        report.fileKnown = true;
        // A cancelled row asks nothing more: the cancel removes it at once.
        if (report.cancelled) return EndRun(report);
        const bool listed = AskUploadInfo(list);
        const uint64_t held = listed ? uploadrules::HeldBytes(list, m_nFileSize) : 0;
        if (listed) {
            WriteRecords(list, serverId, userId, fileId);
            m_nListedHeld = static_cast<int64_t>(held);
        }
        report = Report();
        report.fileKnown = true;
        report.listed = listed;
        report.wholeFile = listed && uploadrules::HoldsWholeFile(list, m_nFileSize);
        report.noSegments = listed && list.empty();
        report.stuck = listed && uploadrules::NothingLeftToSend(list, m_nFileSize);
        report.progressed = runs > 0 && listed && held > heldBefore;
        report.runs = runs;
        // The file list is a witness only where the segment list says nothing: what the ranges
        // show outweighs a finished flag.
        if (!report.cancelled && (!listed || report.noSegments))
            report.fileListAnswered = AskFileList(fileId, report.finishedOnServer);
        const uploadrules::Outcome outcome = uploadrules::AfterRun(report);
        if (outcome != uploadrules::Outcome::RunAgain) return EndRun(report);
        if (runs > 0 && !WaitBeforeRun(runs)) continue;  // a pause or a cancel came: decide again
        SetLink(LINK_PAUSE, true);
        heldBefore = held;
        SendFile(list.size());
        ++runs;
    }
}

bool CUploading::AskPatiently(const std::function<bool()>& ask) {
    return AskPatiently(ask, [this] { return m_bCancel || m_bPause; });
}

bool CUploading::AskPatiently(const std::function<bool()>& ask, const std::function<bool()>& stop) {
    for (int asks = 1;; ++asks) {
        if (ask()) return true;
        if (asks > uploadrules::kAutoResumes || !WaitBeforeRun(asks, stop)) return false;
    }
}

bool CUploading::AskUploadInfo(std::vector<uploadrules::Segment>& list) {
    return AskPatiently([&] { return GetUploadInfo(list); });
}

bool CUploading::AskFileList(uint64_t fileId, bool& finished) {
    return AskPatiently([&] { return GetFileList(fileId, finished); });
}

bool CUploading::GetFileList(uint64_t fileId, bool& finished) {
    finished = false;
    CServerExchange control;
    Stoppable(control);
    protocol::Bytes reply;
    std::vector<protocol::FileEntry> files;
    if (!control.ConnectToControl() || !control.Request(protocol::BuildFileList(m_nUserId), reply) ||
        !protocol::ParseFileList(reply.data(), reply.size(), files))
        return false;
    for (const protocol::FileEntry& f : files)
        if (f.fileId == fileId && f.finished && f.fileSize == m_nFileSize) finished = true;
    return true;
}

bool CUploading::AskFileServer() {
    CServerExchange control;
    Stoppable(control);
    protocol::Bytes reply;
    protocol::ServerInfo server;
    uint32_t address = 0;
    if (!control.ConnectToControl() || !control.Request(protocol::BuildFileServer(m_nServerId), reply) ||
        !protocol::ParseFileServerReply(reply.data(), reply.size(), server) ||
        !uploadrules::ServerAddress(server.host, address)) {
        EngineLog(L"CUploading::AskFileServer, no host for server %llu",
                  static_cast<unsigned long long>(m_nServerId.load()));
        return false;
    }
    Utf8ToWide(server.host.c_str(), m_strHost);
    m_nPort = server.port;
    return true;
}

void CUploading::Stoppable(CServerExchange& exchange) {
    exchange.SetStopTest([this] { return Stopping(); });
}

bool CUploading::PauseSettled() {
    if (!m_bPause) {
        m_dwPauseSeen = 0;
        return false;
    }
    const DWORD now = GetTickCount() | 1;  // 0 means "not seen"
    DWORD seen = 0;
    if (m_dwPauseSeen.compare_exchange_strong(seen, now)) return false;
    return now - seen >= kPauseGrace;
}

bool CUploading::WaitBeforeRun(int runs) {
    return WaitBeforeRun(runs, [this] { return m_bCancel || m_bPause; });
}

bool CUploading::WaitBeforeRun(int runs, const std::function<bool()>& stop) {
    const DWORD until = GetTickCount() + kRunAgainDelay * static_cast<DWORD>(runs);
    while (static_cast<int32_t>(until - GetTickCount()) > 0) {
        if (stop()) return false;
        Sleep(20);
    }
    return !stop();
}

uploadrules::RunReport CUploading::Report() const {
    uploadrules::RunReport report;
    report.cancelled = m_bCancel;
    report.paused = m_bPause;
    return report;
}

int CUploading::EndRun(const uploadrules::RunReport& report) {
    switch (uploadrules::AfterRun(report)) {
    case uploadrules::Outcome::Done:
        m_nState = STATE_DONE;
        m_nBaseDone = m_nFileSize.load();
        ShowFinalProgress();
        SetLink(LINK_DONE, true);
        OnCancelLinkEnabled(false);
        break;
    case uploadrules::Outcome::Resumable:
        // Paused before its last display, which then shows no speed, like the pause click.
        m_bPause = true;
        m_nState = STATE_RESUMABLE;
        ShowFinalProgress();
        SetLink(LINK_RESUME, true);
        break;
    case uploadrules::Outcome::Retry:
        if (report.fileKnown) {
            ShowFinalProgress();
            // Nothing resumes that upload again, from this row or from the server's list at the
            // next login: the retry's new upload replaces it. Kept while its delete could not go
            // out: the retry deletes it first.
            DeleteStaleUpload();
        }
        SetLink(LINK_RETRY, true);
        m_nState = STATE_RETRY;
        break;
    default: break;
    }
    return report.fileKnown ? 0 : -1;
}

void CUploading::MarkRunStart() {
    CSingleLock lock(&m_displayLock, TRUE);
    m_timeLast = CTime::GetCurrentTime();
}

bool CUploading::TakeFinalSpeed(uint64_t done, bool paused, double& speed) {
    CSingleLock lock(&m_displayLock, TRUE);
    m_timeNow = CTime::GetCurrentTime();
    bool known = true;
    if (paused || m_timeLast.GetTime() == 0) {
        m_dSpeed = 0;  // nothing moves, or nothing ever did: no span to measure over
    } else {
        const int64_t span = (m_timeNow - m_timeLast).GetTotalSeconds();
        known = span != 0;
        if (known) m_dSpeed = rowtext::SpeedOf(done, m_nBaseDone, static_cast<double>(span));
    }
    speed = m_dSpeed;
    // All 64 bits: the next speed of a file past 4 GiB starts from where this one ended.
    m_nBaseDone = done;
    m_timeLast = m_timeNow;
    return known;
}

double CUploading::MeasureSpeed(const TimeValue& start, uint64_t done, uint64_t base) {
    TimeValue now = {};
    TimeOfDay(&now);
    const double elapsed = rowtext::ElapsedSeconds(start.tv_sec, start.tv_usec, now.tv_sec, now.tv_usec);
    m_dSpeed = rowtext::SpeedOf(done, base, elapsed);
    return m_dSpeed;
}

void CUploading::WatchSegments(const TimeValue& start, uint64_t base) {
    HANDLE handles[kMaxSegments];
    int count = 0;
    for (int i = 0; i < kMaxSegments; ++i) {
        if (m_hSegmentThreads[i]) handles[count++] = m_hSegmentThreads[i];
    }
    while (count > 0 && WaitForMultipleObjects(static_cast<DWORD>(count), handles, TRUE, 1000) == WAIT_TIMEOUT) {
        UpdateProgress(start, RunningBytesDone(), base);
    }
    // Every segment thread has ended (or the wait failed): wait for each for certain, then let go.
    for (int i = 0; i < kMaxSegments; ++i) {
        m_hSegmentThreads[i] = nullptr;
        Reap(m_pSegmentThreads[i]);
    }
}

bool CUploading::GetUploadInfo(std::vector<uploadrules::Segment>& list) {
    EngineLog(L"into GetUploadInfoAndSendFile");
    list.clear();
    CServerExchange control;
    Stoppable(control);
    protocol::Bytes reply;
    std::vector<protocol::SegmentInfo> segments;
    // At most the row's ten segments, and only descriptors the body really holds.
    if (!control.ConnectToControl() || !control.Request(protocol::BuildUploadInfo(m_nUserId, m_nFileId), reply) ||
        !protocol::ParseSegmentList(reply.data(), reply.size(), segments)) {
        EngineLog(L"CUploading::GetUploadInfoAndSendFile, error is  %d.", static_cast<int>(GetLastError()));
        return false;
    }
    for (const protocol::SegmentInfo& d : segments)
        list.push_back(uploadrules::Clamp(d.segmentNumber, d.startOffset, d.bytesDone, d.bytesRemaining, m_nFileSize));
    return true;
}

void CUploading::WriteRecords(const std::vector<uploadrules::Segment>& list, uint64_t serverId, uint64_t userId,
                              uint64_t fileId) {
    EngineLog(L"into SetTransferData");
    {
        CSingleLock lock(&m_segmentLock, TRUE);
        m_runList.assign(list.begin(), list.begin() + std::min<size_t>(list.size(), kMaxSegments));
    }
    m_nThreadCount = static_cast<int32_t>(list.size());
    // Clamped to a file whose offsets the wire holds in 32 bits, so each value fits.
    for (size_t i = 0; i < list.size(); ++i) {
        const uploadrules::Segment& d = list[i];
        SetTransferData(static_cast<uint32_t>(i), static_cast<uint32_t>(serverId), static_cast<uint32_t>(userId),
                        static_cast<uint32_t>(fileId), d.number, static_cast<uint32_t>(d.offset),
                        static_cast<uint32_t>(d.done), static_cast<uint32_t>(d.remaining));
    }
}

void CUploading::SendFile(size_t segments) {
    TimeValue start = {};
    TimeOfDay(&start);
    m_nBaseDone = RunningBytesDone();
    MarkRunStart();  // the base and the time the run's final speed counts from go together
    for (size_t i = 0; i < segments && i < static_cast<size_t>(kMaxSegments); ++i) {
        CWinThread* thread = Begin(SendFileThreadProcStub, new SegmentThreadParam{this, static_cast<int>(i)});
        m_pSegmentThreads[i] = thread;
        m_hSegmentThreads[i] = thread ? thread->m_hThread : nullptr;
    }
    WatchSegments(start, m_nBaseDone);
}

bool CUploading::SendDelete(uint64_t fileId, bool stoppable) {
    std::function<bool()> stop;
    if (stoppable) stop = [this] { return Stopping(); };
    return staleuploads::Send(g_Settings.m_strServerAddr, m_nUserId, fileId, CServerExchange::kTimeOut, stop);
}

bool CUploading::DeleteStaleUpload() {
    const uint64_t stale = m_nFileId;
    if (stale == 0) return true;
    if (!AskPatiently([&] { return SendDelete(stale, true); })) {
        EngineLog(L"CUploading::DeleteStaleUpload, file %llu not deleted yet", static_cast<unsigned long long>(stale));
        // Kept beyond the row too: closed or cancelled before its delete goes out, the row's
        // user sends it at the next login.
        if (!m_bStaleKept) m_bStaleKept = staleuploads::Keep(m_nUserId, stale);
        return false;
    }
    if (m_bStaleKept.exchange(false)) staleuploads::Forget(m_nUserId, stale);
    m_nFileId = 0;
    return true;
}

void CUploading::OfferNewUpload() {
    EngineLog(L"%s changed since its upload began: it goes again as a new file.", m_strFilePath.GetString());
    // Nobody resumes the old upload again, from this row or from the server's list.
    DeleteStaleUpload();
    m_nState = STATE_RETRY;
    SetLink(LINK_RETRY, true);
}

int CUploading::CancelUpload() {
    m_bCancel = true;
    // The running threads stop within moments; the delete need not wait for them once the
    // server has named the file.
    const bool page = m_hParentPage != nullptr;
    uint64_t deleted = page ? m_nFileId.load() : 0;
    bool sent = deleted == 0 || SendDelete(deleted, false);
    CWinThread* run = nullptr;
    {
        CSingleLock lock(&m_threadLock, TRUE);
        run = m_pUploadThread;
    }
    if (run) WaitForSingleObject(run->m_hThread, INFINITE);
    if (!page) return 0;
    // Named by the server while this cancel waited for the announcement.
    if (deleted == 0 && m_nFileId != 0) {
        deleted = m_nFileId;
        sent = SendDelete(deleted, false);
    }
    if (deleted != 0 && !sent) {
        // The row goes now; its delete is asked again apart from it, and kept for the next
        // login until it went out.
        staleuploads::DeleteLater(m_nUserId, deleted);
    } else if (deleted != 0 && m_bStaleKept.exchange(false)) {
        staleuploads::Forget(m_nUserId, deleted);
    }
    ReportCancelled();
    return 0;
}

void CUploading::ReportCancelled() {
    if (m_hParentPage) ::PostMessageW(m_hParentPage, WM_UPLOAD_CANCELLED, reinterpret_cast<WPARAM>(this), 0);
}
