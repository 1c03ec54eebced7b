#include "support/GanacheSigner.h"

#include "accounts/aleth/CommonData.h"
#include "accounts/aleth/Transaction.h"
#include "support/EventLoop.h"
#include "support/Ganache.h"

#include <chrono>
#include <stdexcept>

namespace kalvren::test {
namespace {

// A net: the receipt comes within a second even on a busy machine.
constexpr std::chrono::seconds kReceiptWait { 60 };

} // namespace

GanacheSigner::GanacheSigner(Ganache& node, const std::string& secretHex)
    : m_node(node)
    , m_secret(dev::fromHex(secretHex, dev::WhenError::Raise))
{
}

std::string GanacheSigner::Address() const
{
    const dev::Address address = dev::toAddress(dev::toPublic(m_secret));
    return dev::toHex(address.begin(), address.end(), "0x");
}

std::string GanacheSigner::Call(
    const std::string& to, const std::string& callData, const dev::u256& gas, const dev::u256& value)
{
    return Send(false, to, callData, gas, value);
}

std::string GanacheSigner::Create(const std::string& code, const dev::u256& gas, const dev::u256& value)
{
    return Send(true, std::string(), code, gas, value);
}

nlohmann::json GanacheSigner::Receipt(const std::string& hash)
{
    // The node mines a transaction as it arrives, but anvil answers with the hash before its block
    // is made: on a busy machine the receipt follows a moment later.
    nlohmann::json receipt;
    if (!SpinUntil([&] { return (receipt = m_node.GetTransactionReceipt(hash)).is_object(); }, kReceiptWait))
        throw std::runtime_error("no receipt for " + hash);
    return receipt;
}

std::string GanacheSigner::Send(
    bool creation, const std::string& to, const std::string& data, const dev::u256& gas, const dev::u256& value)
{
    dev::eth::TransactionSkeleton skeleton;
    skeleton.creation = creation;
    if (!creation)
        skeleton.to = dev::toAddress(to);
    skeleton.value = value;
    skeleton.data = dev::fromHex(data, dev::WhenError::Raise);
    skeleton.nonce = dev::u256(m_node.Rpc("eth_getTransactionCount", { Address(), "latest" }).get<std::string>());
    skeleton.gas = gas;
    skeleton.gasPrice = Ganache::kGasPrice;
    const dev::eth::Transaction transaction(skeleton, m_secret);
    const dev::bytes raw = transaction.encode(dev::eth::SignatureAppended);
    return m_node.SendRawTransaction(dev::toHex(raw.begin(), raw.end(), "0x"));
}

} // namespace kalvren::test
