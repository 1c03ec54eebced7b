#include "send/SendCoinsDialog.h"

#include "ui_SendCoinsDialog.h"

#include "common/Log.h"
#include "informer/LockScreen.h"
#include "wallet/AccountSends.h"
#include "wallet/ChainPages.h"
#include "wallet/WalletInterface.h"


#include <chrono>
#include <exception>

namespace kalvren::widgets {

using core::api::NotificationType;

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
            result = wallet::send::Broadcast(*m_account, data, [this](std::chrono::milliseconds gap) {
                if (!m_stopSearching.tryAcquire(1, static_cast<int>(gap.count())))
                    return false;
                m_stopSearching.release(); // stays stopped for good
                return true;
            });
        } catch (const std::exception& e) {
            result = wallet::send::Failed<SendTransactionData>(std::string("Failed in send transaction: ") + e.what());
        } catch (...) {
            result = wallet::send::Failed<SendTransactionData>("Failed in send transaction: unknown error");
        }
        emit SendTxReceived(result);
    });
}

void SendCoinsDialog::OnSendTxReceived(const SendTransactionData& data)
{
    m_tasks[static_cast<std::size_t>(Task::Send)] = QFuture<void>();
    if (data.error) {
        Notify(NotificationType::Error, QString::fromStdString(data.errorText));
        KLOG(log::Swaps, log::error) << data.errorText;
    } else if (m_closing) {
        // Closed while the money moved: the user still learns that it did.
        Notify(NotificationType::Success, tr("%1 %2 sent to %3, tx %4")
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
    const QString hash = QString::fromStdString(data.txHash);
    // The hash comes from a server: only one of the chain's form goes into a link.
    const QString link = wallet::IsTransactionHash(*m_account, hash) ? wallet::ExplorerLink(*m_account, hash) : QString();
    const bool linked = !link.isEmpty();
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
