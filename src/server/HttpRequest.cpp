/*
 * Parses the head of an HTTP request, decides how it is to be answered and builds the bytes of a
 * response. parseHttpRequest() keeps nothing between calls, so after Incomplete it needs the
 * received bytes from their beginning again, together with the new ones. Its verdict goes through
 * httpStatus() to become the status that httpResponse() takes. Syntax is judged before the path
 * and the path before the method, so a malformed request gets 400 whatever it asks for, and a POST
 * to an unknown path gets 404, not 405.
 */
#include "server/HttpRequest.h"

#include <QList>

namespace kestrel {
namespace {

// RFC 9110 token characters (method and header names).
bool isTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
        return true;
    default:
        return false;
    }
}

bool isToken(QByteArrayView text)
{
    // An empty method or header name is refused here, since the loop alone would accept it.
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        if (!isTokenChar(c))
            return false;
    }
    return true;
}

// Visible ASCII only: no blank, no control character, nothing above 0x7e.
bool isVisible(QByteArrayView text)
{
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7f)
            return false;
    }
    return true;
}

// A header value: visible characters, blanks and tabs; obs-text (0x80 and above) is allowed.
bool isFieldValue(QByteArrayView text)
{
    for (const char c : text) {
        // Where char is signed, a byte such as 0xE9 would be negative and look like a control
        // character; the cast keeps it above 0x7f.
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7f)
            return false;
    }
    return true;
}

// Where the head ends (just past the blank line), or -1. Lines end with CR LF or a bare LF.
qsizetype headEnd(QByteArrayView bytes, qsizetype limit)
{
    // The blank line itself must lie within the limit too, or the head does not count as complete.
    const qsizetype scan = std::min(bytes.size(), limit);
    for (qsizetype i = 0; i < scan; ++i) {
        if (bytes[i] != '\n')
            continue;
        if (i + 1 < scan && bytes[i + 1] == '\n')
            return i + 2;
        // For "A\r\n\r\n" the LF at 2 is followed by CR and LF, and the result is 5, the offset of
        // the first byte after the head.
        if (i + 2 < scan && bytes[i + 1] == '\r' && bytes[i + 2] == '\n')
            return i + 3;
    }
    return -1;
}

QByteArrayView withoutCr(QByteArrayView line)
{
    // Takes off one CR only; a second one stays in the line and fails the checks on the version or
    // the header value.
    return line.endsWith('\r') ? line.chopped(1) : line;
}

HttpRequestHead verdict(HttpVerdict v)
{
    HttpRequestHead head;
    head.verdict = v;
    return head;
}

} // namespace

