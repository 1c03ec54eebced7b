#include "currency/Balance.h"
#include "api/ExternalProcess.h"
#include "api/HtlcConstructionData.h"
#include "api/INetworkService.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace service_state_test {

using namespace kalvren::core::api;

class TestService final : public INetworkService {
public:
    using INetworkService::INetworkService;
    QString ServiceName() const override { return "TestService"; }
    kalvren::log::Instance LogInstance() const override { return kalvren::log::Common; }
    void Start() override { SetServiceState(ServiceState::Running); }
    void Stop() override { SetServiceState(ServiceState::Stopped); }
    void Restart() override {}
    void Connect() override { SetConnectionState(ConnectionState::Connected); }
    void Disconnect() override { SetConnectionState(ConnectionState::Disconnected); }
    void Reconnect() override {}
};

// Records every announcement of a service in the order it was made.
std::vector<std::string> Record(TestService& service, const std::function<void()>& action)
{
    std::vector<std::string> events;
    QObject context;
    QObject::connect(&service, &INetworkService::Started, &context, [&] { events.push_back("Started"); });
    QObject::connect(&service, &INetworkService::Stopped, &context, [&] { events.push_back("Stopped"); });
    QObject::connect(&service, &INetworkService::ServiceStateChanged, &context,
        [&](IService::ServiceState s) { events.push_back("ServiceStateChanged " + std::to_string(int(s))); });
    QObject::connect(&service, &INetworkService::Connected, &context, [&] { events.push_back("Connected"); });
    QObject::connect(&service, &INetworkService::Disconnected, &context, [&] { events.push_back("Disconnected"); });
    QObject::connect(&service, &INetworkService::ConnectionStateChanged, &context,
        [&](INetworkService::ConnectionState s) { events.push_back("ConnectionStateChanged " + std::to_string(int(s))); });
    action();
    return events;
}

TEST(ServiceStateTest, ChangesAreAnnouncedOnceInOrder)
{
    TestService service;
    EXPECT_EQ(service.GetServiceState(), IService::ServiceState::Stopped);
    EXPECT_EQ(service.GetConnectionState(), INetworkService::ConnectionState::Disconnected);

    EXPECT_TRUE(Record(service, [&] { service.Disconnect(); }).empty());
    EXPECT_EQ(Record(service, [&] { service.Connect(); service.Connect(); }),
        (std::vector<std::string> { "ConnectionStateChanged 0", "Connected" }));
    EXPECT_EQ(Record(service, [&] { service.Start(); service.Stop(); }),
        (std::vector<std::string> { "ServiceStateChanged 0", "Started", "ServiceStateChanged 1", "Stopped" }));
}

TEST(ServiceStateTest, InterfaceCastFindsTheService)
{
    TestService service;
    QObject* object = &service;
    EXPECT_EQ(qobject_cast<IService*>(object), static_cast<IService*>(&service));
}

TEST(HtlcConstructionDataTest, FourTextsHaveNoAmount)
{
    const HtlcConstructionData data("r", "d", "5f5e1000", "ab");
    EXPECT_EQ(data.refund_address, "r");
    EXPECT_EQ(data.lock_time, "5f5e1000");
    EXPECT_FALSE(data.amount.has_value());
    EXPECT_EQ(HtlcConstructionData("r", "d", "l", "s", "1000").amount, QString("1000"));
}

TEST(BalanceTest, DefaultIsZeroAndUnconfirmedMayBeNegative)
{
    const Balance empty;
    EXPECT_EQ(empty.confirmed, 0);
    EXPECT_EQ(empty.unconfirmed, 0);
    Balance spending { 1000, -1500 };
    EXPECT_EQ(int256_t(spending.confirmed) + spending.unconfirmed, -500);
}

TEST(ExternalProcessTest, StartsOnceAndStopsOnlyItsOwnProcess)
{
    QProcess other;
    other.start("sleep", { "30" });
    ASSERT_TRUE(other.waitForStarted());

    ExternalProcess process;
    process.setProgram("sleep");
    process.setArguments({ "30" });
    process.StartProcess();
    ASSERT_TRUE(process.waitForStarted());
    const qint64 first = process.processId();
    process.StartProcess();
    EXPECT_EQ(process.processId(), first) << "a running process is not started twice";

    process.TerminateProcess();
    EXPECT_TRUE(process.waitForFinished(5000));
    EXPECT_EQ(other.state(), QProcess::Running) << "another copy of the program keeps running";
    other.kill();
    other.waitForFinished();
}

} // namespace service_state_test
