#include "mainwindow/MainWindow.h"

#include "ui_MainWindow.h"

#include "common/Log.h"
#include "exchange/ExchangePageWidget.h"
#include "exchange/QuickSwapPageWidget.h"
#include "exchange/SwapRequestWidget.h"
#include "historypage/HistoryPageWidget.h"
#include "informer/Informer.h"
#include "informer/MessageBoxDialog.h"
#include "models/NotificationsTableModel.h"
#include "settings/SettingsPageWidget.h"
#include "style/SvgIcons.h"
#include "wallet/TradingDeskInterface.h"
#include "wallet/WalletInterface.h"
#include "walletscreens/SideBar.h"
#include "widgetutils/ContentMinimum.h"

#include <QCloseEvent>
#include <QStackedWidget>
#include <QTimer>

MainWindow::MainWindow(kalvren::wallet::WalletInterface* wallet, QuotesManager* quotes, Informer* informer, QWidget* parent)
    : QMainWindow(parent), m_ui(std::make_unique<Ui::MainWindow>()), m_wallet(wallet), m_quotes(quotes),
      m_informer(informer), m_swapRequest(new SwapRequestWidget(this))
{
    m_ui->setupUi(this);
    using kalvren::style::SvgIcon;
    m_ui->btnExchange->setIcon(
        SvgIcon(QStringLiteral(":/res/svg/ui/exchange-normal.svg"), QStringLiteral(":/res/svg/ui/exchange-checked.svg")));
    m_ui->btnHistory->setIcon(
        SvgIcon(QStringLiteral(":/res/svg/ui/history-normal.svg"), QStringLiteral(":/res/svg/ui/history-checked.svg")));
    m_ui->btnSettings->setIcon(
        SvgIcon(QStringLiteral(":/res/svg/ui/settings-normal.svg"), QStringLiteral(":/res/svg/ui/settings-checked.svg")));
    m_swapRequest->hide();
    installEventFilter(m_swapRequest);
    // Toasts keep above the page buttons along the bottom edge.
    setProperty("toast-bottom-margin", m_ui->btnExchange->maximumHeight());
}

MainWindow::~MainWindow() = default;

void MainWindow::SetupInternalWidgets()
{
    // Each made in the widget its layout places it in: moving it there would restyle all of it.
    m_stack = new QStackedWidget(m_ui->contentWidget);
    m_stack->setObjectName("pageStack");
    m_ui->layout->addWidget(m_stack);
    // The log keeps what is posted from the start on, before its page is first shown.
    m_notifications = new kalvren::models::NotificationsTableModel(m_informer, this);
    // The other pages are made when first shown: all of them made here held the unlock's turn
    // for a tenth of a second.
    m_exchangePage = new ExchangePageWidget(m_wallet, m_quotes, m_informer, m_stack);
    m_stack->addWidget(m_exchangePage);

    m_sideBar = new SideBar(m_wallet, m_quotes, m_informer, m_ui->centralWidget);
    m_ui->sideBarLayout->addWidget(m_sideBar);

    // The side bar and the pages together may need more than the form's minimum.
    kalvren::utils::KeepMinimumForContent(*this, *m_ui->centralWidget);
    resize(size().expandedTo(minimumSize()));

    m_ui->btnQuickSwap->hide();
    m_ui->btnOtc->hide();
    m_ui->btnExchange->click();
    emit WidgetsSetupComplete();
}

void MainWindow::setActivePage(ActivePageType type)
{
    m_activePage = type;
    switch (type) {
    case Exchange:
        m_stack->setCurrentWidget(m_exchangePage);
        break;
    case QuickSwap:
        if (m_quickSwapPage == nullptr)
            m_quickSwapPage = new QuickSwapPageWidget(m_wallet, m_stack);
        ShowPage(m_quickSwapPage);
        break;
    case History:
        if (m_historyPage == nullptr)
            m_historyPage = new HistoryPageWidget(m_wallet, m_informer, m_notifications, m_stack);
        ShowPage(m_historyPage);
        break;
    case Settings:
        if (m_settingsPage == nullptr)
            m_settingsPage = new SettingsPageWidget(m_wallet, m_informer, m_stack);
        m_settingsPage->updateKeys();
        ShowPage(m_settingsPage);
        break;
    default:
        break;
    }
}

