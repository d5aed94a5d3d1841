/*
 * Answers HTTP requests on a TcpServer connection from a table of scripted pages and records every
 * request it reads. Serve reads until HttpRequestSize reports the whole request and splits it into
 * a Request, which it appends to the log. It then picks the Page for the path without its query,
 * or the default page, and lets a responder set the body. The reply goes out at once, after a
 * delay, in trickled pieces, or cut short with the connection held open. The page, responder and
 * default-page tables and the request log share m_lock; each accessor holds it for one step and
 * hands out copies.
 */
#include "provider/WebSite.h"

#include <algorithm>
#include <cstdlib>

namespace provider {
namespace {

std::string Lower(std::string text) {
    // Casts through unsigned char because tolower is undefined for negative values, which bytes
    // above 0x7F have where char is signed.
    for (auto& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return text;
}

// Only five codes get their usual reason phrase; any other, such as 418, goes out as "418 Status".
std::string StatusLine(int status) {
    const char* reason = "Status";
    switch (status) {
    case 200: reason = "OK"; break;
    case 302: reason = "Found"; break;
    case 404: reason = "Not Found"; break;
    case 500: reason = "Internal Server Error"; break;
    case 503: reason = "Service Unavailable"; break;
    }
    return std::to_string(status) + " " + reason;
}

// The header lines of a head (the request line left out), each as name and value.
std::vector<std::pair<std::string, std::string>> HeaderLines(const std::string& head) {
    std::vector<std::pair<std::string, std::string>> lines;
    // Starts at the first CRLF, so the request line is never read as a header. Each line runs to
    // the next CRLF or to the end. A line without a colon is dropped, and blanks after the colon
    // are skipped: "Host:  a " gives ("Host", "a "). Repeated names each give a pair, in order.
    size_t at = head.find("\r\n");
    while (at != std::string::npos) {
        size_t start = at + 2;
        size_t end = head.find("\r\n", start);
        std::string line = head.substr(start, end == std::string::npos ? std::string::npos : end - start);
        size_t colon = line.find(':');
        if (colon != std::string::npos) {
            size_t value = line.find_first_not_of(' ', colon + 1);
            lines.emplace_back(line.substr(0, colon), value == std::string::npos ? "" : line.substr(value));
        }
        at = end;
    }
    return lines;
}

}  // namespace

std::string HttpReply(const std::string& status, const std::string& contentType, const std::string& body,
                      const std::string& extraHeaders) {
    // Content-Length counts body bytes, and extraHeaders go between the fixed headers and the
    // blank line that ends the head, so they may repeat or contradict them.
    return "HTTP/1.1 " + status + "\r\nContent-Type: " + contentType +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" + extraHeaders + "\r\n" +
           body;
}

size_t HttpRequestSize(const std::string& received) {
    size_t headEnd = received.find("\r\n\r\n");
    if (headEnd == std::string::npos) return 0;
    // Lowercased so the header is found in any case. The leading CRLF keeps the request line from
    // matching, and 17 is the length of the searched text, so strtoul reads the number after the
    // colon. Only the first such header counts, and without one the body is empty. Example: the
    // blank line at 40 and a length of 11 give 40 + 4 + 11 = 55.
    std::string head = Lower(received.substr(0, headEnd));
    size_t length = 0;
    size_t at = head.find("\r\ncontent-length:");
    if (at != std::string::npos) length = std::strtoul(head.c_str() + at + 17, nullptr, 10);
    return headEnd + 4 + length;
}

std::string WebSite::Request::Header(const std::string& name) const {
    for (const auto& line : HeaderLines(head))
        if (Lower(line.first) == Lower(name)) return line.second;
    return std::string();
}

int WebSite::Request::HeaderCount(const std::string& name) const {
    int count = 0;
    for (const auto& line : HeaderLines(head))
        if (Lower(line.first) == Lower(name)) ++count;
    return count;
}

void WebSite::SetVersionBody(const std::string& body) { SetPage(kVersionPath, {200, body, "", "text/plain"}); }

void WebSite::SetPage(const std::string& path, const Page& page) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_pages[path] = page;
}

void WebSite::SetDefaultPage(const Page& page) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_defaultPage = page;
}

