#include "program/Kalvren.h"

#include "common/Log.h"
#include "config/Config.h"
#include "config/KalvrenConfigurator.h"
#include "informer/Informer.h"
#include "mainwindow/MainWindow.h"
#include "startup/InitUIWidget.h"
#include "wallet/QuotesManager.h"
#include "wallet/TradingDeskInterface.h"
#include "wallet/WalletFiles.h"

#include <QCoreApplication>
#include <QIcon>
#include <QSslSocket>
#include <QSysInfo>
#include <QThread>

#include <optional>
#include <string>
#include <utility>

namespace {

using kalvren::core::api::NotificationType;

constexpr std::uint64_t kKalvrenDefaultLogLevel = 3;
const char* const kKalvrenWindowIcon = ":/res/icons/travoske.ico";

// The machine's facts for the default log, written only at the verbose level.
void PrintSystemInfo()
{
    const auto verbose = kalvren::log::verbose;
    KLOG(kalvren::log::Swaps, verbose) << "[system] build abi:                " << QSysInfo::buildAbi();
    KLOG(kalvren::log::Swaps, verbose) << "[system] build cpu architecture:   " << QSysInfo::buildCpuArchitecture();
    KLOG(kalvren::log::Swaps, verbose) << "[system] current cpu architecture: " << QSysInfo::currentCpuArchitecture();
    KLOG(kalvren::log::Swaps, verbose) << "[system] kernel type:              " << QSysInfo::kernelType();
    KLOG(kalvren::log::Swaps, verbose) << "[system] kernel version:           " << QSysInfo::kernelVersion();
    KLOG(kalvren::log::Swaps, verbose) << "[system] pretty product name:     " << QSysInfo::prettyProductName();
    KLOG(kalvren::log::Swaps, verbose) << "[system] product type:             " << QSysInfo::productType();
    KLOG(kalvren::log::Swaps, verbose) << "[system] product version:          " << QSysInfo::productVersion();
    KLOG(kalvren::log::Swaps, verbose) << "Support SSL:  " << (QSslSocket::supportsSsl() ? 1 : 0)
                                       << "\nLib Version Number: " << QSslSocket::sslLibraryVersionNumber()
                                       << "\nLib Version String: " << QSslSocket::sslLibraryVersionString()
                                       << "\nLib Build Version Number: " << QSslSocket::sslLibraryBuildVersionNumber()
                                       << "\nLib Build Version String: " << QSslSocket::sslLibraryBuildVersionString();
}

// The notice type a wallet notification shows with; none for the types that show nothing.
std::optional<NotificationType> NoticeTypeOf(NotificationType type)
{
    switch (type) {
    case NotificationType::Debug:
    case NotificationType::Success:
    case NotificationType::Fatal:
        return NotificationType::Success;
    case NotificationType::Warning:
        return NotificationType::Warning;
    case NotificationType::Error:
    case NotificationType::Critical:
        return NotificationType::Error;
    default:
        return std::nullopt;
    }
}

// Shows `text` to the user on `channel` and keeps it in the common log.
void PostOrderNotice(const Informer& channel, NotificationType type, const std::string& text)
{
    emit channel.newMessage(Notification(type, text));
    KLOG(kalvren::log::Common, kalvren::log::info) << text;
}

} // namespace

