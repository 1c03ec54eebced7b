#include "ethereum/HtlcTemplate.h"

#include "ethereum/RequestHtlcRedeemLogs.h"
#include "utils/Utils.h"

#include <algorithm>
#include <stdexcept>

namespace kalvren::ethereum {
namespace {

// The log topic of a refund, the word "refunded"; a redeem's is web3::kHtlcRedeemedTopic.
const char* const kRefundedTopic = "0x726566756e646564000000000000000000000000000000000000000000000000";

bool IsHexDigit(QChar character)
{
    const char16_t code = character.unicode();
    return (code >= u'0' && code <= u'9') || (code >= u'a' && code <= u'f') || (code >= u'A' && code <= u'F');
}

void CheckTerm(const HtlcTemplateTerm& term)
{
    bool valid = term.text.size() == term.hexDigits;
    for (const QChar character : term.text)
        valid = valid && IsHexDigit(character);
    if (!valid)
        throw std::runtime_error(std::string("Invalid HTLC construction data: ") + term.name);
}

// Whether `contract` left a log with the one topic `topic` in the receipt's transaction.
bool Logged(const web3::TransactionReceipt& receipt, const std::string& contract, const std::string& topic)
{
    return !contract.empty() && std::any_of(receipt.logs.begin(), receipt.logs.end(), [&](const web3::ReceiptLog& log) {
        return utils::SameTextIgnoringCase(log.address, contract) && log.topics.size() == 1 && log.topics[0] == topic;
    });
}

} // namespace

std::string FillHtlcTemplate(const QString& contractTemplate, const std::vector<HtlcTemplateTerm>& terms)
{
    for (const HtlcTemplateTerm& term : terms)
        CheckTerm(term);

    QString code;
    for (int i = 0; i < contractTemplate.size(); ++i) {
        const QChar character = contractTemplate[i];
        if (character == QLatin1Char(' '))
            continue;
        if (character == QLatin1Char('%') && i + 1 < contractTemplate.size() && contractTemplate[i + 1].isDigit()) {
            const auto index = static_cast<std::size_t>(contractTemplate[++i].digitValue());
            if (index == 0 || index > terms.size())
                throw std::logic_error("contract template placeholder without a term");
            code += terms[index - 1].text;
            continue;
        }
        code += character;
    }
    return code.toStdString();
}

bool LoggedHtlcPayout(const web3::TransactionReceipt& receipt, const std::string& contract)
{
    return LoggedHtlcRedeem(receipt, contract) || Logged(receipt, contract, kRefundedTopic);
}

bool LoggedHtlcRedeem(const web3::TransactionReceipt& receipt, const std::string& contract)
{
    return Logged(receipt, contract, web3::kHtlcRedeemedTopic);
}

} // namespace kalvren::ethereum
