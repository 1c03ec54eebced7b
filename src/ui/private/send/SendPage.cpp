#include "send/SendCoinsDialog.h"

#include "ui_SendCoinsDialog.h"

#include "accounts/BitcoinAccount.h"
#include "accounts/EthereumAccount.h"
#include "common/Log.h"
#include "informer/LockScreen.h"
#include "network/Error.h"

#include <QRegularExpression>

#include <exception>
#include <stdexcept>

namespace kalvren::widgets {
namespace {

const char* const kBitcoinTestLink = "https://blockchair.com/bitcoin/testnet/transaction/%1";
const char* const kBitcoinMainLink = "https://blockchair.com/bitcoin/transaction/%1";
const char* const kEtherTestLink = "https://sepolia.etherscan.io/tx/%1";
const char* const kEtherMainLink = "https://blockchair.com/ethereum/transaction/%1";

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

} // namespace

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

SendCoinsDialog::SendTransactionData SendCoinsDialog::Broadcast(const TransactionData& data) const
{
    std::future<std::string> hash;
    if (GetFamily() == Family::Bitcoin) {
        auto* bitcoin = dynamic_cast<BitcoinAccount*>(m_account);
        if (!bitcoin)
            throw std::runtime_error("failed dynamic cast to BTC account");
        if (!data.transaction.canConvert<BitcoinAccount::TransactionData>())
            throw std::runtime_error("invalid transaction data");
        hash = bitcoin->SendTransaction(data.transaction.value<BitcoinAccount::TransactionData>().transaction);
    } else {
        auto* ether = dynamic_cast<EthereumAccount*>(m_account);
        if (!ether)
            throw std::runtime_error(GetFamily() == Family::Ether ? "failed dynamic cast to ETH account"
                                                                   : "failed dynamic cast to ERC20 account");
        if (!data.transaction.canConvert<EthereumAccount::TransactionData>())
            throw std::runtime_error("invalid transaction data");
        hash = ether->SendTransaction(data.transaction.value<EthereumAccount::TransactionData>().transaction);
    }
    try {
        SendTransactionData result;
        result.txHash = hash.get();
        if (result.txHash.empty())
            return SendFailed("Send transaction failed: empty transaction hash");
        result.destination = data.destination;
        result.amountText
            = DecimalToString(float100_t(data.amount) / float100_t(m_unit.scale), m_unit.decimals).toStdString();
        return result;
    } catch (const core::Error& e) {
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
    m_ui->done_tx_info_label->setText(
        QStringLiteral("<html><head/><body><p><span style=\" color:#fbcc00;\">%1</span> %2 sent to "
                       "<span style=\" color:#fbcc00;\">%3</span> - track at:</p></body></html>")
            .arg(QString::fromStdString(data.amountText).toHtmlEscaped(), m_unit.code.toHtmlEscaped(),
                QString::fromStdString(data.destination).toHtmlEscaped()));
    const bool bitcoin = GetFamily() == Family::Bitcoin;
    const QString hash = QString::fromStdString(data.txHash);
    if (!IsTransactionHash(hash, bitcoin)) {
        // The broadcast may still have happened: the hash is shown, as plain text, without a link.
        m_ui->done_tx_ref_label->setText(hash.toHtmlEscaped());
        return;
    }
    const bool testnet = m_account->IsTestnet();
    const QString link
        = QString(bitcoin ? (testnet ? kBitcoinTestLink : kBitcoinMainLink) : (testnet ? kEtherTestLink : kEtherMainLink))
              .arg(hash);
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
