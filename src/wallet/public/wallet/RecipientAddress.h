#pragma once

#include <QRegularExpression>
#include <QString>
#include <QVector>

#include <string>

// The full check of an address typed as a send's recipient, before anything is built for it.
namespace kalvren::bitcoin {
struct Network;
}
namespace kalvren::wallet {
class WalletAccount;
}

namespace kalvren::wallet {

enum class RecipientCheck {
    Valid,
    Empty,
    // Not an address of the account's chain in any form: a typo, a cut or an extra character.
    Malformed,
    // An Ethereum address whose mixed letter case disagrees with its checksum.
    BadChecksum,
    // A Bitcoin address of another network (main, test).
    OtherNetwork,
    // An address of the other chain (an Ethereum address for Bitcoin, or the other way round).
    OtherKind,
    // The account's own address, in whatever letter case.
    OwnAddress,
};

// A Bitcoin recipient: an address that pays on `network` (its checksum, prefix and version
// checked by decoding it), other than `ownAddress`.
RecipientCheck CheckBitcoinRecipient(const std::string& text, const bitcoin::Network& network, const std::string& ownAddress);

// An Ether or token recipient: "0x" and 40 hex digits, whose letter case, when mixed, is its
// checksum, other than `ownAddress`.
RecipientCheck CheckEthereumRecipient(const std::string& text, const std::string& ownAddress);

// The check of the account's family, against the address forms of the account's own network
// (a regtest chain has forms of its own, which only its Bitcoin account knows). Any thread.
RecipientCheck CheckRecipient(const WalletAccount& account, const std::string& text);

// What a recipient field lets the user type for the account, so that only beginnings of an
// address of its family can be entered: a text any of them matches. The whole address is
// checked by CheckRecipient. Any thread.
QVector<QRegularExpression> RecipientTypingPatterns(const WalletAccount& account);

// What to tell the user about a refused address of `chain` ("Bitcoin", "Ethereum").
QString RecipientCheckText(RecipientCheck check, const QString& chain);

} // namespace kalvren::wallet
