#include "startup/InitUIWidget.h"

#include "ui_InitUIWidget.h"

#include "common/Log.h"
#include "informer/Informer.h"
#include "wallet/WalletFiles.h"
#include "widgets/PasswordLineEdit.h"
#include "widgetutils/ContentMinimum.h"
#include "widgetutils/PointerCursor.h"
#include "widgetutils/WidgetUtils.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QtConcurrent>

namespace files = kalvren::wallet::files;
using kalvren::widgets::PasswordLineEdit;

namespace {

constexpr int kWizardMinimumPasswordLength = 8;
constexpr auto kWizardErrorType = kalvren::core::api::NotificationType::Error;

// The look of an input field, and the mark of a refused one.
const char* const kWizardFieldBox = "background-color: #393c43; border-radius: 2px;";
const char* const kWizardFieldText
    = "color: #ffffff; font-family: \"Roboto Mono\"; font-size: 12px; font-weight: 300;";
QString WizardFieldBorder(bool failed)
{
    return failed ? "border: 2px solid #68232b;" : "border: none;";
}

} // namespace

InitUIWidget::InitUIWidget(kalvren::core::api::IConfigurator* configurator, Informer* informer, QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::InitUIWidget>()), m_configurator(configurator), m_informer(informer)
{
    m_ui->setupUi(this);
    kalvren::utils::KeepMinimumForContent(*this, *m_ui->wizardContent);
    m_ui->editPassword->GetLineEditMutable()->setPlaceholderText(tr("Password"));
    m_ui->editPasswordRepeat->GetLineEditMutable()->setPlaceholderText(tr("Repeat password"));
    m_ui->editPasswordFromAsk->GetLineEditMutable()->setPlaceholderText(tr("Password"));

    for (QPushButton* link : { m_ui->btnRestoreFromStart, m_ui->btnBackFromSetPass, m_ui->btnCopyToCB,
             m_ui->btnCreateWallet, m_ui->btnRestoreFromAsk, m_ui->btnBackFromRestore })
        link->installEventFilter(this);
    for (PasswordLineEdit* field : { m_ui->editPassword, m_ui->editPasswordRepeat, m_ui->editPasswordFromAsk }) {
        field->GetLineEditMutable()->installEventFilter(this);
        setFailed(field, false);
    }
    m_ui->editSeed->installEventFilter(this);
    setFailed(m_ui->editSeed, false);

    if (files::KeyFileExists()) {
        m_ui->stackedWidget->setCurrentWidget(m_ui->pageAskPassword);
        m_ui->editPasswordFromAsk->SetFocus();
    } else {
        m_ui->stackedWidget->setCurrentWidget(m_ui->pageStart);
        m_ui->btnNewWalletFromStart->setFocus();
    }
    SetWalletState(Start);

    connect(m_ui->editPasswordFromAsk->GetLineEditMutable(), &QLineEdit::returnPressed, this,
        &InitUIWidget::on_btnOpenWalletFromAsk_clicked);
}

InitUIWidget::~InitUIWidget()
{
    // The check reads and may rewrite the key file: it ends with the wizard.
    if (m_keyCheck != nullptr)
        m_keyCheck->waitForFinished();
}

void InitUIWidget::SetWalletState(WalletState state)
{
    m_stateHistory.push_back(m_state);
    m_state = state;
}

void InitUIWidget::BackToPrevWalletState()
{
    if (m_stateHistory.empty())
        return;
    m_state = m_stateHistory.back();
    m_stateHistory.pop_back();
}

void InitUIWidget::nextWidget(QWidget* page)
{
    if (page == m_ui->pageSetPassword) {
        m_ui->editPassword->Clear();
        m_ui->editPasswordRepeat->Clear();
        setFailed(m_ui->editPassword, false);
        setFailed(m_ui->editPasswordRepeat, false);
    } else if (page == m_ui->pageRestore) {
        m_ui->editSeed->clear();
        setFailed(m_ui->editSeed, false);
    } else if (page == m_ui->pageAskPassword) {
        m_ui->editPasswordFromAsk->Clear();
        setFailed(m_ui->editPasswordFromAsk, false);
    }
    m_pageHistory.push_back(m_ui->stackedWidget->currentWidget());
    m_ui->stackedWidget->setCurrentWidget(page);
    m_informer->CloseToasts();
}

