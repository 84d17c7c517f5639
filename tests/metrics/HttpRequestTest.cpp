/*
 * Checks the parser that judges the head of an HTTP request and the function that builds the
 * responses. The parser gets the bytes received so far and a size limit, and returns a verdict,
 * with Incomplete meaning that more bytes are needed. The tests cover the verdict for many heads,
 * the exact byte at which the limit applies, and that a verdict once reached stays the same as
 * bytes are added.
 */
#include "server/HttpRequest.h"

#include <gtest/gtest.h>

using namespace kestrel;

namespace {

struct Case
{
    const char *name;
    QByteArray bytes;
    HttpVerdict verdict;
};

// The size limit in bytes that the tests pass to the parser.
constexpr qsizetype kLimit = 8192;

const QByteArray kHost = "Host: 127.0.0.1:9099\r\n";

} // namespace

TEST(HttpRequest, VerdictsForHeads)
{
    // Some cases fix an order of checks. "POST /x" is NotFound, so the path is judged before the
    // method, while a malformed head is BadRequest even for the right path. The two cases with
    // zero bytes give their length, because a QByteArray made from a plain literal would stop at
    // the first zero. The literal "a\x01" is cut before "b" because the hex escape would otherwise
    // take in the b. The empty lines fill the limit exactly, and with no request among them that
    // is already TooLarge.
    const Case cases[] = {
        {"scrape", "GET /metrics HTTP/1.1\r\n" + kHost + "Accept: text/plain\r\n\r\n", HttpVerdict::Serve},
        {"query ignored", "GET /metrics?x=1 HTTP/1.1\r\n" + kHost + "\r\n", HttpVerdict::Serve},
        {"HTTP/1.0 without Host", "GET /metrics HTTP/1.0\r\n\r\n", HttpVerdict::Serve},
        {"bare line feeds", "GET /metrics HTTP/1.1\nHost: x\n\n", HttpVerdict::Serve},
        {"empty lines before", "\r\n\r\nGET /metrics HTTP/1.1\r\n" + kHost + "\r\n", HttpVerdict::Serve},
        {"root", "GET / HTTP/1.1\r\n" + kHost + "\r\n", HttpVerdict::NotFound},
        {"longer path", "GET /metrics/x HTTP/1.1\r\n" + kHost + "\r\n", HttpVerdict::NotFound},
        {"other path posted", "POST /x HTTP/1.1\r\n" + kHost + "\r\n", HttpVerdict::NotFound},
        {"POST", "POST /metrics HTTP/1.1\r\n" + kHost + "Content-Length: 3\r\n\r\nabc",
         HttpVerdict::MethodNotAllowed},
        {"HEAD", "HEAD /metrics HTTP/1.1\r\n" + kHost + "\r\n", HttpVerdict::MethodNotAllowed},
        {"lower-case get", "get /metrics HTTP/1.1\r\n" + kHost + "\r\n", HttpVerdict::MethodNotAllowed},
        {"no version", "GET /metrics\r\n" + kHost + "\r\n", HttpVerdict::BadRequest},
        {"HTTP/2 text", "GET /metrics HTTP/2.0\r\n" + kHost + "\r\n", HttpVerdict::BadRequest},
        {"absolute form", "GET http://x/metrics HTTP/1.1\r\n" + kHost + "\r\n", HttpVerdict::BadRequest},
        {"two blanks", "GET  /metrics HTTP/1.1\r\n" + kHost + "\r\n", HttpVerdict::BadRequest},
        {"HTTP/1.1 without Host", "GET /metrics HTTP/1.1\r\n\r\n", HttpVerdict::BadRequest},
        {"two Hosts", "GET /metrics HTTP/1.1\r\n" + kHost + kHost + "\r\n", HttpVerdict::BadRequest},
        {"folded header", "GET /metrics HTTP/1.1\r\n" + kHost + " folded\r\n\r\n", HttpVerdict::BadRequest},
        {"blank before colon", "GET /metrics HTTP/1.1\r\nHost : x\r\n\r\n", HttpVerdict::BadRequest},
        {"header without colon", "GET /metrics HTTP/1.1\r\n" + kHost + "junk\r\n\r\n",
         HttpVerdict::BadRequest},
        {"control character in value",
         "GET /metrics HTTP/1.1\r\nHost: a\x01"
         "b\r\n\r\n",
         HttpVerdict::BadRequest},
        {"NUL before the end", QByteArray("GET /met\0rics", 13), HttpVerdict::BadRequest},
        {"TLS hello", QByteArray("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 15),
         HttpVerdict::BadRequest},
        {"half a head", "GET /metrics HTTP/1.1\r\nHo", HttpVerdict::Incomplete},
        {"nothing yet", "", HttpVerdict::Incomplete},
        {"one line ended", "GET /metrics HTTP/1.1\r\n", HttpVerdict::Incomplete},
        {"endless header", "GET /metrics HTTP/1.1\r\nX: " + QByteArray(20000, 'a'), HttpVerdict::TooLarge},
        {"endless empty lines", QByteArray(kLimit, '\n'), HttpVerdict::TooLarge},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseHttpRequest(c.bytes, kLimit).verdict, c.verdict);
    }
}

