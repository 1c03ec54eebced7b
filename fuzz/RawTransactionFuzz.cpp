// What a server answers as a transaction's raw bytes: read as the wallet reads them before it
// believes anything they say. A transaction that is read is exactly its bytes written back, and
// asking for it by its own txid gives it again unless its legacy form is 64 bytes.

#include "bitcoin/Transaction.h"
#include "support/FuzzInput.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using kalvren::bitcoin::Transaction;
    using kalvren::fuzz::Require;
    const std::vector<std::uint8_t> bytes(data, data + size);
    const auto transaction = Transaction::Parse(bytes);
    if (!transaction)
        return 0;
    Require(transaction->Serialize() == bytes, "a transaction read is not its bytes written back");
    Require(transaction->SerializedSize() == bytes.size(), "the size of a transaction read is not its bytes'");
    const bool innerNodeSized = transaction->SerializedSize(false) == 64;
    Require(kalvren::bitcoin::TransactionNamed(bytes, transaction->Hash()).has_value() != innerNodeSized,
        "a transaction asked for by its own txid is refused, or one of 64 bytes is taken");
    return 0;
}