void InitUIWidget::backToPrevWidget()
{
    if (m_pageHistory.empty())
        return;
    m_ui->stackedWidget->setCurrentWidget(m_pageHistory.back());
    m_pageHistory.pop_back();
    m_informer->CloseToasts();
}

void InitUIWidget::Back()
{
    m_ui->editPassword->Clear();
    m_ui->editPasswordRepeat->Clear();
    m_ui->editPasswordFromAsk->Clear();
    m_ui->editSeed->clear();
    BackToPrevWalletState();
    backToPrevWidget();
}

void InitUIWidget::on_btnNewWalletFromStart_clicked()
{
    SetWalletState(NewWallet);
    nextWidget(m_ui->pageSetPassword);
}

void InitUIWidget::on_btnRestoreFromStart_clicked()
{
    SetWalletState(Restore);
    nextWidget(m_ui->pageRestore);
}

void InitUIWidget::on_btnCreateWallet_clicked()
{
    if (!showWarningForBeckupOldWallet())
        return;
    SetWalletState(NewWallet);
    nextWidget(m_ui->pageSetPassword);
}

void InitUIWidget::on_btnRestoreFromAsk_clicked()
{
    if (!showWarningForBeckupOldWallet())
        return;
    SetWalletState(Restore);
    nextWidget(m_ui->pageRestore);
}

void InitUIWidget::on_btnBackFromSetPass_clicked()
{
    Back();
}

void InitUIWidget::on_btnBackFromRestore_clicked()
{
    Back();
}

void InitUIWidget::on_btnOpenWalletFromAsk_clicked()
{
    // Return and the button both come here; the disabled page stops later presses, not those queued.
    if (m_keyCheck != nullptr || m_unlocked)
        return;
    PasswordLineEdit* field = m_ui->editPasswordFromAsk;
    const QString password = field->GetText();
    if (password.isEmpty()) {
        Refuse(tr("Enter password!"));
        setFailed(field, true);
        return;
    }
    m_ui->stackedWidget->setEnabled(false);
    m_informer->Lock(tr("Opening the wallet ..."));
    m_keyCheck = new QFutureWatcher<files::SharedEntropy>(this);
    connect(m_keyCheck, &QFutureWatcherBase::finished, this, &InitUIWidget::OnKeyFileDecrypted);
    m_keyCheck->setFuture(QtConcurrent::run([password] { return files::DecryptKeyFile(password); }));
}

void InitUIWidget::OnKeyFileDecrypted()
{
    const files::SharedEntropy entropy = m_keyCheck->result();
    m_keyCheck->deleteLater();
    m_keyCheck = nullptr;
    m_informer->Unlock();
    m_ui->stackedWidget->setEnabled(true);
    if (!entropy || !files::OpenDecryptedKeyFile(*entropy)) {
        Refuse(tr("Incorrect password!"));
        setFailed(m_ui->editPasswordFromAsk, true);
        return;
    }
    Unlock();
}

void InitUIWidget::on_btnRestore_clicked()
{
    const QString words = m_ui->editSeed->text();
    if (words.isEmpty()) {
        Refuse(tr("Enter seed!"));
        setFailed(m_ui->editSeed, true);
        return;
    }
    if (!files::IsRecoveryPhraseValid(words)) {
        Refuse(tr("Invalid seed!"));
        setFailed(m_ui->editSeed, true);
        return;
    }
    SetWalletState(Restore);
    nextWidget(m_ui->pageSetPassword);
}

