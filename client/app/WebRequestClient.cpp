/*
 * Sends one GET or POST over WinHTTP, retries it, and keeps the answer decoded to wide text.
 * Setters such as SetRequestBody, SetHeaders and SetReplyClock store what SendHttpRequest reads,
 * so they must come before it. SendHttpRequest builds the session, connection and request, then
 * runs up to kAttempts passes of RunAttempt: send through SendWithProxyFallback, write the body,
 * receive, parse headers, ReadBody, then DecodeBody. MustEnd is checked between steps; it shares
 * m_bCut, m_dwLastProgress and m_dwQuestionStart with those steps, and once it cuts, every later
 * check ends at once. ExtractRegexGroups pulls the charset and Content-Length out of the raw
 * header text.
 */
#include "client/app/WebRequestClient.h"

#include <cstring>
#include <new>

#include "client/app/HeaderPattern.h"

namespace {

constexpr DWORD kFirstBodyBuffer = 10240;
// A pass that ends in kAttemptFailed is retried until this count runs out; an abort or a finished
// pass stops the loop.
constexpr int kAttempts = 3;
// Used only when m_bRequireValidCertificate is off: unknown issuer, expired dates and a name
// mismatch are then let through on HTTPS.
constexpr DWORD kLenientCertificates =
    SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID | SECURITY_FLAG_IGNORE_CERT_CN_INVALID;

// Linear scan; with caseSensitive false, "UTF-8" and "utf-8" count as the same entry.
bool Contains(const CStringArray& list, const CString& text, bool caseSensitive) {
    for (INT_PTR i = 0; i < list.GetSize(); ++i) {
        if (caseSensitive ? list[i] == text : list[i].CompareNoCase(text) == 0) return true;
    }
    return false;
}

// Needs a zero-terminated string: the length comes from strlen, so a zero byte inside the body
// ends the decoded text there.
CString Decode(UINT codePage, DWORD flags, const char* text) {
    return CString(afx_string::Widen(text, static_cast<int>(std::strlen(text)), codePage, flags));
}

// The proxy strings WinHTTP hands back are freed with GlobalFree; null ones are skipped.
void FreeText(LPWSTR text) {
    if (text) GlobalFree(text);
}

// How a wait that ran out of time fails: WinHTTP's own code, or (Wine) the socket's.
bool IsTimeOut(DWORD error) { return error == ERROR_WINHTTP_TIMEOUT || error == WSAETIMEDOUT; }

}  // namespace

// Returns true whenever the pattern compiles and the inputs are non-empty, even if nothing
// matched, so callers also check result's size. Groups are taken in order for each match; the
// first unmatched group ends that match's groups.
bool ExtractRegexGroups(const CString& pattern, bool caseSensitive, int groupCount, const CString& source,
                        CStringArray& result, bool allowDuplicates) {
    result.RemoveAll();
    if (pattern.IsEmpty() || source.IsEmpty() || groupCount < 1) return false;
    HeaderPattern expression;
    if (!expression.Compile(pattern.str(), caseSensitive)) return false;
    const std::wstring& text = source.str();
    HeaderPattern::Match match;
    size_t from = 0;
    while (from <= text.size() && expression.Search(text, from, match)) {
        for (int group = 0; group < groupCount && group < expression.GroupCount(); ++group) {
            const auto& span = match.groups[static_cast<size_t>(group)];
            if (span.first == HeaderPattern::kNone) break;
            CString found(text.substr(span.first, span.second - span.first));
            // A repeated value is skipped, but the later groups of the same match are still read.
            if (!allowDuplicates && Contains(result, found, caseSensitive)) continue;
            result.Add(found);
        }
        // An empty match would be found again at the same place for good.
        from = match.end == match.begin ? match.end + 1 : match.end;
    }
    // A zero-width match at position 3 moves the next search to 4. Without that step the loop
    // would find it again forever.
    return true;
}

WebRequestClient::WebRequestClient(const CString& url, ProgressProc progress)
    : m_strUrl(url), m_pfnProgress(progress) {}

// Only the session outlives a call; request and connection handles are closed inside
// SendHttpRequest.
WebRequestClient::~WebRequestClient() {
    if (m_hSession) WinHttpCloseHandle(m_hSession);
}

