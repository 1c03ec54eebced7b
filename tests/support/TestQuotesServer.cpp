#include "support/TestQuotesServer.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

namespace kalvren::test {
namespace {

nlohmann::json Series(const std::vector<double>& values)
{
    nlohmann::json series = nlohmann::json::array();
    long long time = 1700000000000;
    for (double value : values)
        series.push_back({ time++, value });
    return series;
}

} // namespace

TestQuotesServer::Reply TestQuotesServer::Valid(const std::vector<double>& prices, double marketCap, double volume)
{
    return { nlohmann::json { { "prices", Series(prices) }, { "market_caps", Series({ marketCap }) },
        { "total_volumes", Series({ volume }) } }
                 .dump() };
}

TestQuotesServer::Reply TestQuotesServer::EmptyPrices()
{
    return { nlohmann::json { { "prices", nlohmann::json::array() }, { "market_caps", Series({ 5 }) },
        { "total_volumes", Series({ 7 }) } }
                 .dump() };
}

TestQuotesServer::Reply TestQuotesServer::NotJson() { return { "<html>Bad gateway</html>" }; }

TestQuotesServer::Reply TestQuotesServer::ErrorObject() { return { R"({"error":"coin not found"})" }; }

TestQuotesServer::Reply TestQuotesServer::Silence() { return { std::string(), true }; }

TestQuotesServer::Reply TestQuotesServer::Oversized()
{
    std::string body = Valid({ 1, 2 }, 5, 7).body;
    body.insert(body.size() - 1, ", \"padding\": \"" + std::string(16 * 1024 * 1024, 'x') + "\"");
    return { body };
}

TestQuotesServer::TestQuotesServer()
    : m_certificate(QStringLiteral("127.0.0.1"))
    , m_server(m_certificate)
{
    m_server.Server().Get(R"(/api/v3/coins/([^/]*)/market_chart)", [this](const httplib::Request& request,
                                                                     httplib::Response& response) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_requests.push_back(request.target);
        m_acceptHeaders.push_back(request.get_header_value("Accept"));
        Reply reply = NotJson();
        if (!m_script.empty()) {
            reply = m_script.front();
            m_script.pop_front();
        } else if (const auto standing = m_standing.find(request.matches[1].str()); standing != m_standing.end()) {
            reply = standing->second;
        }
        if (reply.held)
            m_released.wait(lock, [this] { return m_releasing; });
        ++m_answered;
        response.set_content(reply.body, "application/json");
    });
    m_server.Start();
}

TestQuotesServer::~TestQuotesServer() { ReleaseHeld(); }

QUrl TestQuotesServer::Url() const { return QUrl(QString::fromStdString(m_server.Url())); }

QuotesServices TestQuotesServer::Services() const
{
    QuotesServices services;
    services.primary = Url();
    services.trustedCertificates = { Certificate() };
    return services;
}

void TestQuotesServer::Script(const std::vector<Reply>& replies)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_script.insert(m_script.end(), replies.begin(), replies.end());
}

void TestQuotesServer::Stand(const std::string& coinId, const Reply& reply)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_standing[coinId] = reply;
}

void TestQuotesServer::ReleaseHeld()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_releasing = true;
    m_released.notify_all();
}

std::vector<std::string> TestQuotesServer::Requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

std::vector<std::string> TestQuotesServer::AcceptHeaders() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_acceptHeaders;
}

int TestQuotesServer::Answered() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_answered;
}

} // namespace kalvren::test
