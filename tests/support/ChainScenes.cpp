/*
 * Sends transactions and contract creations through the node's JSON-RPC and encodes call-data
 * words for them. Deploy is a Send without a recipient, and Send polls Receipt until the
 * transaction is mined, so callers can read its effects at once.
 */
#include "support/ChainScenes.h"

#include "support/Ganache.h"

#include <chrono>
#include <stdexcept>
#include <thread>

namespace kalvren::test {
namespace {

std::string Hex(const uint256_t& number)
{
    std::string digits = number.str(0, std::ios_base::hex);
    for (char& c : digits)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return digits;
}

} // namespace

std::string ChainScenes::Send(
    const std::string& from, const std::string& to, const uint256_t& value, const std::string& data)
{
    // A legacy transaction at the pinned price: anvil would price one of its own kind otherwise.
    nlohmann::json transaction = { { "from", from }, { "value", "0x" + Hex(value) }, { "data", data },
        { "gas", "0x493e0" }, { "gasPrice", "0x" + Hex(Ganache::kGasPrice) } };
    // Leaving out the member, rather than sending it empty, is what makes this a contract
    // creation.
    if (!to.empty())
        transaction["to"] = to;
    const std::string hash
        = m_node.Rpc("eth_sendTransaction", nlohmann::json::array({ transaction })).get<std::string>();
    // ganache mines it before it answers, anvil right after.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Mined says nothing of success: a reverted transaction has a receipt too, which is why Deploy
    // checks the status.
    while (Receipt(hash).is_null()) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("transaction not mined: " + hash);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return hash;
}

std::string ChainScenes::Deploy(const std::string& from, const std::string& code, const uint256_t& value)
{
    const auto receipt = Receipt(Send(from, "", value, code));
    if (receipt["status"] != "0x1")
        throw std::runtime_error("contract creation failed");
    return receipt["contractAddress"].get<std::string>();
}

nlohmann::json ChainScenes::Receipt(const std::string& hash) { return m_node.GetTransactionReceipt(hash); }

std::string ChainScenes::Word(const std::string& address)
{
    const std::string digits = address.rfind("0x", 0) == 0 ? address.substr(2) : address;
    // A 40-digit address gets 24 zeros in front; more than 64 digits would not fit a word.
    return std::string(64 - digits.size(), '0') + digits;
}

std::string ChainScenes::Word(const uint256_t& number)
{
    const std::string digits = Hex(number);
    // For 255 the digits are "ff", so 62 zeros go in front.
    return std::string(64 - digits.size(), '0') + digits;
}

} // namespace kalvren::test
