#pragma once

#include "wallet/QuotesRequest.h"
#include "wallet/Wallet.h"

#include <functional>

class QApplication;

namespace kalvren::test::screenparty {

// What the party's run of the program differs in from a user's: the chains of the local
// testbed and a quotes source on loopback.
struct ApplicationSetup {
    WalletSurroundings surroundings;
    QuotesServices quotes;
    // Called on the GUI thread once the wallet is open and its main window shown.
    std::function<void(Wallet&)> walletOpened;
};

// The program's run as the application object makes it: the start-up wizard, then on its
// unlock the wallet and the main window, bound to the program's Informer; an accept of an own
// order is told to the user and approved after the wallet's check. Returns the event loop's
// result once the last window has closed or the application quit, with the window, the wallet
// and the quotes gone. GUI thread; `app` must exist.
int RunWalletApplication(QApplication& app, const ApplicationSetup& setup);

} // namespace kalvren::test::screenparty