TEST(HttpRequest, TheHeadAtTheLimitCountsEveryByte)
{
    // The limit counts the request line, every header and the blank line.
    const QByteArray prefix = "GET /metrics HTTP/1.1\r\nHost: x\r\nX: ";
    // The prefix is 35 bytes and the ending 4, so the filler is 8192 - 35 - 4 = 8153 bytes and the
    // head is 8192 in all. A complete head of exactly the limit is served; with the limit one byte
    // lower it is too large.
    const QByteArray atLimit = prefix + QByteArray(kLimit - prefix.size() - 4, 'a') + "\r\n\r\n";
    ASSERT_EQ(atLimit.size(), kLimit);
    EXPECT_EQ(parseHttpRequest(atLimit, kLimit).verdict, HttpVerdict::Serve);
    EXPECT_EQ(parseHttpRequest(atLimit, kLimit - 1).verdict, HttpVerdict::TooLarge);
    // Bytes after the head (a body) do not count.
    EXPECT_EQ(parseHttpRequest(atLimit + QByteArray(100, 'b'), kLimit).verdict, HttpVerdict::Serve);
}

TEST(HttpRequest, AVerdictNeverChangesWithMoreBytes)
{
    // The server answers as soon as the verdict is known; bytes fed one at a time must reach the
    // verdict of the whole head and keep it.
    const QByteArray heads[] = {"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n",
                                "POST /metrics HTTP/1.1\r\nHost: x\r\n\r\n", "GET /other HTTP/1.0\r\n\r\n",
                                "GET /metrics HTTP/1.1\r\nHost: x\r\nbad\r\n\r\n"};
    for (const QByteArray &head : heads) {
        SCOPED_TRACE(head.constData());
        const HttpVerdict whole = parseHttpRequest(head, kLimit).verdict;
        // The longest piece lacks only the final line feed and must still be Incomplete. That
        // holds for the head with the line "bad" too: its fault is reported once the blank line
        // has arrived.
        for (qsizetype n = 0; n < head.size(); ++n)
            EXPECT_EQ(parseHttpRequest(head.first(n), kLimit).verdict, HttpVerdict::Incomplete) << n;
        // A second request behind the first head must not change the verdict.
        EXPECT_EQ(parseHttpRequest(head + "GET / HTTP/1.1\r\n\r\n", kLimit).verdict, whole);
    }
}

TEST(HttpRequest, ResponsesCloseAndCarryTheirLength)
{
    // The body "a 1\n" is 4 bytes long, which is the length the header must state.
    const QByteArray ok = httpResponse(200, "text/plain; version=0.0.4; charset=utf-8", "a 1\n");
    EXPECT_TRUE(ok.startsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(ok.contains("\r\nContent-Length: 4\r\n"));
    EXPECT_TRUE(ok.contains("\r\nConnection: close\r\n"));
    EXPECT_TRUE(ok.endsWith("\r\n\r\na 1\n"));

    // With no type and no body given, the response supplies the status line's text as its body. A
    // 405 also has to name the allowed method.
    const QByteArray notAllowed = httpResponse(405, {}, {});
    EXPECT_TRUE(notAllowed.startsWith("HTTP/1.1 405 Method Not Allowed\r\n"));
    EXPECT_TRUE(notAllowed.contains("\r\nAllow: GET\r\n"));
    EXPECT_TRUE(notAllowed.endsWith("\r\n\r\n405 Method Not Allowed\n"));
    EXPECT_TRUE(httpResponse(431, {}, {}).startsWith("HTTP/1.1 431 Request Header Fields Too Large\r\n"));
}