bool WebRequestClient::SetRequestBody(const BYTE* bytes, DWORD length) {
    if (!bytes) return false;
    m_requestBody.clear();
    try {
        m_requestBody.assign(bytes, bytes + length);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool WebRequestClient::SetHeaders(const CString& headers) {
    m_strAdditionalHeaders = headers;
    return true;
}

// Zero turns the idle clock off and leaves the socket time-outs as they are. For 5000 ms, send and
// receive time-outs become 5000 and a connect time-out of 60000 drops to 5000, while a smaller one
// stays.
void WebRequestClient::SetReplyClock(DWORD milliseconds) {
    m_dwReplyClock = milliseconds;
    if (!milliseconds) return;
    const int period = static_cast<int>(milliseconds);
    m_nSendTimeout = m_nReceiveTimeout = period;
    if (m_nConnectTimeout > period) m_nConnectTimeout = period;
}

// Stays cut once cut, so every later check in the same request ends too. The overall limit grows
// with what has arrived: each kMinReplyRate bytes received add one second to m_dwReplyClock.
// Unsigned tick subtraction keeps the test right across a GetTickCount wrap.
bool WebRequestClient::MustEnd(DWORD failedWith) {
    if (m_bCut) return true;
    DWORD reason = 0;
    if (m_stopTest && m_stopTest()) {
        reason = ERROR_WINHTTP_OPERATION_CANCELLED;
    } else if (m_dwReplyClock) {
        const DWORD now = ::GetTickCount();
        const uint64_t allowed = m_dwReplyClock + static_cast<uint64_t>(m_dwResponseBytes) * 1000 / kMinReplyRate;
        // A wait cut by its own time-out is the clock's idle limit, whatever the tick count says.
        if (IsTimeOut(failedWith) || now - m_dwLastProgress >= m_dwReplyClock || now - m_dwQuestionStart >= allowed)
            reason = ERROR_WINHTTP_TIMEOUT;
    }
    if (!reason) return false;
    m_bCut = true;
    m_dwLastError = reason;
    return true;
}

bool WebRequestClient::Fail(DWORD error) {
    m_dwLastError = error;
    return false;
}

WebRequestClient::Attempt WebRequestClient::FailAttempt(DWORD error) {
    m_dwLastError = error;
    return kAttemptFailed;
}

// Returns true only when a pass finished; otherwise m_dwLastError holds the last cause, such as
// ERROR_WINHTTP_TIMEOUT from MustEnd.
bool WebRequestClient::SendHttpRequest(const CString& verb, bool disableRedirects) {
    if (m_strUrl.IsEmpty()) return Fail(ERROR_PATH_NOT_FOUND);
    CString method = verb;
    method.MakeUpper();
    if (method != L"GET" && method != L"POST") return Fail(ERROR_INVALID_PARAMETER);
    // The session is made once and reused by later calls on the same object.
    if (!m_hSession) {
        m_hSession = WinHttpOpen(m_strUserAgent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                 WINHTTP_NO_PROXY_BYPASS, 0);
        if (!m_hSession) return Fail(::GetLastError());
    }
    WinHttpSetTimeouts(m_hSession, m_nResolveTimeout, m_nConnectTimeout, m_nSendTimeout, m_nReceiveTimeout);

    // A host or path longer than these buffers makes WinHttpCrackUrl fail, and the request fails
    // before any connection.
    wchar_t host[260] = {};
    wchar_t path[1300] = {};
    wchar_t extra[1300] = {};
    URL_COMPONENTS parts = {};
    parts.dwStructSize = sizeof parts;
    parts.lpszHostName = host;
    parts.dwHostNameLength = 260;
    parts.lpszUrlPath = path;
    parts.dwUrlPathLength = 1300;
    parts.lpszExtraInfo = extra;
    parts.dwExtraInfoLength = 1300;
    // A non-zero length with no buffer asks WinHttpCrackUrl to fill in nScheme without copying the
    // scheme text.
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(m_strUrl, 0, 0, &parts)) return Fail(::GetLastError());
    m_strHost = host;
    CString object = CString(path) + extra;  // the query stays part of the request
    bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;

    HINTERNET connection = WinHttpConnect(m_hSession, host, parts.nPort, 0);
    if (!connection) return Fail(::GetLastError());
    HINTERNET request = WinHttpOpenRequest(connection, method, object, nullptr, WINHTTP_NO_REFERER,
                                           WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0);
    if (!request) {
        Fail(::GetLastError());
        WinHttpCloseHandle(connection);
        return false;
    }
    if (secure && !m_bRequireValidCertificate) {
        DWORD flags = kLenientCertificates;
        WinHttpSetOption(request, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
    }
    // Once per request: the handle keeps them for every attempt, and adding them again would
    // merge each header with its own earlier copy.
    if (!m_strAdditionalHeaders.IsEmpty() &&
        !WinHttpAddRequestHeaders(request, m_strAdditionalHeaders, static_cast<DWORD>(-1),
                                  WINHTTP_ADDREQ_FLAG_COALESCE_WITH_SEMICOLON))
        m_dwLastError = ::GetLastError();
    // Without this the wait for the response head would have no time limit, and MustEnd would only
    // run after it returned.
    if (m_dwReplyClock) {
        // The wait for the head has a time-out of its own, without end unless set.
        DWORD period = m_dwReplyClock;
        WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &period, sizeof period);
    }
    if (disableRedirects) {
        DWORD feature = WINHTTP_DISABLE_REDIRECTS;
        WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &feature, sizeof feature);
    }

    // The clocks start before the first pass and are not reset between passes, so retries share
    // one time budget.
    bool done = false;
    m_bCut = false;
    m_dwResponseBytes = 0;
    m_dwQuestionStart = m_dwLastProgress = ::GetTickCount();
    // MustEnd is checked before each pass, so a stop request or a spent clock prevents a retry.
    for (int attempt = 0; attempt < kAttempts && !MustEnd(); ++attempt) {
        Attempt result = RunAttempt(request, method == L"GET", disableRedirects);
        if (result == kAttemptFailed) continue;
        done = result == kAttemptDone;
        break;
    }
    WinHttpCloseHandle(request);
    WinHttpCloseHandle(connection);
    return done;
}

