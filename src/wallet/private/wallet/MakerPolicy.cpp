#include "wallet/MakerPolicy.h"

#include "wallet/AcceptHandshake.h"
#include "wallet/TradingDesk.h"

namespace kalvren::wallet {

MakerPolicy::MakerPolicy(TradingDesk& desk, AcceptHandshake& handshake, QObject* parent)
    : QObject(parent), m_desk(desk), m_handshake(handshake)
{
    // Queued: the approval must not run inside the client's handling of the accept.
    connect(&m_desk, &TradingDesk::OrderAccepted, this, &MakerPolicy::OnOrderAccepted, Qt::QueuedConnection);
    m_handshake.AnswerTakers(true);
}

MakerPolicy::~MakerPolicy() { m_handshake.AnswerTakers(false); }

void MakerPolicy::OnOrderAccepted(const orderservice::order::Order& order) { m_desk.ApproveAccept(order.id); }

} // namespace kalvren::wallet