void MainWindow::ShowPage(QWidget* page)
{
    if (m_stack->indexOf(page) < 0)
        m_stack->addWidget(page);
    m_stack->setCurrentWidget(page);
}

void MainWindow::ChoosePage(ActivePageType type)
{
    if (type != m_activePage)
        setActivePage(type);
}

void MainWindow::on_btnQuickSwap_clicked()
{
    ChoosePage(QuickSwap);
}

void MainWindow::on_btnExchange_clicked()
{
    ChoosePage(Exchange);
}

void MainWindow::on_btnOtc_clicked()
{
    ChoosePage(Otc);
}

void MainWindow::on_btnHistory_clicked()
{
    ChoosePage(History);
}

void MainWindow::on_btnSettings_clicked()
{
    ChoosePage(Settings);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (m_closeAgreed) {
        event->accept();
        return;
    }
    event->ignore();
    if (m_closeChecking)
        return;
    m_closeChecking = true;

    m_processorWasRunning = m_wallet->SwapsRunning();
    if (!m_processorWasRunning) {
        // The question runs its own event loop: it is asked after this event, not inside it.
        QTimer::singleShot(0, this, &MainWindow::DecideClose);
        return;
    }
    // The step under way gives up its network waits; the loop keeps turning while the worker
    // ends, and the question comes once it has.
    // A screen that shows the overlay for its own wait keeps it.
    const bool lockedHere = !m_informer->IsLocked();
    if (lockedHere)
        m_informer->Lock(tr("Pausing the swaps ..."));
    m_processorStopped = connect(m_wallet, &kalvren::wallet::WalletInterface::SwapsPaused, this, [this, lockedHere] {
        disconnect(m_processorStopped);
        if (lockedHere)
            m_informer->Unlock();
        DecideClose();
    });
    m_wallet->PauseSwaps();
}

void MainWindow::CloseUnasked()
{
    if (m_closeUnasked)
        return;
    m_closeUnasked = true;
    // The close question among them: its "no" is the close.
    if (MessageBoxDialog* question = m_informer->GetDialog(); question && question->isVisible())
        question->reject();
    if (!m_closeChecking) {
        close();
        return;
    }
    // A close check already waits for the swaps to pause: its DecideClose asks nothing now.
}

QString MainWindow::CloseWarning() const
{
    QString warning;
    if (m_wallet->GetTradingDesk()->HasOpenOwnOrders())
        warning += tr("You have active orders, they will be cancelled!\n");
    if (m_wallet->SwapsInProgress() != 0)
        warning += tr("You have active swaps, they will be freezed!\n");
    return warning;
}

void MainWindow::DecideClose()
{
    const QString warning = CloseWarning();
    if (warning.isEmpty()) {
        m_closeAgreed = true;
        close();
        return;
    }
    if (m_closeUnasked) {
        KLOG(kalvren::log::Common, kalvren::log::info) << "Stopping with active orders or swaps";
        emit ApplicationIsClosing();
        m_closeAgreed = true;
        close();
        return;
    }
    // The answer of the question that is open already must not be taken for this one.
    if (m_informer->GetDialog() && m_informer->GetDialog()->isVisible()) {
        StayOpen();
        return;
    }
    const bool keepOpen = m_informer->Modal(tr("WARNING"), warning + tr("Do you want to close the application?"),
        tr("LEAVE IT OPEN"), tr("CLOSE ANYWAY"));
    if (keepOpen) {
        StayOpen();
        return;
    }
    KLOG(kalvren::log::Common, kalvren::log::info) << "Closing with active orders or swaps";
    emit ApplicationIsClosing();
    m_closeAgreed = true;
    close();
}

void MainWindow::StayOpen()
{
    if (m_processorWasRunning)
        m_wallet->ResumeSwaps();
    m_closeChecking = false;
}