// The body is announced by length only; RunAttempt writes it afterwards. On failure the user's
// proxy settings are tried: a PAC URL leads to an immediate resend through the proxy it picks,
// while a fixed proxy is only set on the handle and false is returned.
bool WebRequestClient::SendWithProxyFallback(HINTERNET request) {
    DWORD total = static_cast<DWORD>(m_requestBody.size());
    if (WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, total, 0))
        return true;
    m_dwLastError = ::GetLastError();
    bool sent = false;
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie = {};
    // If the settings cannot be read, the first send's error stays in m_dwLastError.
    if (!WinHttpGetIEProxyConfigForCurrentUser(&ie)) return false;
    if (ie.lpszAutoConfigUrl) {
        WINHTTP_AUTOPROXY_OPTIONS options = {};
        options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT | WINHTTP_AUTOPROXY_CONFIG_URL;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP;
        options.lpszAutoConfigUrl = ie.lpszAutoConfigUrl;
        options.fAutoLogonIfChallenged = TRUE;
        WINHTTP_PROXY_INFO proxy = {};
        if (WinHttpGetProxyForUrl(m_hSession, m_strUrl, &options, &proxy)) {
            WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &proxy, sizeof proxy);
            sent = WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, total, 0);
            if (!sent) m_dwLastError = ::GetLastError();
            FreeText(proxy.lpszProxy);
            FreeText(proxy.lpszProxyBypass);
        } else {
            m_dwLastError = ::GetLastError();
        }
    } else if (ie.lpszProxy) {
        // Not sent again here: the next attempt goes through this proxy.
        WINHTTP_PROXY_INFO proxy = {WINHTTP_ACCESS_TYPE_NAMED_PROXY, ie.lpszProxy, ie.lpszProxyBypass};
        WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &proxy, sizeof proxy);
    }
    FreeText(ie.lpszAutoConfigUrl);
    FreeText(ie.lpszProxy);
    FreeText(ie.lpszProxyBypass);
    return sent;
}

WebRequestClient::Attempt WebRequestClient::RunAttempt(HINTERNET request, bool isGet, bool disableRedirects) {
    // A failed send is retried unless the failure is itself a cut time-out or a stop.
    if (!SendWithProxyFallback(request)) return MustEnd(m_dwLastError) ? kAttemptAbort : kAttemptFailed;
    if (MustEnd()) return kAttemptAbort;
    // The idle clock restarts after each finished step, so m_dwReplyClock limits the gap between
    // steps, not the whole exchange.
    m_dwLastProgress = ::GetTickCount();
    if (!m_requestBody.empty()) {
        DWORD written = 0;
        if (!WinHttpWriteData(request, m_requestBody.data(), static_cast<DWORD>(m_requestBody.size()), &written)) {
            const DWORD error = ::GetLastError();
            return MustEnd(error) ? kAttemptAbort : FailAttempt(error);
        }
        if (MustEnd()) return kAttemptAbort;
        m_dwLastProgress = ::GetTickCount();
    }
    if (!WinHttpReceiveResponse(request, nullptr)) {
        const DWORD error = ::GetLastError();
        return MustEnd(error) ? kAttemptAbort : FailAttempt(error);
    }
    if (MustEnd()) return kAttemptAbort;
    m_dwLastProgress = ::GetTickCount();

    DWORD size = 0;
    // The first call has no buffer; it fails with ERROR_INSUFFICIENT_BUFFER and reports the size
    // in bytes. For 200 bytes the string gets 101 wide characters, with room for the terminator.
    WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                        WINHTTP_NO_HEADER_INDEX);
    m_strResponseHeader.Empty();
    if (::GetLastError() == ERROR_INSUFFICIENT_BUFFER && size > 0) {
        std::wstring header(size / sizeof(wchar_t) + 1, L'\0');
        if (WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, &header[0],
                                &size, WINHTTP_NO_HEADER_INDEX))
            m_strResponseHeader = header.c_str();
    }
    CStringArray found;
    // With m_bForceCharset set, a charset chosen by the caller is kept whatever the server says.
    if (!m_bForceCharset) {
        m_strResponseCharset.Empty();
        if (ExtractRegexGroups(L"charset={[A-Za-z0-9\\-_]+}", false, 1, m_strResponseHeader, found, false) &&
            found.GetSize() > 0)
            m_strResponseCharset = found[0];
    }
    // Zero means the length is unknown, and ReadBody then sends no progress.
    m_nContentLength = 0;
    if (ExtractRegexGroups(L"Content-Length: {[0-9]+}", false, 1, m_strResponseHeader, found, false) &&
        found.GetSize() > 0)
        m_nContentLength = _wtoi(found[0]);

    try {
        if (!ReadBody(request)) {
            // Only a cut answer is decoded partly; a plain read error retries the pass.
            if (!m_bCut) return kAttemptFailed;
            DecodeBody();  // what came before the cut, at most the cap
            return kAttemptAbort;
        }
    } catch (const std::bad_alloc&) {
        m_dwLastError = ERROR_NOT_ENOUGH_MEMORY;
        return kAttemptAbort;
    }
    DecodeBody();

    // Only for GETs that follow redirects: an HTML page with an opening tag but no closing one
    // counts as a failed pass and is fetched again.
    if (isGet && !disableRedirects) {
        CString lower = m_strResponseBody;
        lower.MakeLower();
        // A page cut off before its end: ask again.
        if (lower.Find(L"<html>") >= 0 && lower.Find(L"</html>") < 0) return FailAttempt(ERROR_INVALID_DATA);
    }
    return kAttemptDone;
}

