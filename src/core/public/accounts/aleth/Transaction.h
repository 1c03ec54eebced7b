#pragma once

#include "accounts/aleth/TransactionBase.h"

namespace dev::eth {

// The transaction the accounts build, sign, hold and broadcast.
class Transaction : public TransactionBase {
public:
    using TransactionBase::TransactionBase;
};

} // namespace dev::eth