HttpRequestHead parseHttpRequest(QByteArrayView received, qsizetype limit)
{
    // Clients may send empty lines before the request line.
    qsizetype start = 0;
    // Skipped bytes still count towards the limit: with a limit of 100 and one leading CR LF, 98
    // bytes remain for the head.
    while (start < received.size() && start < limit && (received[start] == '\r' || received[start] == '\n'))
        ++start;
    const QByteArrayView bytes = received.sliced(start);
    const qsizetype end = headEnd(bytes, limit - start);
    if (end < 0) {
        // A request line that cannot be one fails at once, before the client sends more.
        for (const char c : bytes.first(std::min(bytes.size(), limit - start))) {
            if (c == '\0')
                return verdict(HttpVerdict::BadRequest);
        }
        // At the limit, further bytes could no longer complete the head. With a limit of 100, 99
        // bytes are Incomplete and 100 are TooLarge.
        return verdict(received.size() >= limit ? HttpVerdict::TooLarge : HttpVerdict::Incomplete);
    }

    const QList<QByteArrayView> lines = [&] {
        QList<QByteArrayView> out;
        QByteArrayView rest = bytes.first(end);
        while (!rest.isEmpty()) {
            // Always found: the head ends with an LF, so whatever is left of it does too. The
            // lines are views into the received bytes, not copies.
            const qsizetype nl = rest.indexOf('\n');
            out.append(withoutCr(rest.first(nl)));
            rest = rest.sliced(nl + 1);
        }
        return out;
    }();
    // lines: request line, header lines, the empty line.
    const QByteArrayView requestLine = lines.front();
    const qsizetype sp1 = requestLine.indexOf(' ');
    const qsizetype sp2 = sp1 < 0 ? -1 : requestLine.indexOf(' ', sp1 + 1);
    // Exactly two blanks, with a method and a target that are not empty. "GET /metrics HTTP/1.1"
    // gives sp1 = 3 and sp2 = 12, so the target is the 8 bytes from 4.
    if (sp1 <= 0 || sp2 <= sp1 + 1 || requestLine.indexOf(' ', sp2 + 1) >= 0)
        return verdict(HttpVerdict::BadRequest);
    const QByteArrayView method = requestLine.first(sp1);
    const QByteArrayView target = requestLine.sliced(sp1 + 1, sp2 - sp1 - 1);
    const QByteArrayView version = requestLine.sliced(sp2 + 1);
    // The leading slash is required, so "*" and a full URL as target are refused, and so is an
    // empty one.
    if (!isToken(method) || !isVisible(target) || !target.startsWith('/'))
        return verdict(HttpVerdict::BadRequest);
    const bool http11 = version == "HTTP/1.1";
    if (!http11 && version != "HTTP/1.0")
        return verdict(HttpVerdict::BadRequest);

    int hosts = 0;
    // Starts after the request line and stops before the last element, the empty line, which has
    // no colon and would be refused.
    for (qsizetype i = 1; i + 1 < lines.size(); ++i) {
        const QByteArrayView line = lines[i];
        const qsizetype colon = line.indexOf(':');
        // No folded continuation lines, no blank before the colon.
        if (colon <= 0 || !isToken(line.first(colon)) || !isFieldValue(line.sliced(colon + 1)))
            return verdict(HttpVerdict::BadRequest);
        if (line.first(colon).compare("Host", Qt::CaseInsensitive) == 0)
            ++hosts;
    }
    // HTTP/1.1 requires exactly one Host line.
    if (hosts > 1 || (http11 && hosts == 0))
        return verdict(HttpVerdict::BadRequest);

    HttpRequestHead head;
    // Copied, so the result does not depend on the received buffer staying alive.
    head.method = method.toByteArray();
    // The query plays no part in the choice: "/metrics?x=1" is served like "/metrics".
    const qsizetype query = target.indexOf('?');
    head.path = (query < 0 ? target : target.first(query)).toByteArray();
    if (head.path != "/metrics")
        head.verdict = HttpVerdict::NotFound;
    else if (head.method != "GET")
        head.verdict = HttpVerdict::MethodNotAllowed;
    else
        head.verdict = HttpVerdict::Serve;
    return head;
}

int httpStatus(HttpVerdict verdict)
{
    switch (verdict) {
    case HttpVerdict::Incomplete:
        // Not a status to send: there is no answer yet and more bytes are needed.
        return 0;
    case HttpVerdict::Serve:
        return 200;
    case HttpVerdict::NotFound:
        return 404;
    case HttpVerdict::MethodNotAllowed:
        return 405;
    case HttpVerdict::BadRequest:
        return 400;
    case HttpVerdict::TooLarge:
        return 431;
    }
    return 400;
}

QByteArray httpResponse(int status, QByteArrayView contentType, QByteArrayView body)
{
    // Stays in place for 400 and for any status the switch does not list.
    const char *reason = "Bad Request";
    switch (status) {
    case 200:
        reason = "OK";
        break;
    case 404:
        reason = "Not Found";
        break;
    case 405:
        reason = "Method Not Allowed";
        break;
    case 431:
        reason = "Request Header Fields Too Large";
        break;
    case 503:
        reason = "Service Unavailable";
        break;
    default:
        break;
    }
    // Declared outside the block because body may become a view into it and is read until the end.
    QByteArray text;
    // An error without a body gets its status line as text, for instance "404 Not Found" and an
    // LF, 14 bytes. An empty 200 stays empty.
    if (body.isEmpty() && status != 200) {
        text = QByteArray::number(status) + ' ' + reason + '\n';
        body = text;
        contentType = "text/plain; charset=utf-8";
    }
    QByteArray out;
    out.reserve(body.size() + 200);
    out += "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
    out += "Content-Type: " + contentType.toByteArray() + "\r\n";
    // Measured after the replacement above, so it matches the body that is sent.
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    // HTTP requires a 405 response to name the methods that are allowed.
    if (status == 405)
        out += "Allow: GET\r\n";
    out += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
    out += body;
    return out;
}

} // namespace kestrel
