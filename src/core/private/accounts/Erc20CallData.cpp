#include "accounts/Erc20CallData.h"

#include "accounts/aleth/CommonData.h"
#include "common/HexText.h"
#include "ethereum/Erc20CallText.h"

#include <algorithm>
#include <cctype>

namespace kalvren::erc20calls {
namespace {

constexpr std::size_t kSelectorDigits = 8;
constexpr std::size_t kWordDigits = 64;
constexpr std::size_t kAddressPadDigits = kWordDigits - 2 * dev::Address::size;

std::string AddressWord(const dev::Address& address)
{
    return std::string(kAddressPadDigits, '0') + dev::toHex(address.begin(), address.end());
}

std::string AmountWord(const uint256_t& amount) { return common::IntToHex(amount, 32, true); }

} // namespace

dev::bytes Transfer(const dev::Address& to, const uint256_t& amount)
{
    return dev::fromHex(ethereum::erc20::kTransferSelector + AddressWord(to) + AmountWord(amount), dev::WhenError::Raise);
}

std::string BalanceOf(const dev::Address& owner) { return "0x70a08231" + AddressWord(owner); }

std::optional<TransferCall> ReadTransfer(const std::string& input)
{
    if (!ethereum::erc20::IsTransferCall(input))
        return std::nullopt;
    std::string digits = common::WithoutHexPrefix(input);
    std::transform(digits.begin(), digits.end(), digits.begin(), [](unsigned char c) { return std::tolower(c); });
    const dev::bytes to = dev::fromHex(digits.substr(kSelectorDigits + kAddressPadDigits, 2 * dev::Address::size),
        dev::WhenError::Raise);
    TransferCall call;
    call.to = dev::Address(to);
    call.amount = uint256_t("0x" + digits.substr(kSelectorDigits + kWordDigits));
    return call;
}

} // namespace kalvren::erc20calls
