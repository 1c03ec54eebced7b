#pragma once

#include "support/HttpStandIn.h"
#include "support/TestCertificate.h"
#include "wallet/QuotesRequest.h"

#include <QSslCertificate>
#include <QUrl>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace kalvren::test {

// A quotes service of the test's own: HTTPS on a free 127.0.0.1 port with a certificate made at
// test time for that address, answering the market-chart path "/api/v3/coins/<id>/market_chart"
// with the replies the test scripts, one per request in the order the requests arrive. A held
// reply is sent only once ReleaseHeld is called (or never, until the server goes). Without a
// scripted reply it answers the coin's standing reply, else NotJson.
class TestQuotesServer {
public:
    struct Reply {
        std::string body;
        bool held = false;
    };

    // {"prices": [[t, p]...], "market_caps": [[t, cap]], "total_volumes": [[t, volume]]}
    static Reply Valid(const std::vector<double>& prices, double marketCap, double volume);
    // "prices" empty, the other two lists as in Valid.
    static Reply EmptyPrices();
    static Reply NotJson();
    // The service's error answer: {"error": "coin not found"}.
    static Reply ErrorObject();
    // No answer until released.
    static Reply Silence();
    // A valid answer padded beyond 16 MiB.
    static Reply Oversized();

    TestQuotesServer();
    ~TestQuotesServer();
    TestQuotesServer(const TestQuotesServer&) = delete;
    TestQuotesServer& operator=(const TestQuotesServer&) = delete;

    // "https://127.0.0.1:<port>".
    QUrl Url() const;
    // The certificate to trust.
    QSslCertificate Certificate() const { return m_certificate.Certificate(); }
    // A quotes manager's services that ask this server and trust its certificate.
    QuotesServices Services() const;

    // Appends replies for the requests to come.
    void Script(const std::vector<Reply>& replies);
    // The answer for the coin id ("bitcoin") whenever no scripted reply is left.
    void Stand(const std::string& coinId, const Reply& reply);
    // Sends every held reply.
    void ReleaseHeld();

    // Path and query of every request received, oldest first.
    std::vector<std::string> Requests() const;
    // The value of the Accept header of every request received.
    std::vector<std::string> AcceptHeaders() const;
    // Replies written to the connection so far.
    int Answered() const;

private:
    TestCertificate m_certificate;
    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_releasing = false;
    std::deque<Reply> m_script;
    std::map<std::string, Reply> m_standing;
    std::vector<std::string> m_requests;
    std::vector<std::string> m_acceptHeaders;
    int m_answered = 0;
    HttpStandIn m_server;
};

} // namespace kalvren::test
