#include "wallet/RecipientAddress.h"

#include "wallet/AccountKinds.h"
#include "wallet/CoreAccounts.h"
#include "wallet/WalletAccount.h"

#include "accounts/aleth/Keys.h"
#include "bitcoin/Destination.h"
#include "bitcoin/Network.h"
#include "currency/ChainTable.h"

#include <QCoreApplication>

#include <algorithm>
#include <cctype>

namespace kalvren::wallet {
namespace {

bool IsEthereumForm(const std::string& text)
{
    return text.size() == 42 && text.compare(0, 2, "0x") == 0
        && std::all_of(text.begin() + 2, text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// An address of any Bitcoin-like chain of the table, on either network.
bool IsBitcoinAddressOfAnyNetwork(const std::string& text)
{
    for (const auto& chain : core::chains::Table()) {
        if (chain.family != core::chains::ChainFamily::Bitcoin)
            continue;
        for (const auto* forms : { &chain.mainnet, &chain.testnet }) {
            if (bitcoin::DecodeDestination(text, forms->address_forms))
                return true;
        }
    }
    return false;
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return text;
}

QString Translate(const char* text)
{
    return QCoreApplication::translate("SendCoinsDialog", text);
}

} // namespace

RecipientCheck CheckBitcoinRecipient(const std::string& text, const bitcoin::Network& network, const std::string& ownAddress)
{
    if (text.empty())
        return RecipientCheck::Empty;
    const auto script = bitcoin::DecodeDestination(text, network);
    if (!script) {
        if (IsEthereumForm(text))
            return RecipientCheck::OtherKind;
        return IsBitcoinAddressOfAnyNetwork(text) ? RecipientCheck::OtherNetwork : RecipientCheck::Malformed;
    }
    // Compared as what they pay: an upper-case Bech32 text is the same address.
    if (script == bitcoin::DecodeDestination(ownAddress, network))
        return RecipientCheck::OwnAddress;
    return RecipientCheck::Valid;
}

RecipientCheck CheckEthereumRecipient(const std::string& text, const std::string& ownAddress)
{
    if (text.empty())
        return RecipientCheck::Empty;
    if (!IsEthereumForm(text))
        return IsBitcoinAddressOfAnyNetwork(text) ? RecipientCheck::OtherKind : RecipientCheck::Malformed;
    if (!dev::hasValidChecksumCase(text))
        return RecipientCheck::BadChecksum;
    if (Lower(text) == Lower(ownAddress))
        return RecipientCheck::OwnAddress;
    return RecipientCheck::Valid;
}

RecipientCheck CheckRecipient(const WalletAccount& handle, const std::string& text)
{
    const auto ether = [&](const EthereumAccount& account) { return CheckEthereumRecipient(text, account.GetAddress()); };
    return kinds::VisitAccount(
        CoreAccounts::Of(handle),
        [&](const BitcoinAccount& account) {
            return CheckBitcoinRecipient(text, account.GetNetwork(), account.GetAddress());
        },
        ether, ether);
}

QVector<QRegularExpression> RecipientTypingPatterns(const WalletAccount& account)
{
    const auto ether = [] { return QVector<QRegularExpression> { QRegularExpression("^(0|0x)[a-fA-F0-9]{0,40}$") }; };
    return kinds::VisitKind(
        account.GetKind(),
        [] {
            return QVector<QRegularExpression> { QRegularExpression("^([123]|n|m)[a-zA-HJ-NP-Z0-9]{0,39}$"),
                QRegularExpression("^[a-zA-HJ-NP-Z0-9]{0,42}$"), QRegularExpression("^[a-zA-HJ-NP-Z0-9]{0,62}$") };
        },
        ether, ether);
}

QString RecipientCheckText(RecipientCheck check, const QString& chain)
{
    switch (check) {
    case RecipientCheck::Valid:
        return {};
    case RecipientCheck::Empty:
        return Translate("Enter the recipient's address");
    case RecipientCheck::Malformed:
        return Translate("The recipient address is not a valid %1 address: check it for typos").arg(chain);
    case RecipientCheck::BadChecksum:
        return Translate("The letter case of the recipient address does not match its checksum: check it for typos");
    case RecipientCheck::OtherNetwork:
        return Translate("The recipient address belongs to another %1 network").arg(chain);
    case RecipientCheck::OtherKind:
        return Translate("The recipient address is not a %1 address").arg(chain);
    case RecipientCheck::OwnAddress:
        return Translate("The recipient address is this account's own address");
    }
    return {};
}

} // namespace kalvren::wallet
