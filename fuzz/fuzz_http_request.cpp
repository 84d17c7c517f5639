// The metrics endpoint's request head: any bytes, fed whole and in two parts, give a verdict
// that does not depend on where the bytes were cut, and a complete head is never mistaken for
// one still coming.
#include "FuzzCheck.h"
#include "server/HttpRequest.h"

#include <QByteArrayView>
#include <cstddef>
#include <cstdint>

using kestrel::HttpVerdict;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    constexpr qsizetype kLimit = 8192;
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const kestrel::HttpRequestHead whole = kestrel::parseHttpRequest(bytes, kLimit);
    const int status = kestrel::httpStatus(whole.verdict);
    FUZZ_CHECK(whole.verdict == HttpVerdict::Incomplete ? status == 0 : status >= 200);
    // At the limit a verdict is always reached.
    if (bytes.size() >= kLimit)
        FUZZ_CHECK(whole.verdict != HttpVerdict::Incomplete);
    if (whole.verdict == HttpVerdict::Serve)
        FUZZ_CHECK(whole.method == "GET" && whole.path == "/metrics");
    // The server decides on what it has read so far: the verdict on a prefix is either
    // "incomplete" or the final one.
    const qsizetype cut = bytes.isEmpty() ? 0 : static_cast<qsizetype>(data[0]) % (bytes.size() + 1);
    const HttpVerdict early = kestrel::parseHttpRequest(bytes.first(cut), kLimit).verdict;
    FUZZ_CHECK(early == HttpVerdict::Incomplete || early == whole.verdict);
    if (whole.verdict != HttpVerdict::Incomplete) {
        const QByteArray response = kestrel::httpResponse(status, "text/plain", {});
        FUZZ_CHECK(response.startsWith("HTTP/1.1 ") && response.contains("\r\n\r\n"));
    }
    return 0;
}
