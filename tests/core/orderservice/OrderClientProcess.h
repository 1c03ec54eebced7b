#pragma once

#include "orderservice/Order.h"

#include "support/EventProcess.h"

#include <QCoreApplication>
#include <QProcessEnvironment>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace kalvren::test {

// One installation of the program with an order-service client, run as a child process: this
// test program started again in its client-host mode (kHostTest), so it has a data directory,
// a private identity and a database of its own. It takes commands on standard input and
// reports what its client does on standard output (support/EventProcess.h).
class OrderClientProcess : public EventProcess {
public:
    static constexpr const char* kHostTest = "OrderClientHost.DISABLED_Serve";
    static constexpr const char* kServerVariable = "KALVREN_TEST_ORDER_SERVER";

    explicit OrderClientProcess(const QString& serverAddress)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(kServerVariable, serverAddress);
        Start(QCoreApplication::applicationFilePath(),
            { QStringLiteral("--gtest_filter=") + kHostTest, QStringLiteral("--gtest_also_run_disabled_tests") },
            environment);
        AwaitFirst("identity", "the client host");
        m_uuid = Last("identity").at("uuid").get<std::string>();
    }

    const std::string& Uuid() const { return m_uuid; }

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
    std::string m_uuid;
};

} // namespace kalvren::test
