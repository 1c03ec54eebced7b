#pragma once

#include "api/IService.h"
#include "common/Decimal.h"
#include "common/Numbers.h"
#include "currency/CurrencyUnit.h"
#include "currency/FeeInfo.h"
#include "wallet/AccountSends.h"
#include "wallet/MarketInfo.h"

#include <QColor>
#include <QDialog>
#include <QFuture>
#include <QMetaType>
#include <QSemaphore>
#include <QString>
#include <QVariant>
#include <QVector>
#include <QWidget>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class Informer;
class LockScreen;
class QCloseEvent;
class QResizeEvent;
class QPushButton;
class QTimer;
class QuotesManager;

namespace Ui {
class SendCoinsDialog;
}

namespace kalvren::wallet {
class Background;
class WalletAccount;
} // namespace kalvren::wallet

namespace kalvren::widgets {

class InputLineEdit;

// The modal dialog that sends coins of one account to an address, in three pages under a
// progress header: Amount, Summary and Done. Everything slow runs as a task on the wallet's
// background (at most one of each kind at a time), through the wallet's sends (wallet/AccountSends.h); a task reports through one of the
// dialog's signals, delivered queued to the GUI thread. The opener runs it with exec().
//
// Closing (the close button, Escape, a close request) hides the dialog at once and stops its
// timers; it deletes itself (deleteLater) once no task runs any more, so a closed dialog must
// not be touched by its opener after exec() returns. The destructor waits for running tasks.
class SendCoinsDialog : public QDialog {
    Q_OBJECT

public:
    // The records that the tasks hand to the GUI thread; plain values.

    // The account's cached data, one record per family.
    using BtcData = wallet::send::BtcData;
    using EthData = wallet::send::EthData;
    using Erc20Data = wallet::send::Erc20Data;

    // What the currency-data task reports: `data` holds the account family's record.
    struct CurrencyData {
        bool error = false;
        QString errorText;
        QVariant data;
    };

    // A built, signed, not yet broadcast transaction, or why none was built; the outcome of a
    // broadcast.
    using TransactionData = wallet::send::TransactionData;
    using SendTransactionData = wallet::send::SendTransactionData;

    // The colouring of the progress header: the amount step, the summary step, done.
    enum StateLineState : int { AmountState = 0, SummaryState = 1, DoneState = 2 };

    // One step of the progress header; `lineColor` colours the line from the previous step.
    struct StateData {
        QString text;
        QColor textColor;
        QColor circleColor;
        QColor lineColor;
    };

    // The progress header: one 20 × 20 circle per step on a line, each with its caption below.
    class StateLine : public QWidget {
    public:
        explicit StateLine(QWidget* parent = nullptr);
        ~StateLine() override;

        // Takes the steps and repaints at once (not deferred), also while disabled.
        void SetStates(const QVector<StateData>& states);
        const QVector<StateData>& GetStates() const { return m_states; }

        QSize sizeHint() const override;
        QSize minimumSizeHint() const override;
        static QFont GetTextFont();
        static int GetCircleRadius() { return 10; }

    protected:
        void paintEvent(QPaintEvent* event) override;

    private:
        QVector<StateData> m_states;
    };

    // `account`, `quotes`, `informer` and `background` are not owned and must outlive the
    // dialog. Starts locked with "Loading data..." until the account's first data arrives.
    SendCoinsDialog(wallet::WalletAccount* account, QuotesManager* quotes, Informer* informer,
        wallet::Background& background, QWidget* parent);
    ~SendCoinsDialog() override;

    // Names the account's server for the user ("Bitcoin server 127.0.0.1:50001") in what the
    // dialog says while the server cannot be reached; until then the currency names it.
    void SetServerName(const QString& server) { m_server = server; }

    // Registers the quotes, the currency unit and the six records as metatypes under their
    // full names; the constructor does it too.
    static void RegisterMetatypes();

    // `value` with `digits` places after the point, trailing zeros and a bare point cut.
    static QString DecimalToString(const float100_t& value, int digits);

signals:
    void CurrencyDataReceived(const kalvren::widgets::SendCoinsDialog::CurrencyData& data);
    void TxFeeReceived(const kalvren::widgets::SendCoinsDialog::TransactionData& data);
    void TxFeeSummaryReceived(const kalvren::widgets::SendCoinsDialog::TransactionData& data);
    void SendTxReceived(const kalvren::widgets::SendCoinsDialog::SendTransactionData& data);

public slots:
    void accept() override;
    void reject() override;

protected:
    enum class Task : int { CurrencyData = 0, Fee = 1, Summary = 2, Send = 3 };

    // Runs `work` on the background as the task of `kind`; false, starting nothing, while a
    // task of that kind runs or once the dialog is closing.
    bool StartTask(Task kind, std::function<void()> work);
    bool IsTaskRunning(Task kind) const;

    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private slots:
    void OnCurrencyDataTimerTimeout();
    void OnCurrencyMarketInfoTimerTimeout();
    void OnInputAmountTimerTimeout();
    void OnCurrencyDataReceived(const kalvren::widgets::SendCoinsDialog::CurrencyData& data);
    void OnCurrencyMarketInfoReceived(const MarketInfo& info, const kalvren::core::api::CurrencyUnit& unit);
    void OnClosePushButtonClicked();
    void OnAmount25PushButtonClicked();
    void OnAmount50PushButtonClicked();
    void OnAmount75PushButtonClicked();
    void OnAmount100PushButtonClicked();
    void OnAmountCoinLineEditTextChanged();
    void OnAmountCoinLineEditTextEdited();
    void OnAmountEquivalentLineEditTextChanged();
    void OnAmountEquivalentLineEditTextEdited();
    void OnAmountEditingFinished();
    void OnAmountContinuePushButtonClicked();
    void OnTxFeeReceived(const kalvren::widgets::SendCoinsDialog::TransactionData& data);
    void OnTxFeeSummaryReceived(const kalvren::widgets::SendCoinsDialog::TransactionData& data);
    void OnSummaryBackPushButtonClicked();
    void OnSummarySendPushButtonClicked();
    void OnSendTxReceived(const kalvren::widgets::SendCoinsDialog::SendTransactionData& data);
    void OnDoneGotItPushButtonClicked();

private:
    enum class LastEdited { None, Coin, Equivalent };

