#include "network/HttpClient.h"

#include "support/EventLoop.h"
#include "support/Ganache.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

// The node's HTTP client against a real ganache node on loopback: JSON-RPC requests one after
// the other and many at once, each answered with its own id, and a node that goes away and
// comes back on its port.
namespace http_client_peer_test {

using kalvren::core::HttpClient;
using kalvren::core::HttpReply;
using kalvren::test::Ganache;
using kalvren::test::GanacheOptions;
using kalvren::test::SpinUntil;
using nlohmann::json;
using namespace std::chrono_literals;

class HttpClientPeerTest : public ::testing::Test {
protected:
    // Posts a balance query for each id at once; the replies in the order posted.
    std::vector<HttpReply> AskBalances(const std::vector<int>& ids)
    {
        std::vector<std::optional<HttpReply>> replies(ids.size());
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const json request = { { "jsonrpc", "2.0" }, { "id", ids[i] }, { "method", "eth_getBalance" },
                { "params", { Ganache::AccountAddress(ids[i] % Ganache::kAccounts), "latest" } } };
            m_client.Post(m_url, "application/json",
                QByteArray::fromStdString(request.dump()), 30s,
                [&replies, i](const HttpReply& reply) { replies[i] = reply; });
        }
        EXPECT_TRUE(SpinUntil(
            [&] { return std::all_of(replies.begin(), replies.end(), [](const auto& r) { return r.has_value(); }); },
            60s));
        std::vector<HttpReply> result;
        for (const auto& reply : replies)
            result.push_back(reply.value_or(HttpReply {}));
        return result;
    }

    void ExpectBalances(const std::vector<int>& ids)
    {
        const auto replies = AskBalances(ids);
        for (std::size_t i = 0; i < ids.size(); ++i) {
            SCOPED_TRACE("request " + std::to_string(ids[i]));
            ASSERT_EQ(replies[i].error, QNetworkReply::NoError) << replies[i].errorText.toStdString();
            const json answer = json::parse(replies[i].body.toStdString());
            EXPECT_EQ(answer.value("id", -1), ids[i]);
            EXPECT_EQ(answer.value("result", ""), "0x3635c9adc5dea00000"); // 1000 ether
        }
    }

    std::unique_ptr<Ganache> m_node = std::make_unique<Ganache>();
    // Kept while the node is away.
    const QUrl m_url { QString::fromStdString(m_node->Url()) };
    HttpClient m_client { nullptr };
};

TEST_F(HttpClientPeerTest, RequestsInTurnAndAtOnceAreEachAnsweredWithTheirOwnId)
{
    for (int n = 0; n < 5; ++n)
        ExpectBalances({ n });
    std::vector<int> burst;
    for (int n = 100; n < 130; ++n)
        burst.push_back(n);
    ExpectBalances(burst);
}

TEST_F(HttpClientPeerTest, ANodeThatWentAwayIsReachedAgainOnceBack)
{
    ExpectBalances({ 1, 2 });
    GanacheOptions sameServer;
    sameServer.port = m_node->Port();
    m_node.reset();
    const auto replies = AskBalances({ 3 });
    EXPECT_NE(replies[0].error, QNetworkReply::NoError);
    EXPECT_TRUE(replies[0].body.isEmpty());

    m_node = std::make_unique<Ganache>(sameServer);
    ExpectBalances({ 4, 5 });
}

} // namespace http_client_peer_test
