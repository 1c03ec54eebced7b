#pragma once

#include "orderservice/Order.h"

#include "support/EventLoop.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kalvren::test {

// One installation of the program with an order-service client, run as a child process: this
// test program started again in its client-host mode (kHostTest), so it has a data directory,
// a private identity and a database of its own. It takes commands on standard input and
// reports what its client does on standard output, one JSON object per line after "event ".
// The child is killed by its own process id when this object goes.
class OrderClientProcess {
public:
    static constexpr const char* kHostTest = "OrderClientHost.DISABLED_Serve";
    static constexpr const char* kServerVariable = "KALVREN_TEST_ORDER_SERVER";
    static constexpr const char* kEventPrefix = "event ";

    explicit OrderClientProcess(const QString& serverAddress)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(kServerVariable, serverAddress);
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { ReadEvents(); });
        m_process.start(QCoreApplication::applicationFilePath(),
            { QStringLiteral("--gtest_filter=") + kHostTest, QStringLiteral("--gtest_also_run_disabled_tests") });
        if (!m_process.waitForStarted(10000))
            throw std::runtime_error("client host does not start");
        if (!WaitFor([this] { return Count("identity") > 0; }))
            throw std::runtime_error("client host names no identity");
        m_uuid = Last("identity").at("uuid").get<std::string>();
    }

    ~OrderClientProcess()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }

    OrderClientProcess(const OrderClientProcess&) = delete;
    OrderClientProcess& operator=(const OrderClientProcess&) = delete;

    const std::string& Uuid() const { return m_uuid; }

    void Command(const nlohmann::json& command)
    {
        m_process.write(QByteArray::fromStdString(command.dump() + "\n"));
    }

    // Turns the event loop until `condition` holds; whether it did in time.
    template <typename Condition>
    bool WaitFor(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(15))
    {
        return SpinUntil(condition, timeout);
    }

    int Count(const std::string& event) const
    {
        int count = 0;
        for (const nlohmann::json& entry : m_events)
            count += entry.at("event") == event ? 1 : 0;
        return count;
    }

    std::vector<nlohmann::json> All(const std::string& event) const
    {
        std::vector<nlohmann::json> found;
        for (const nlohmann::json& entry : m_events) {
            if (entry.at("event") == event)
                found.push_back(entry);
        }
        return found;
    }

    nlohmann::json Last(const std::string& event) const
    {
        const auto found = All(event);
        return found.empty() ? nlohmann::json() : found.back();
    }

    // The client's book as of its last change.
    orderservice::order::Orders Book() const
    {
        const nlohmann::json book = Last("book");
        return book.is_null() ? orderservice::order::Orders {} : book.at("orders").get<orderservice::order::Orders>();
    }

    std::optional<orderservice::order::Order> BookOrder(const std::string& orderId) const
    {
        for (const orderservice::order::Order& order : Book()) {
            if (order.id == orderId)
                return order;
        }
        return std::nullopt;
    }

    bool BookHolds(const std::string& orderId) const { return BookOrder(orderId).has_value(); }

private:
    void ReadEvents()
    {
        while (m_process.canReadLine()) {
            const std::string line = m_process.readLine().trimmed().toStdString();
            if (line.rfind(kEventPrefix, 0) == 0)
                m_events.push_back(nlohmann::json::parse(line.substr(std::string(kEventPrefix).size())));
        }
    }

    QProcess m_process;
    std::string m_uuid;
    std::vector<nlohmann::json> m_events;
};

} // namespace kalvren::test
