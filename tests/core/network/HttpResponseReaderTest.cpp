#include "network/HttpResponseReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The reader of one HTTP answer, given its bytes all at once and one by one, as a connection
// may deliver them cut anywhere.
namespace http_response_reader_test {

using kalvren::core::HttpResponseReader;
using State = HttpResponseReader::State;

struct Case {
    std::string name;
    std::string bytes;
    // Whether the connection ends after the bytes.
    bool closed;
    State state;
    int status;
    std::string body;
    bool keepAlive;
};

HttpResponseReader ReadIn(const std::string& bytes, bool closed, std::size_t piece, qint64 cap)
{
    HttpResponseReader reader(cap);
    for (std::size_t at = 0; at < bytes.size(); at += piece)
        reader.Read(QByteArray::fromStdString(bytes.substr(at, piece)));
    if (closed)
        reader.End();
    return reader;
}

TEST(HttpResponseReaderTest, EveryFramingReadsTheSameWhereverTheBytesAreCut)
{
    const std::vector<Case> cases = {
        { "Content-Length", "HTTP/1.1 200 OK\r\ncontent-length: 5\r\n\r\nhello", false, State::Done, 200, "hello",
            true },
        { "chunked with extension and trailer",
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n3;x=y\r\nhel\r\n2\r\nlo\r\n0\r\nT: 1\r\n\r\n",
            false, State::Done, 200, "hello", true },
        { "interim answer first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok",
            false, State::Done, 201, "ok", true },
        { "Connection: close", "HTTP/1.1 200 OK\r\nConnection: Close\r\nContent-Length: 2\r\n\r\nok", false,
            State::Done, 200, "ok", false },
        { "HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", false, State::Done, 200, "ok", false },
        { "ended by close", "HTTP/1.1 200 OK\r\n\r\nhello", true, State::Done, 200, "hello", false },
        { "no content", "HTTP/1.1 204 No Content\r\n\r\n", false, State::Done, 204, "", true },
        { "bytes after the answer", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokHTTP/1.1", false, State::Done, 200,
            "ok", false },
        { "not yet whole", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhel", false, State::Reading, 200, "hel",
            true },
        { "cut by close", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhel", true, State::Malformed, 200, "", false },
        { "chunked cut by close", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nhel\r\n", true,
            State::Malformed, 200, "", false },
        { "not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", false, State::Malformed, 0, "", false },
        { "chunk without its line end", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nhelXX", false,
            State::Malformed, 200, "", false },
        { "negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", false, State::Malformed, 200, "",
            false },
        { "announced above the cap", "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n", false, State::TooLarge, 200, "",
            false },
        { "chunks above the cap", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\nhello \r\n5\r\nworld",
            false, State::TooLarge, 200, "", false },
        { "above the cap by close", "HTTP/1.1 200 OK\r\n\r\nhello world", false, State::TooLarge, 200, "", false },
        { "at the cap", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789", false, State::Done, 200,
            "0123456789", true },
    };
    // A cap of ten bytes stands in for 16 MiB.
    const qint64 cap = 10;
    for (const auto& c : cases) {
        for (const std::size_t piece : { c.bytes.size(), std::size_t(1), std::size_t(4) }) {
            SCOPED_TRACE(c.name + ", pieces of " + std::to_string(piece));
            const HttpResponseReader reader = ReadIn(c.bytes, c.closed, piece, cap);
            EXPECT_EQ(reader.GetState(), c.state);
            EXPECT_TRUE(reader.Started());
            EXPECT_EQ(reader.Status(), c.status);
            EXPECT_EQ(reader.Body().toStdString(), c.body);
            EXPECT_EQ(reader.KeepAlive(), c.keepAlive);
        }
    }
    EXPECT_FALSE(HttpResponseReader().Started());
    EXPECT_EQ(ReadIn("HTTP/1.1 503 Service Unavailable\r\n\r\n", false, 1, cap).Reason(), "Service Unavailable");
}

} // namespace http_response_reader_test
