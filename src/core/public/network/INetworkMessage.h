#pragma once

#include <QUuid>

#include <nlohmann/json_fwd.hpp>

#include <atomic>

namespace kalvren::core {

// One pending request as its transport knows it: an identity to match the answer by, and
// the answered flag that lets exactly one of answer, error, time-out or destruction settle it.
class INetworkMessage {
public:
    INetworkMessage() : m_id(QUuid::createUuid()) {}
    virtual ~INetworkMessage() = default;

    INetworkMessage(const INetworkMessage&) = delete;
    INetworkMessage& operator=(const INetworkMessage&) = delete;

    // Takes one whole answer on the transport's thread; settles the request at most once.
    virtual void ProcessResponse(const nlohmann::json& answer) = 0;

    const QUuid& GetId() const { return m_id; }
    bool IsAnswered() const { return m_answered.load(); }

protected:
    // True only for the one caller that changes the flag from unanswered to answered.
    bool TryMarkAnswered() { return !m_answered.exchange(true); }

private:
    const QUuid m_id;
    std::atomic<bool> m_answered { false };
};

} // namespace kalvren::core
