#include "send/SendCoinsDialog.h"

#include "ui_SendCoinsDialog.h"

#include "accounts/BitcoinAccount.h"
#include "accounts/EthereumAccount.h"
#include "accounts/aleth/CommonData.h"
#include "bitcoin/Codecs.h"
#include "common/Log.h"
#include "currency/ChainTable.h"
#include "electrum/ElectrumObserver.h"
#include "electrum/RequestTransactionVerboseMessage.h"
#include "informer/LockScreen.h"
#include "network/Error.h"

#include <QRegularExpression>

#include <chrono>
#include <exception>
#include <functional>
#include <stdexcept>

namespace kalvren::widgets {
namespace {

// The hash comes from a server: only one of the family's shape goes into a link.
bool IsTransactionHash(const QString& hash, bool bitcoin)
{
    static const QRegularExpression bitcoinHash(QStringLiteral("^[0-9a-fA-F]{64}$"));
    static const QRegularExpression etherHash(QStringLiteral("^0x[0-9a-fA-F]{64}$"));
    return (bitcoin ? bitcoinHash : etherHash).match(hash).hasMatch();
}

SendCoinsDialog::SendTransactionData SendFailed(std::string text)
{
    SendCoinsDialog::SendTransactionData data;
    data.error = true;
    data.errorText = std::move(text);
    return data;
}

// Whether the server shows the transaction `hash` names, in its mempool or in a block. Anything
// that keeps it from telling counts as no.
bool BitcoinChainHolds(const BitcoinAccount& account, const std::string& hash)
{
    electrum::ElectrumObserver* observer = account.GetElectrumObserver();
    if (!observer || !account.BitcoinObserverIsConnected())
        return false;
    try {
        const auto found
            = observer->SendRequest<electrum::transaction_verbose::TransactionVerbose, RequestTransactionVerboseMessage>(hash);
        return QString::fromStdString(found.txid).compare(QString::fromStdString(hash), Qt::CaseInsensitive) == 0;
    } catch (const core::Error&) {
        return false;
    } catch (const std::exception&) {
        return false;
    }
}

// Whether the transaction `hash` names is mined and did its work. Anything that keeps the
// account from telling counts as no.
bool EtherChainHolds(EthereumAccount& account, const std::string& hash)
{
    try {
        return account.CheckTransactionSucceeded(hash).get();
    } catch (const core::Error&) {
        return false;
    } catch (const std::exception&) {
        return false;
    }
}

// A broadcast that ended without an answer (3 "timeout") may still have reached the node, and a
// busy node takes a transaction in later than the answer was due: the chain is asked again for
// this long, a lookup every kLostAnswerLookupGap, before the failure is reported.
constexpr std::chrono::seconds kLostAnswerSearch { 20 };
constexpr std::chrono::milliseconds kLostAnswerLookupGap { 1000 };

} // namespace

bool SendCoinsDialog::ChainHoldsAfterFailedBroadcast(const core::Error& error, const std::function<bool()>& onChain)
{
    if (onChain())
        return true;
    // A node that refused has seen the transaction: the one lookup told.
    if (error.code != core::Error::kNoAnswer)
        return false;
    const auto end = std::chrono::steady_clock::now() + kLostAnswerSearch;
    while (std::chrono::steady_clock::now() < end) {
        if (m_stopSearching.tryAcquire(1, static_cast<int>(kLostAnswerLookupGap.count()))) {
            m_stopSearching.release(); // stays stopped for good
            return false;
        }
        if (onChain())
            return true;
    }
    return false;
}

void SendCoinsDialog::OnSummaryBackPushButtonClicked()
{
    m_transactionData.reset();
    m_ui->steps_stacked_widget->setCurrentWidget(m_ui->amount_page);
    SetStateLineState(AmountState);
    ClearSummary();
}

void SendCoinsDialog::OnSummarySendPushButtonClicked()
{
    if (!m_transactionData)
        return;
    m_lockScreen->setStatus(tr("Broadcasting transaction..."));
    LockUi(true);
    SendTxData(*m_transactionData);
}

void SendCoinsDialog::SendTxData(const TransactionData& data)
{
    StartTask(Task::Send, [this, data] {
        SendTransactionData result;
        try {
            result = Broadcast(data);
        } catch (const std::exception& e) {
            result = SendFailed(std::string("Failed in send transaction: ") + e.what());
        } catch (...) {
            result = SendFailed("Failed in send transaction: unknown error");
        }
        emit SendTxReceived(result);
    });
}

SendCoinsDialog::SendTransactionData SendCoinsDialog::Broadcast(const TransactionData& data)
{
    std::future<std::string> hash;
    // The transaction's own hash, and whether the chain holds the transaction already.
    std::string ownHash;
    std::function<bool()> onChain;
    if (GetFamily() == Family::Bitcoin) {
        auto* bitcoin = dynamic_cast<BitcoinAccount*>(m_account);
        if (!bitcoin)
            throw std::runtime_error("failed dynamic cast to BTC account");
        if (!data.transaction.canConvert<BitcoinAccount::TransactionData>())
            throw std::runtime_error("invalid transaction data");
        const bitcoin::Transaction transaction = data.transaction.value<BitcoinAccount::TransactionData>().transaction;
        ownHash = bitcoin::EncodeHash(transaction.Hash());
        onChain = [bitcoin, ownHash] { return BitcoinChainHolds(*bitcoin, ownHash); };
        hash = bitcoin->SendTransaction(transaction);
    } else {
        auto* ether = dynamic_cast<EthereumAccount*>(m_account);
        if (!ether)
            throw std::runtime_error(GetFamily() == Family::Ether ? "failed dynamic cast to ETH account"
                                                                   : "failed dynamic cast to ERC20 account");
        if (!data.transaction.canConvert<EthereumAccount::TransactionData>())
            throw std::runtime_error("invalid transaction data");
        const dev::eth::Transaction transaction = data.transaction.value<EthereumAccount::TransactionData>().transaction;
        const auto own = transaction.sha3();
        ownHash = dev::toHex(own.begin(), own.end(), "0x");
        onChain = [ether, ownHash] { return EtherChainHolds(*ether, ownHash); };
        hash = ether->SendTransaction(transaction);
    }
    const auto sent = [&](const std::string& txHash) {
        SendTransactionData result;
        result.txHash = txHash;
        result.destination = data.destination;
        result.amountText
            = DecimalToString(float100_t(data.amount) / float100_t(m_unit.scale), m_unit.decimals).toStdString();
        return result;
    };
    try {
        const std::string txHash = hash.get();
        if (txHash.empty())
            return SendFailed("Send transaction failed: empty transaction hash");
        return sent(txHash);
    } catch (const core::Error& e) {
        // The answer was lost, or the transaction was sent again after an earlier answer was lost
        // and nodes refuse such a repeat (as known, or as spending what it spent itself): if the
        // chain holds it, the money has moved, and the user must not be told otherwise.
        if (ChainHoldsAfterFailedBroadcast(e, onChain)) {
            KLOG(log::Swaps, log::warning) << "broadcast failed (" << e.message << "), but the chain holds " << ownHash;
            return sent(ownHash);
        }
        return SendFailed("Got error in send transaction: " + e.message);
    } catch (const std::exception& e) {
        return SendFailed(std::string("Got exception in send transaction: ") + e.what());
    }
}

void SendCoinsDialog::OnSendTxReceived(const SendTransactionData& data)
{
    m_tasks[static_cast<std::size_t>(Task::Send)] = QFuture<void>();
    if (data.error) {
        Notify(4, QString::fromStdString(data.errorText));
        KLOG(log::Swaps, log::error) << data.errorText;
    } else if (m_closing) {
        // Closed while the money moved: the user still learns that it did.
        Notify(2, tr("%1 %2 sent to %3, tx %4")
                      .arg(QString::fromStdString(data.amountText), m_unit.code,
                          QString::fromStdString(data.destination), QString::fromStdString(data.txHash)));
    }
    if (m_closing) {
        DestroyDialog();
        return;
    }
    if (data.error) {
        LockUi();
        return;
    }
    ShowDone(data);
    LockUi(false);
}

void SendCoinsDialog::ShowDone(const SendTransactionData& data)
{
    m_ui->steps_stacked_widget->setCurrentWidget(m_ui->done_page);
    SetStateLineState(DoneState);
    const bool bitcoin = GetFamily() == Family::Bitcoin;
    const QString hash = QString::fromStdString(data.txHash);
    const core::chains::ChainFacts* chain = core::chains::FindPayingChain(m_unit);
    const std::string pattern = chain ? chain->Forms(m_account->IsTestnet()).explorer_transaction_link : std::string();
    // No public explorer knows a local chain's transactions.
    const bool linked = IsTransactionHash(hash, bitcoin) && !m_account->IsLocalChain() && !pattern.empty();
    m_ui->done_tx_info_label->setText(
        QStringLiteral("<html><head/><body><p><span style=\" color:#fbcc00;\">%1</span> %2 sent to "
                       "<span style=\" color:#fbcc00;\">%3</span> - %4</p></body></html>")
            .arg(QString::fromStdString(data.amountText).toHtmlEscaped(), m_unit.code.toHtmlEscaped(),
                QString::fromStdString(data.destination).toHtmlEscaped(),
                linked ? tr("track at:") : tr("transaction id:")));
    if (!linked) {
        // The broadcast may still have happened: the hash is shown, as plain text, without a link.
        m_ui->done_tx_ref_label->setText(hash.toHtmlEscaped());
        return;
    }
    const QString link = QString::fromStdString(pattern).arg(hash);
    m_ui->done_tx_ref_label->setText(
        QStringLiteral("<html><head/><body><p><a href=\"%1\"><span style=\" text-decoration: underline; "
                       "color:#007af4;\">%1</span></a></p></body></html>")
            .arg(link));
}

void SendCoinsDialog::OnDoneGotItPushButtonClicked()
{
    close();
}

} // namespace kalvren::widgets
