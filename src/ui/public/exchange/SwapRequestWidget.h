#pragma once

#include "orderservice/Order.h"

#include <QWidget>

#include <deque>
#include <memory>
#include <string>
#include <utility>

class QTimer;

namespace Ui {
class SwapRequestWidget;
}

// The "SWAP REQUEST" popup: a dark overlay over its parent window that asks the user to accept
// or reject a taker's request to swap on an order: the two amounts with their currencies (a
// request carries no fee, so none is shown). Requests wait in arrival order; the popup
// shows the oldest and is visible while any waits. A request left unanswered for 15 seconds is
// declined: a swap never starts without the user's yes.
//
// Its parent installs it as an event filter on itself, so that the popup keeps the parent's
// size. GUI thread only; requests still waiting when it is destroyed get no decision.
class SwapRequestWidget : public QWidget {
    Q_OBJECT

public:
    static constexpr int kDecisionMs = 15000;

    // Hidden, without requests, at the size of `parent`, which is required.
    explicit SwapRequestWidget(QWidget* parent);
    ~SwapRequestWidget() override;

    // Queues the request; shows the popup when hidden and the request when it is the only one.
    void NewOrderAccept(const kalvren::orderservice::order::Order& order, const std::string& takerAddress);
    // Shows `order`'s amounts and names and gives the user kDecisionMs again.
    void UiUpdate(const kalvren::orderservice::order::Order& order) const;
    // Drops the request shown; shows the next one, or hides the popup when none waits.
    void ProcessNextOrderOrHide();

    // A resize of the watched window resizes the popup and counts as handled.
    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    // The user accepted the request shown.
    void AcceptedDecision(const kalvren::orderservice::order::Order& order, const std::string& taker_address) const;
    // The user rejected the request shown, or left it unanswered.
    void DeclinedDecision(const kalvren::orderservice::order::Order& order) const;

private:
    void OnAccept();
    void OnDecline();

    std::unique_ptr<Ui::SwapRequestWidget> m_ui;
    std::deque<std::pair<kalvren::orderservice::order::Order, std::string>> m_requests;
    QTimer* m_decisionTimer;
};
