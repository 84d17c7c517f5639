#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace kestrel {

// What the metrics endpoint makes of the bytes a client has sent so far. The endpoint serves
// one path with one method and reads no body; every answer closes the connection.
enum class HttpVerdict {
    Incomplete,       // the head has not ended yet and is still within the limit
    Serve,            // GET /metrics: 200
    NotFound,         // another path: 404
    MethodNotAllowed, // /metrics with another method: 405
    BadRequest,       // not an HTTP/1.x request head: 400
    TooLarge,         // no end of the head within the limit: 431
};

struct HttpRequestHead
{
    HttpVerdict verdict = HttpVerdict::Incomplete;
    QByteArray method;
    QByteArray path; // the target without its query
};

// The request head in `received` (everything read from the client so far), at most `limit`
// bytes long including the blank line that ends it.
HttpRequestHead parseHttpRequest(QByteArrayView received, qsizetype limit);

// The status code of a verdict (0 for Incomplete).
int httpStatus(HttpVerdict verdict);

// A whole response that closes the connection: status line, Content-Type, Content-Length,
// Connection: close, an Allow line for 405, and the body (the status text when `body` is
// empty and the status is not 200).
QByteArray httpResponse(int status, QByteArrayView contentType, QByteArrayView body);

} // namespace kestrel