namespace kalvren {

Kalvren::Kalvren(QObject* parent, KalvrenSurroundings surroundings)
    : QObject(parent), m_surroundings(std::move(surroundings)), m_informer(std::make_unique<Informer>())
{
    config::KalvrenConfigurator::InitConfigFile();
    config::KalvrenConfigurator::InitBlockchainSettingsFile();
    config::KalvrenConfigurator::CacheAll();
    m_configurator = std::make_unique<config::KalvrenConfigurator>();
    InitLogger();
    PrintSystemInfo();
    m_quotes = std::make_unique<QuotesManager>(m_surroundings.quotes);
    connect(m_quotes.get(), &QuotesManager::Notification, this, &Kalvren::OnWalletNotification);
    SetupInitUI();
}

Kalvren::~Kalvren()
{
    m_informer->Deinit();
    // The tasks under way end without waiting for the servers' answers.
    if (m_wallet)
        m_wallet->AbandonNetworkWork();
    WaitForTasks();
    m_mainWindow.reset();
    delete m_wizard;
    m_wallet.reset();
    wallet::files::CloseThreadDatabase();
    m_quotes.reset();
    m_configurator.reset();
}

QString Kalvren::WindowTitle(const QString& title) const
{
    return m_surroundings.runName.isEmpty() ? title : title + QStringLiteral(" • ") + m_surroundings.runName;
}

void Kalvren::InitLogger()
{
    config::Config config;
    m_configurator->GetConfig(config);
    const auto level = config.GetLogLevel(kKalvrenDefaultLogLevel).value_or(kKalvrenDefaultLogLevel);
    log::InitLoggers(static_cast<std::uint8_t>(level & 0xff));
}

void Kalvren::SetupInitUI()
{
    m_wizard = new InitUIWidget(m_configurator.get(), m_informer.get());
    m_wizard->hide();
    m_wizard->setWindowTitle(WindowTitle(QStringLiteral("Travoske • Ridad - Init")));
    m_wizard->setWindowIcon(QIcon(kKalvrenWindowIcon));
    m_informer->Init(m_wizard);
    m_wizard->installEventFilter(m_informer.get());
    connect(m_wizard, &InitUIWidget::WalletUnlocked, this, &Kalvren::OnWalletUnlocked, Qt::QueuedConnection);
    m_wizard->show();
    m_wizard->raise();
}

void Kalvren::OnWalletUnlocked()
{
    // One wallet per run: a second one would run a second client and swap processor.
    if (m_wallet)
        return;
    m_informer->Deinit();
    InitWallet();
    SetupMainWindowUI();
}

void Kalvren::InitWallet()
{
    m_wallet = std::make_unique<Wallet>(m_configurator.get(), nullptr, m_surroundings.wallet);
    wallet::TradingDeskInterface* desk = m_wallet->GetTradingDesk();
    connect(desk, &wallet::TradingDeskInterface::OrderAccepted, this, &Kalvren::OnOrderClientOrderAccepted);
    connect(desk, &wallet::TradingDeskInterface::OrderAcceptDeclined, this, &Kalvren::OnOrderClientOrderAcceptDeclined);
    connect(desk, &wallet::TradingDeskInterface::OrderAcceptApproved, this, &Kalvren::OnOrderClientOrderAcceptApproved);
    connect(m_wallet.get(), &Wallet::Notification, this, &Kalvren::OnWalletNotification);
}

void Kalvren::SetupMainWindowUI()
{
    m_wizard->hide();
    m_wizard->deleteLater();
    m_mainWindow = std::make_unique<MainWindow>(m_wallet.get(), m_quotes.get(), m_informer.get());
    m_mainWindow->hide();
    m_mainWindow->setWindowTitle(WindowTitle(QStringLiteral("Travoske • Ridad")));
    m_mainWindow->setWindowIcon(QIcon(kKalvrenWindowIcon));
    // Bound before the pages exist: the notices kept while no window was bound then reach the
    // toasts and the notifications log once each.
    m_informer->Init(m_mainWindow.get());
    m_mainWindow->installEventFilter(m_informer.get());
    m_mainWindow->SetupInternalWidgets();
    m_wallet->OnGuiSetupComplete();
    m_mainWindow->show();
    m_mainWindow->raise();
}

void Kalvren::WaitForTasks()
{
    // The tasks may wait for answers of the observers and the client, which arrive on this thread.
    constexpr int kWaitMs = 10;
    while (m_wallet && m_wallet->GetPendingTaskCount() > 0) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        QThread::msleep(kWaitMs);
    }
}

void Kalvren::OnOrderClientOrderAccepted(const orderservice::order::Order& order)
{
    const std::string taker = order.taker ? order.taker->network_identity.id : "unknown";
    PostOrderNotice(*m_informer, NotificationType::Success, "Order id: " + order.id + " was accepted by: " + taker);
}

void Kalvren::OnOrderClientOrderAcceptDeclined(const orderservice::order::Order& order)
{
    PostOrderNotice(*m_informer, NotificationType::Warning,
        "Order maker do not want to swap with you, order accept declined, order id: " + order.id);
}

void Kalvren::OnOrderClientOrderAcceptApproved(const orderservice::order::Order& order)
{
    PostOrderNotice(*m_informer, NotificationType::Success,
        "Order maker want to swap with you, order accept approved, order id: " + order.id + " starting swap...");
}

void Kalvren::Stop()
{
    if (m_mainWindow)
        m_mainWindow->CloseUnasked();
    else
        QCoreApplication::quit();
}

void Kalvren::OnWalletNotification(core::api::NotificationType type, const QString& text)
{
    if (const auto notice = NoticeTypeOf(type))
        emit m_informer->newMessage(Notification(*notice, text));
}

} // namespace kalvren
