#pragma once

#include "orderservice/Order.h"

#include <QObject>

namespace kalvren::wallet {

class AcceptHandshake;
class TradingDesk;

// How the wallet deals with the takers of its own orders, whatever page the screens show: for as
// long as it lives the handshake answers their requests, and each accept of an own order is
// approved once the desk's check as maker passes again on the accept as the book shows it
// (TradingDesk::ApproveAccept). The screens only tell what happened.
//
// Lives on the thread of the desk and the handshake (the GUI thread); both must outlive it.
// Its end stops the answers. No call throws.
class MakerPolicy : public QObject {
    Q_OBJECT

public:
    MakerPolicy(TradingDesk& desk, AcceptHandshake& handshake, QObject* parent = nullptr);
    ~MakerPolicy() override;

    MakerPolicy(const MakerPolicy&) = delete;
    MakerPolicy& operator=(const MakerPolicy&) = delete;

private:
    void OnOrderAccepted(const orderservice::order::Order& order);

    TradingDesk& m_desk;
    AcceptHandshake& m_handshake;
};

} // namespace kalvren::wallet
