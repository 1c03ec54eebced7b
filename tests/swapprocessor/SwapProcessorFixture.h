#pragma once

#include "swapprocessor/SwapProcessor.h"
#include "swapprocessor/SwapSteps.h"

#include "accounts/Account.h"
#include "common/Clock.h"
#include "database/KalvrenDatabase.h"
#include "orderservice/OrderServiceClient.h"
#include "orderservice/ProtocolFrame.h"
#include "orderservice/ProtocolMethods.h"
#include "orderservice/UpdatePayload.h"

#include "support/EventLoop.h"
#include "support/FixedConfigurator.h"
#include "support/TemporaryDatabase.h"

#include <QSqlDatabase>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

// One swap processor in this process over a database of its own and an order-service client
// that never connects: the test feeds the client's book and the peer messages it reports.
namespace kalvren::test {

inline constexpr const char* kPeer = "{9d1f3c55-1111-4c2b-9a77-0c1d2e3f4a5b}";
inline constexpr const char* kStranger = "{6b2e8f10-2222-4d3c-8b88-1d2e3f4a5b6c}";

// Steps that record which swaps a pass reached and run what the test gives them.
class RecordingSteps : public swapprocessor::SwapSteps {
public:
    // While it lives, every step runs the test's work (then `next`, if any); its end waits for the
    // calls under way and runs nothing more, so the step threads, which may outlive the test's
    // body, never touch what the work captured. Declare it after what the work captures.
    class [[nodiscard]] Work {
    public:
        explicit Work(RecordingSteps& steps) : m_steps(&steps) {}
        Work(Work&& other) noexcept : m_steps(std::exchange(other.m_steps, nullptr)) {}
        Work& operator=(Work&&) = delete;
        ~Work()
        {
            if (m_steps)
                m_steps->Retire();
        }

    private:
        RecordingSteps* m_steps;
    };

    Work Run(std::function<void(peertopeer::Swap&)> work, swapprocessor::SwapSteps* next = nullptr)
    {
        std::unique_lock<std::shared_mutex> lock(m_workMutex);
        m_work = std::move(work);
        m_next = next;
        return Work(*this);
    }
    Work Then(swapprocessor::SwapSteps& next) { return Run(nullptr, &next); }

    // From now on the steps only record; returns once no call of the work is under way. Any thread
    // but a step's own.
    void Retire()
    {
        std::unique_lock<std::shared_mutex> lock(m_workMutex);
        m_work = nullptr;
        m_next = nullptr;
    }

    void ProcessSwapNormal(
        bool allowSend, peertopeer::Swap& swap, const swapprocessor::SwapDataReport& report) override
    {
        Record(false, allowSend, swap);
        std::shared_lock<std::shared_mutex> lock(m_workMutex);
        if (m_work)
            m_work(swap);
        if (m_next)
            m_next->ProcessSwapNormal(allowSend, swap, report);
    }
    void ProcessSwapError(bool allowSend, peertopeer::Swap& swap, const swapprocessor::SwapDataReport& report) override
    {
        Record(true, allowSend, swap);
        std::shared_lock<std::shared_mutex> lock(m_workMutex);
        if (m_work)
            m_work(swap);
        if (m_next)
            m_next->ProcessSwapError(allowSend, swap, report);
    }

    std::set<std::string> Stepped() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_stepped;
    }
    int Calls() const { return m_calls; }
    // On the error path nothing may be sent.
    bool SendOnErrorPath() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sendOnErrorPath;
    }

private:
    void Record(bool errorPath, bool allowSend, peertopeer::Swap& swap)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stepped.insert(swap.id);
            m_sendOnErrorPath = m_sendOnErrorPath || (errorPath && allowSend);
        }
        ++m_calls;
    }

    mutable std::mutex m_mutex;
    std::set<std::string> m_stepped;
    std::atomic<int> m_calls { 0 };
    bool m_sendOnErrorPath = false;
    std::shared_mutex m_workMutex;
    std::function<void(peertopeer::Swap&)> m_work;
    swapprocessor::SwapSteps* m_next = nullptr;
};

