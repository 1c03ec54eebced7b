#pragma once

#include "wallet/WalletAccount.h"

namespace kalvren::wallet {

// The core's account behind a handle, for the wallet's own modules: the screens hold the
// handles only, and this header is the wallet's.
class CoreAccounts {
public:
    static core::api::Account& Of(const WalletAccount& handle) { return handle.m_account; }
};

} // namespace kalvren::wallet