// Returns true when the server has nothing more to send, and false on an error or a cut, with
// m_bCut telling the two apart. The buffer starts at kFirstBodyBuffer and doubles: with 10000
// bytes held and 500 available, 10501 are needed and it grows to 20480.
bool WebRequestClient::ReadBody(HINTERNET request) {
    m_dwResponseBytes = 0;
    m_response.assign(kFirstBodyBuffer, 0);
    for (;;) {
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(request, &available)) {
            const DWORD error = ::GetLastError();
            return MustEnd(error) ? false : Fail(error);
        }
        if (available == 0) return true;  // whole: no clock cuts an answer that came
        if (MustEnd()) return false;
        // With a cap of 4096 and 4000 bytes read, a chunk of 500 is cut to 96. The next loop finds
        // the cap reached and ends with ERROR_MORE_DATA and m_bCut set.
        if (m_dwBodyCap) {
            if (m_dwResponseBytes >= m_dwBodyCap) {
                m_bCut = true;
                return Fail(ERROR_MORE_DATA);
            }
            if (available > m_dwBodyCap - m_dwResponseBytes) available = m_dwBodyCap - m_dwResponseBytes;
        }
        // One byte more than the data: the decoder reads a terminated string.
        size_t needed = static_cast<size_t>(m_dwResponseBytes) + available + 1;
        if (needed > m_response.size()) {
            size_t grown = m_response.size();
            while (grown < needed) grown *= 2;
            m_response.resize(grown);
        }
        DWORD read = 0;
        if (!WinHttpReadData(request, m_response.data() + m_dwResponseBytes, available, &read)) {
            const DWORD error = ::GetLastError();
            return MustEnd(error) ? false : Fail(error);
        }
        if (read == 0) return true;
        m_dwResponseBytes += read;
        m_dwLastProgress = ::GetTickCount();
        if (MustEnd()) return false;
        // The percentage uses the header's Content-Length and can pass 100 if the server sends
        // more than it announced.
        if (m_pfnProgress && m_nContentLength > 0)
            m_pfnProgress(static_cast<double>(m_dwResponseBytes) * 100 / m_nContentLength);
    }
}

// Relies on ReadBody having sized m_response with one spare byte for the terminator written here.
void WebRequestClient::DecodeBody() {
    m_response[m_dwResponseBytes] = 0;
    const char* text = reinterpret_cast<const char*>(m_response.data());
    CString decoded;
    // Only the first five characters are compared, so "UTF-8" matches but "utf8" falls to the
    // system code page.
    if (m_strResponseCharset.Left(5).CompareNoCase(L"utf-8") == 0) {
        // Only with this flag does a byte that is not UTF-8 make the decoding fail.
        decoded = Decode(CP_UTF8, MB_ERR_INVALID_CHARS, text);
        if (decoded.IsEmpty()) decoded = Decode(CP_ACP, MB_PRECOMPOSED, text);
    } else {
        decoded = Decode(CP_ACP, MB_PRECOMPOSED, text);
    }
    // An empty decode, including an empty body, leaves the body text already held unchanged.
    if (!decoded.IsEmpty()) m_strResponseBody = decoded;
}