class SwapProcessorFixture : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(database_.Create()); }

    std::string Own() const { return client_.NetworkIdentity().id; }

    // A swap of ours in `state`, with the peer kPeer.
    peertopeer::Swap OwnSwap(const std::string& id, peertopeer::Swap::Role role,
        peertopeer::Swap::State state = peertopeer::Swap::State::FundSucceed) const
    {
        peertopeer::Swap swap;
        swap.id = id;
        swap.role = role;
        swap.state = state;
        orderservice::order::Participant taker;
        const std::string makerId = role == peertopeer::Swap::Role::Maker ? Own() : kPeer;
        const std::string takerId = role == peertopeer::Swap::Role::Maker ? kPeer : Own();
        swap.maker.id = makerId;
        swap.maker.network_identity = { orderservice::network_identity::NetworkIdentityType::order_service, makerId };
        taker.id = takerId;
        taker.network_identity = { orderservice::network_identity::NetworkIdentityType::order_service, takerId };
        swap.taker = taker;
        swap.communication.alpha_expiry = common::Clock::NowSecs() + 21600;
        swap.communication.beta_expiry = common::Clock::NowSecs() + 10800;
        return swap;
    }

    static peertopeer::protocol::MessageQueue Queued(
        const std::string& messageId, std::int64_t timestamp, bool maybeSkipped = false)
    {
        peertopeer::protocol::MessageQueue entry;
        entry.set_maybe_skipped(maybeSkipped);
        entry.set_timestamp(timestamp);
        entry.set_dest_address(kPeer);
        entry.mutable_message_data()->set_message_id(messageId);
        entry.mutable_message_data()->set_message_type(peertopeer::protocol::swap_data);
        entry.mutable_message_data()->mutable_swap_data()->set_action(peertopeer::protocol::fund_exec_action);
        return entry;
    }

    static void Store(const peertopeer::Swap& swap)
    {
        ASSERT_TRUE(core::database::KalvrenDatabase().AddUpdateSwap(swap));
    }

    static std::optional<peertopeer::Swap> Stored(const std::string& id)
    {
        std::optional<peertopeer::Swap> stored;
        test::CallOnWorker([&] { return core::database::KalvrenDatabase().GetSwap(id, stored); });
        return stored;
    }

    void RunSql(const QString& statement)
    {
        {
            QSqlDatabase connection = QSqlDatabase::addDatabase("QSQLITE", "swap-processor-test");
            connection.setDatabaseName(database_.File());
            ASSERT_TRUE(connection.open());
            QSqlQuery query(connection);
            EXPECT_TRUE(query.exec(statement)) << statement.toStdString();
        }
        QSqlDatabase::removeDatabase("swap-processor-test");
    }

    // From now on, each pass of the processor moves the swaps named by MoveTo to their states.
    void StepToTargets()
    {
        targetsWork_.emplace(steps_.Run([this](peertopeer::Swap& swap) {
            std::lock_guard<std::mutex> lock(targetsMutex_);
            const auto target = targets_.find(swap.id);
            if (target != targets_.end())
                swap.state = target->second;
        }));
    }

    void MoveTo(const std::string& id, peertopeer::Swap::State state)
    {
        std::lock_guard<std::mutex> lock(targetsMutex_);
        targets_[id] = state;
    }

    // A new processor whose sent messages the test sees; its stored swaps may still be loading.
    swapprocessor::SwapProcessor& Create(swapprocessor::SwapProcessorTiming timing = Fast())
    {
        processor_ = std::make_unique<swapprocessor::SwapProcessor>(accounts_, &client_, pool_, &steps_, nullptr, timing);
        QObject::connect(processor_.get(), &swapprocessor::SwapProcessor::PeerTwoPeerSend,
            [this](const QString& destination, const peertopeer::protocol::GenericP2pMessage& message) {
                std::lock_guard<std::mutex> lock(sentMutex_);
                sent_.emplace_back(destination.toStdString(), message);
            });
        return *processor_;
    }

    // A new processor, once it has loaded the stored swaps.
    swapprocessor::SwapProcessor& Processor(swapprocessor::SwapProcessorTiming timing = Fast())
    {
        Create(timing);
        // Seconds at most even on a busy machine: the net only ends a test that would hang.
        EXPECT_TRUE(SpinUntil([this] { return processor_->IsLoaded(); }, std::chrono::seconds(60)));
        return *processor_;
    }

    static swapprocessor::SwapProcessorTiming Fast()
    {
        swapprocessor::SwapProcessorTiming timing;
        timing.pass_interval = std::chrono::milliseconds(20);
        return timing;
    }

    // The order service announces new or changed orders; the client's book takes them in.
    void Announce(const orderservice::order::Orders& orders)
    {
        orderservice::update_payload::UpdatePayload update;
        update.new_orders = orders;
        client_.OnNewTextMessage(orderservice::WriteNotification(orderservice::method::kUpdate, update));
    }

    // Waits for `passes` more calls of the steps.
    bool AwaitSteps(int passes)
    {
        const int until = steps_.Calls() + passes;
        return SpinUntil([&] { return steps_.Calls() >= until; }, std::chrono::seconds(10));
    }

    std::vector<std::pair<std::string, peertopeer::protocol::GenericP2pMessage>> Sent()
    {
        std::lock_guard<std::mutex> lock(sentMutex_);
        return sent_;
    }

    // How many messages of that type were sent so far; counted in place, since a flood's copies
    // would hold up the processor's own sending.
    std::size_t SentCount(peertopeer::protocol::MessageType type)
    {
        std::lock_guard<std::mutex> lock(sentMutex_);
        return static_cast<std::size_t>(std::count_if(sent_.begin(), sent_.end(),
            [type](const auto& sent) { return sent.second.message_type() == type; }));
    }

    void Receive(const std::string& source, const peertopeer::protocol::GenericP2pMessage& message)
    {
        emit client_.Signals()->NewPointToPointMessage(QString::fromStdString(source), message);
    }

    static peertopeer::protocol::GenericP2pMessage Confirm(const std::string& messageId, bool confirmed)
    {
        peertopeer::protocol::GenericP2pMessage message;
        message.set_message_id("{confirm-" + messageId + "}");
        message.set_message_type(peertopeer::protocol::message_confirm);
        message.mutable_message_confirm()->set_confirmed(confirmed);
        message.mutable_message_confirm()->set_message_id(messageId);
        return message;
    }

    test::TemporaryDatabase database_ { "swaps-test.db" };
    test::FixedConfigurator configurator_ { config::Config(nlohmann::json {
        { "common", { { "net-type", "testnet" } } },
        { "testnet", { { "servers", { { "order-server", { { "address", "wss://127.0.0.1:9" } } } } } } } }) };
    QObject signalsParent_;
    // Never started: the processor's provider, with the identity of this installation.
    orderservice::OrderServiceClient client_ { &configurator_, &signalsParent_ };
    RecordingSteps steps_;
    // The wallet's accounts as the processor sees them.
    std::vector<core::api::Account*> accounts_;
    std::mutex sentMutex_;
    std::vector<std::pair<std::string, peertopeer::protocol::GenericP2pMessage>> sent_;
    // The owner's pool, which loads the stored swaps.
    thread_pool pool_ { 1 };
    std::mutex targetsMutex_;
    std::map<std::string, peertopeer::Swap::State> targets_;
    std::optional<RecordingSteps::Work> targetsWork_;
    // Last, so that it ends first: its step threads use the members above.
    std::unique_ptr<swapprocessor::SwapProcessor> processor_;
};

} // namespace kalvren::test