size_t WebSite::RequestCount() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_requests.size();
}

std::vector<WebSite::Request> WebSite::Requests() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_requests;
}

WebSite::Request WebSite::LastRequest() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_requests.empty() ? Request() : m_requests.back();
}

void WebSite::ClearRequests() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_requests.clear();
}

void WebSite::SetResponder(const std::string& path, std::function<std::string(const Request&)> responder) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_responders[path] = std::move(responder);
    // emplace leaves a page already set for the path untouched. When there is none, a default Page
    // (200, text/html) is added, so the path is no longer answered by the default page.
    m_pages.emplace(path, Page());
}

WebSite::Page WebSite::PageFor(const std::string& path) const {
    std::lock_guard<std::mutex> hold(m_lock);
    // The query is cut before the lookup: "/page?x=1" finds "/page". A copy is returned, so Serve
    // may change its body without touching the table.
    auto found = m_pages.find(path.substr(0, path.find('?')));
    return found == m_pages.end() ? m_defaultPage : found->second;
}

void WebSite::Serve(SOCKET connection) {
    std::string received;
    char buffer[4096];
    size_t wanted = 0;
    // wanted stays 0 until the blank line has arrived, then reading goes on until the
    // Content-Length body is in. A closed or failed read drops the connection with nothing
    // recorded or sent.
    while (wanted == 0 || received.size() < wanted) {
        int n = ReceiveSome(connection, buffer, sizeof buffer);
        if (n <= 0) return;
        received.append(buffer, static_cast<size_t>(n));
        if (wanted == 0) wanted = HttpRequestSize(received);
    }
    Request request;
    size_t headEnd = received.find("\r\n\r\n");
    request.head = received.substr(0, headEnd);
    // Bytes beyond the declared length stay in the body.
    request.body = received.substr(headEnd + 4);
    std::string line = request.head.substr(0, request.head.find("\r\n"));
    size_t space = line.find(' ');
    request.method = line.substr(0, space);
    // The path runs from the first blank to the next; a request line without a blank leaves it
    // empty.
    if (space != std::string::npos) request.path = line.substr(space + 1, line.find(' ', space + 1) - space - 1);
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // Recorded before any reply, so a reply that is delayed, cut or never sent still leaves
        // its request in the log.
        m_requests.push_back(request);
    }
    Page page = PageFor(request.path);
    std::function<std::string(const Request&)> responder;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        auto found = m_responders.find(request.path.substr(0, request.path.find('?')));
        if (found != m_responders.end()) responder = found->second;
    }
    // The responder runs outside m_lock, so it may call the site's own methods without blocking on
    // the non-recursive mutex.
    if (responder) page.body = responder(request);
    if (page.delayMs > 0 && !Pause(page.delayMs)) return;
    std::string type = page.contentType + (page.charset.empty() ? "" : "; charset=" + page.charset);
    std::string reply = HttpReply(StatusLine(page.status), type, page.body, page.extraHeaders);
    const size_t head = reply.size() - page.body.size();
    // head is the byte count before the body. With holdAfter 15 and a 115-byte body, end is head +
    // 15. Without trickling, at starts at end, so those bytes go in one send; with trickling, only
    // the head goes first.
    const size_t end = page.holdAfter < page.body.size() ? head + page.holdAfter : reply.size();
    size_t at = page.trickleMs > 0 ? head : end;
    if (!SendAll(connection, reply.data(), at)) return;
    while (at < end) {
        if (!Pause(page.trickleMs)) return;
        // A trickleBytes of 0 is taken as 1, so the loop always moves forward; the last piece is
        // shortened to reach end exactly.
        const size_t piece = std::min(std::max<size_t>(page.trickleBytes, 1), end - at);
        if (!SendAll(connection, reply.data() + at, piece)) return;
        at += piece;
    }
    // A reply cut short keeps the connection open in one-second waits until Pause returns false.
    if (end < reply.size())
        while (Pause(1000)) {
        }
}

}  // namespace provider
