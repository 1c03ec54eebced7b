#pragma once

#include "support/SwapTestbed.h"

#include <QString>

#include <chrono>
#include <string>

// Wallets driven through their screens: each runs as a kalvren-test-screenparty process
// (support/screenparty), which speaks the client core's lines and takes these commands too.
namespace kalvren::test::screenparty {

// The screen party as a wallet's program, writing its screenshots into `screenshots` when given.
// The pictures of an earlier run in that folder go now, so that a run's pictures are numbered
// from the first (a restart of the party within the run numbers on).
WalletProgram Program(const QString& screenshots = QString());

// The maker places an order on its trade page: `spendAmount` of `spend` for `getAmount` of
// `get` (asset names). The order's id once the page lists it; empty when it did not in time.
std::string Place(ClientCoreProcess& maker, const std::string& spend, const std::string& spendAmount,
    const std::string& get, const std::string& getAmount);
// The taker picks the pair on its markets page (`have` paid, `get` received) and presses the
// order's SWAP button; whether the button was pressed in time.
bool Take(ClientCoreProcess& taker, const std::string& orderId, const std::string& have, const std::string& get);

// The whole handshake through the screens: the maker places its order to pay `betaAmount` of
// `beta` for `alphaAmount` of `alpha`, the taker takes it, the maker's program approves. The
// order's id once the taker's swap list shows the swap; empty when a step did not come in time.
std::string StartSwap(ClientCoreProcess& maker, ClientCoreProcess& taker, const std::string& alpha,
    const std::string& alphaAmount, const std::string& beta, const std::string& betaAmount);

// What the party's side bar shows now, in base units, as the program keeps it.
Holdings Displayed(ClientCoreProcess& party);
// What the party's side bar shows, in base units; refreshes its cards first.
Holdings Shown(ClientCoreProcess& party);
// Mines until the party's side bar shows what the chains hold for it; whether it did in time.
bool AwaitShownAsOnChain(SwapTestbed& testbed, const SwapWallet& party,
    std::chrono::milliseconds timeout = std::chrono::seconds(90));
// The same with no press of the cards' refresh buttons: what the program itself brought the
// side bar to.
bool AwaitDisplayedAsOnChain(SwapTestbed& testbed, const SwapWallet& party,
    std::chrono::milliseconds timeout = std::chrono::seconds(90));
// Has the party picture its window as `name`; whether the picture was written in time.
bool Screenshot(ClientCoreProcess& party, const std::string& name);

// Closes the party's window, answering its warning yes, and waits for the program to end;
// whether it ended in time.
bool CloseWindow(ClientCoreProcess& party);

// The party's swap list has shown the swap in that state (as Swap::GetStateString names it).
bool Shown(const ClientCoreProcess& party, const std::string& orderId, const std::string& state);

} // namespace kalvren::test::screenparty