    // The currency fees are paid in: the parent chain's for a token, else the account's own.
    const core::api::CurrencyUnit& FeeUnit() const;

    void SetupConnections();
    void SetupUi();
    void SetStateLineState(StateLineState state);
    // Locks or unlocks the pages behind the dialog's own overlay; the close button stays usable.
    void LockUi(bool lock);
    // Locked while there is no account data yet, a summary is being prepared or money moves.
    void LockUi();
    void CloseDialog();
    // Deletes the closed dialog later once no task runs.
    void DestroyDialog();

    // Account data: the currency-data task reads what the account last cached about itself
    // (the family's record, in a variant) and asks the account to refresh it for the next cycle.
    void RequestCurrencyData();

    // Fees and the summary: the account builds (and signs) a transaction in a task. The
    // account data is copied on the GUI thread when the request starts, never read by the task.
    void RequestTxFee();
    void RequestTxFeeSummary(const QString& address, const QString& amount);
    // Shows a fee estimate, or a placeholder for a failed one.
    void ShowFee(const std::optional<uint256_t>& fee);
    void SetFeeToolTip(const QString& text);
    // "<server> cannot be reached".
    QString UnreachableText() const;
    void ShowSummary(const TransactionData& data);
    void ClearSummary();

    // Sending: broadcasts the summary's signed transaction in a task; a search of the chain
    // for it after a failed broadcast ends once the dialog is destroyed or the application quits.
    void SendTxData(const TransactionData& data);
    void ShowDone(const SendTransactionData& data);

    // The amount page.
    // The spendable balance in whole coins; nothing while the account has not told it.
    std::optional<float100_t> GetBalance() const;
    void SetAmountCoinInPercents(double share);
    void AmountPushButtonClicked(QPushButton* button, double share);
    void UncheckAmountButtons();
    void UpdateLastLineEdit();
    void RequestCurrencyMarketInfo(bool fromCache);
    // The quotes that convert the page's amounts: the account's own currency's when its fee is
    // paid in another (a token), else the fee currency's, which is then the same.
    const std::optional<MarketInfo>& AmountMarketInfo() const;
    // Whether the recipient may be paid; on refusal marks the field and tells the user why.
    bool CheckRecipientAddress(const QString& address);
    // `coins` of the account's currency with all its decimals, and its code: "0.5 BTC".
    QString CoinsText(const float100_t& coins) const;
    // Shows the coin amount's consequences: its dollars, the notice under it, a fee estimate
    // soon. With `limitToBalance` an amount above the balance is lowered to it first; while the
    // user types it is not, so the next keys add to what they typed, not to the balance.
    void ShowAmount(bool limitToBalance);
    // Puts `dollars` in the dollar field; without a price for the amount, empties it and shows
    // the amount's value as unknown.
    void ShowEquivalent(const QString& dollars);
    // Whether the user is in one of the amount fields; leaving it finishes the amount.
    bool AmountBeingTyped() const;
    // Says under the amount whether, and by how much, the amount asked was lowered to the balance.
    void ShowLowered();
    // Says on the summary whether the built transaction sends less than the amount asked.
    void ShowSummaryLowered(const TransactionData& data);
    // The summary's total of a send whose fee is paid in another currency: `coins` of the
    // account's currency plus `fee` of the fee currency, in whole units.
    void ShowTotalOfTwoCurrencies(const float100_t& coins, const float100_t& fee);
    void Notify(core::api::NotificationType type, const QString& text) const;

    wallet::WalletAccount* const m_account;
    const core::api::CurrencyUnit m_unit;
    QString m_server;
    QuotesManager* const m_quotes;
    Informer* const m_informer;
    wallet::Background& m_background;
    QTimer* m_currencyDataTimer;
    QTimer* m_marketInfoTimer;
    QTimer* m_amountInputTimer;
    std::unique_ptr<Ui::SendCoinsDialog> m_ui;
    LockScreen* m_lockScreen;
    std::atomic<bool> m_closing { false };
    // Released when the dialog is destroyed or the application quits: a task searching the
    // chain for its transaction stops at once.
    QSemaphore m_stopSearching;
    std::array<QFuture<void>, 4> m_tasks;
    std::optional<CurrencyData> m_currencyData;
    std::optional<MarketInfo> m_feeCurrencyMarketInfo;
    std::optional<MarketInfo> m_tokenMarketInfo;
    // The summary's built and signed transaction, sent as it is (also when sent again).
    std::optional<TransactionData> m_transactionData;
    LastEdited m_lastEdited = LastEdited::None;
    // An amount above the balance is lowered to the balance in the field: what the user asked
    // for, kept while the field holds the amount it was lowered to.
    struct Lowered {
        float100_t asked;
        float100_t to;
    };
    std::optional<Lowered> m_lowered;
};

} // namespace kalvren::widgets

Q_DECLARE_METATYPE(kalvren::widgets::SendCoinsDialog::CurrencyData)
