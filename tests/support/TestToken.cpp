#include "support/TestToken.h"

#include "accounts/aleth/CommonData.h"
#include "accounts/aleth/Keys.h"
#include "accounts/aleth/SHA3.h"
#include "common/HexText.h"
#include "ethereum/TokenTables.h"
#include "support/BuildPaths.h"
#include "support/Ganache.h"
#include "support/GanacheSigner.h"
#include "support/TestFiles.h"

#include <stdexcept>
#include <utility>

namespace kalvren::test {
namespace {

constexpr unsigned kDeployGas = 1000000;
// The token's storage layout: balanceOf is the mapping in slot 0, totalSupply slot 2.
constexpr unsigned kBalancesSlot = 0;
const std::string kTotalSupplySlot = "0x" + std::string(63, '0') + "2";

std::string Word(const uint256_t& value) { return common::IntToHex(value, 32, true); }

// The address's 40 digits left-padded to one 32-byte word.
std::string AddressWord(const std::string& address)
{
    const dev::Address parsed = dev::toAddress(address);
    return std::string(24, '0') + dev::toHex(parsed.begin(), parsed.end());
}

std::string BalanceSlot(const std::string& holder)
{
    const dev::bytes key = dev::fromHex(AddressWord(holder) + Word(kBalancesSlot), dev::WhenError::Raise);
    const dev::FixedHash<32> slot = dev::sha3(dev::bytesConstRef(key.data(), key.size()));
    return dev::toHex(slot.begin(), slot.end(), "0x");
}

std::string CreationCode()
{
    const QByteArray text
        = ReadFile(SourcePath(QStringLiteral("tests/support/token/TestToken.bin.hex"))).trimmed();
    if (text.isEmpty())
        throw std::runtime_error("the test token's compiled code is missing");
    return "0x" + text.toStdString();
}

} // namespace

TestToken::TestToken(Ganache& node)
    : m_node(node)
    , m_address(ethereum::erc20::tables::kTestnetUsdtAddress)
{
    // The registry's address is where ganache's first account creates its first contract.
    GanacheSigner deployer(m_node, Ganache::AccountSecret(0));
    m_node.SetBalance(deployer.Address(), uint256_t("0x3635c9adc5dea00000"));
    const nlohmann::json receipt = deployer.Receipt(deployer.Create(CreationCode(), kDeployGas));
    if (receipt.value("status", "") != "0x1" || receipt.value("contractAddress", "") != m_address)
        throw std::runtime_error("the test token did not land at " + m_address + ": " + receipt.dump());
}

TestToken::TestToken(Ganache& node, std::string address)
    : m_node(node)
    , m_address(std::move(address))
{
}

TestToken TestToken::CopyAt(const std::string& address) const
{
    // The token keeps nothing outside its storage, so its runtime code alone makes a new token.
    const std::string lowered = "0x" + AddressWord(address).substr(24);
    m_node.SetCode(lowered, m_node.Rpc("eth_getCode", { m_address, "latest" }).get<std::string>());
    return TestToken(m_node, lowered);
}

void TestToken::SetBalance(const std::string& holder, const uint256_t& amount)
{
    const uint256_t supply = Call("0x18160ddd") - BalanceOf(holder) + amount;
    Store(BalanceSlot(holder), amount);
    Store(kTotalSupplySlot, supply);
}

uint256_t TestToken::BalanceOf(const std::string& holder) { return Call(BalanceOfCallData(holder)); }

std::string TestToken::BalanceOfCallData(const std::string& holder) { return "0x70a08231" + AddressWord(holder); }

std::string TestToken::TransferCallData(const std::string& to, const uint256_t& amount)
{
    return "0xa9059cbb" + AddressWord(to) + Word(amount);
}

std::string TestToken::ApproveCallData(const std::string& spender, const uint256_t& amount)
{
    return "0x095ea7b3" + AddressWord(spender) + Word(amount);
}

uint256_t TestToken::Call(const std::string& callData)
{
    const nlohmann::json call = { { "to", m_address }, { "data", callData } };
    return uint256_t(m_node.Rpc("eth_call", { call, "latest" }).get<std::string>());
}

void TestToken::Store(const std::string& slot, const uint256_t& value)
{
    m_node.SetStorageAt(m_address, slot, "0x" + Word(value));
}

} // namespace kalvren::test