void InitUIWidget::on_btnSetPassword_clicked()
{
    PasswordLineEdit* password = m_ui->editPassword;
    PasswordLineEdit* repeat = m_ui->editPasswordRepeat;
    const QString text = password->GetText();
    if (text.isEmpty()) {
        Refuse(tr("Enter password!"), true);
        setFailed(password, true);
        return;
    }
    if (text.size() < kWizardMinimumPasswordLength) {
        Refuse(tr("The password must be at least 8 characters!"), true);
        setFailed(password, true);
        return;
    }
    if (text != repeat->GetText()) {
        Refuse(tr("Password is mismatch!"), true);
        setFailed(password, true);
        setFailed(repeat, true);
        return;
    }

    const bool restoring = m_state == Restore;
    const bool saved
        = restoring ? files::RestoreKeyFile(text, m_ui->editSeed->text()) : files::CreateKeyFile(text);
    if (!saved) {
        Refuse(restoring ? tr("Failed to restore wallet!") : tr("Failed to set password!"), true);
        if (restoring)
            setFailed(m_ui->editSeed, true);
        setFailed(password, true);
        setFailed(repeat, true);
        return;
    }
    // The earlier wallet's data stays in use rather than being lost when it cannot be moved.
    if (!files::MoveEarlierDatabaseAside(m_configurator))
        Refuse(tr("Failed to move the local data of the earlier wallet aside!"), true);

    if (!restoring) {
        m_ui->labelSeed->setText(files::RecoveryPhrase());
        nextWidget(m_ui->pageShowSeed);
    }
    m_ui->editSeed->clear();
    password->Clear();
    repeat->Clear();
    setFailed(m_ui->editSeed, false);
    setFailed(password, false);
    setFailed(repeat, false);
    if (restoring)
        Unlock();
}

void InitUIWidget::on_btnCopyToCB_clicked()
{
    kalvren::utils::CopyToClipboard(QGuiApplication::clipboard(), m_ui->labelSeed->text());
}

void InitUIWidget::on_btnOpenWalletFromSeed_clicked()
{
    Unlock();
}

bool InitUIWidget::showWarningForBeckupOldWallet() const
{
    return m_informer->Modal(tr("Warning! You already have a wallet."),
        tr("Make sure that you have a backup of your 12 words seed phrase. Creating the new wallet will erase all "
           "your previous local data."),
        tr("CONTINUE"), tr("CANCEL"));
}

void InitUIWidget::Refuse(const QString& text, bool logged) const
{
    if (logged) {
        KLOG(kalvren::log::Swaps, kalvren::log::error) << text;
    }
    emit m_informer->newMessage(Notification(kWizardErrorType, text));
}

void InitUIWidget::setFailed(PasswordLineEdit* field, bool failed)
{
    if (failed)
        field->GetLineEditMutable()->clearFocus();
    // The box is the field's own frame; its inner line edit stays transparent on it.
    field->setStyleSheet(QString("#%1 { %2 %3 } QLineEdit { background-color: transparent; border: none; "
                                 "padding-left: 10px; %4 }")
                             .arg(field->objectName(), kWizardFieldBox, WizardFieldBorder(failed), kWizardFieldText));
}

void InitUIWidget::setFailed(QLineEdit* field, bool failed)
{
    if (failed)
        field->clearFocus();
    field->setStyleSheet(QString("QLineEdit { %1 %2 padding: 0 10px; %3 }")
                             .arg(kWizardFieldBox, WizardFieldBorder(failed), kWizardFieldText));
}

void InitUIWidget::Unlock()
{
    if (m_unlocked)
        return;
    m_unlocked = true;
    // No click, key or double click that is still queued may start a second wallet.
    setEnabled(false);
    emit WalletUnlocked();
}

bool InitUIWidget::eventFilter(QObject* watched, QEvent* event)
{
    // The link buttons are the only buttons watched.
    const bool link = qobject_cast<QPushButton*>(watched) != nullptr;
    switch (event->type()) {
    case QEvent::Enter:
        if (link)
            kalvren::utils::SetOverrideCursor(Qt::PointingHandCursor);
        break;
    case QEvent::Leave:
        if (link)
            kalvren::utils::SetOverrideCursor(Qt::ArrowCursor);
        break;
    case QEvent::FocusIn:
        if (watched == m_ui->editPassword->GetLineEditMutable()
            || watched == m_ui->editPasswordRepeat->GetLineEditMutable()) {
            setFailed(m_ui->editPassword, false);
            setFailed(m_ui->editPasswordRepeat, false);
        } else if (watched == m_ui->editPasswordFromAsk->GetLineEditMutable()) {
            setFailed(m_ui->editPasswordFromAsk, false);
        } else if (watched == m_ui->editSeed) {
            setFailed(m_ui->editSeed, false);
        }
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}
