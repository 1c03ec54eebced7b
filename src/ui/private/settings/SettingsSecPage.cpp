#include "settings/SettingsSecPage.h"

#include "ui_SettingsSecPage.h"

#include "common/Log.h"
#include "informer/Informer.h"
#include "wallet/WalletFiles.h"
#include "widgets/PasswordLineEdit.h"

#include <QEvent>
#include <QLineEdit>
#include <QPalette>

#include <optional>
#include <vector>

using kalvren::widgets::PasswordLineEdit;

namespace {

constexpr int kSecPageMinimumPasswordLength = 8;
constexpr auto kSecPageInformation = kalvren::core::api::NotificationType::Success;
constexpr auto kSecPageError = kalvren::core::api::NotificationType::Error;

const char* const kSecPageFieldLook = "#%1 { border-radius: 2px; border: %2; background-color: #393C43;"
                                       " padding-left: 10px; padding-right: 10px; }"
                                       "QLineEdit { background-color: transparent; border: none; color: #FFFFFF;"
                                       " font-family: \"Roboto Mono\"; font-size: 12px; font-weight: 300;"
                                       " padding-left: 10px; padding-right: 10px; }";

// A refused input: what the user is told and which fields are marked.
struct PasswordRefusal {
    const char* text;
    std::vector<PasswordLineEdit*> fields;
};

} // namespace

SettingsSecPage::SettingsSecPage(const Informer* channel, QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::SettingsSecPage>()), m_channel(channel)
{
    m_ui->setupUi(this);
    m_ui->editOldPassword->GetLineEditMutable()->setPlaceholderText(tr("Old Password"));
    m_ui->editNewPassword->GetLineEditMutable()->setPlaceholderText(tr("New password"));
    m_ui->editNewPasswordRepeat->GetLineEditMutable()->setPlaceholderText(tr("Repeated new password"));
    for (PasswordLineEdit* field : { m_ui->editOldPassword, m_ui->editNewPassword, m_ui->editNewPasswordRepeat })
        field->GetLineEditMutable()->installEventFilter(this);
    SetAllNormal();
    connect(m_ui->btnChange, &QPushButton::clicked, this, &SettingsSecPage::OnChangeClicked);
}

SettingsSecPage::~SettingsSecPage() = default;

void SettingsSecPage::setFailedState(PasswordLineEdit* field, bool failed)
{
    field->setStyleSheet(QString(kSecPageFieldLook).arg(field->objectName(), failed ? "2px solid #68232B" : "none"));
    // The style's text colour would draw the placeholder like typed text.
    QLineEdit* edit = field->GetLineEditMutable();
    QPalette palette = edit->palette();
    palette.setColor(QPalette::PlaceholderText, QColor(0x7B, 0x7D, 0x87));
    edit->setPalette(palette);
    if (failed)
        edit->clearFocus();
}

bool SettingsSecPage::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusIn
        && (watched == m_ui->editOldPassword->GetLineEditMutable() || watched == m_ui->editNewPassword->GetLineEditMutable()
            || watched == m_ui->editNewPasswordRepeat->GetLineEditMutable()))
        SetAllNormal();
    return QWidget::eventFilter(watched, event);
}

void SettingsSecPage::OnChangeClicked()
{
    PasswordLineEdit* const oldField = m_ui->editOldPassword;
    PasswordLineEdit* const newField = m_ui->editNewPassword;
    PasswordLineEdit* const repeatField = m_ui->editNewPasswordRepeat;
    const QString oldPassword = oldField->GetText();
    const QString newPassword = newField->GetText();
    const QString repeated = repeatField->GetText();

    std::optional<PasswordRefusal> refusal;
    if (oldPassword.isEmpty())
        refusal = PasswordRefusal { QT_TR_NOOP("Enter old password!"), { oldField } };
    else if (newPassword.isEmpty())
        refusal = PasswordRefusal { QT_TR_NOOP("Enter new password!"), { newField } };
    else if (newPassword.length() < kSecPageMinimumPasswordLength)
        refusal = PasswordRefusal { QT_TR_NOOP("The password must be at least 8 characters!"), { newField } };
    else if (repeated.isEmpty())
        refusal = PasswordRefusal { QT_TR_NOOP("Enter new repeated password!"), { newField, repeatField } };
    else if (newPassword != repeated)
        refusal = PasswordRefusal { QT_TR_NOOP("Password is mismatch!"), { newField, repeatField } };
    if (refusal) {
        Post(kSecPageError, tr(refusal->text));
        for (PasswordLineEdit* field : refusal->fields)
            setFailedState(field, true);
        return;
    }

    using kalvren::wallet::files::PasswordChange;
    switch (kalvren::wallet::files::ChangePassword(newPassword, oldPassword)) {
    case PasswordChange::Changed:
        Post(kSecPageInformation, tr("Password changed!"));
        break;
    case PasswordChange::OldPasswordRefused:
        Post(kSecPageError, tr("Failed to change password: invalid old password!"));
        break;
    case PasswordChange::WriteFailed:
        Post(kSecPageError,
            tr("Failed to change password: the key file could not be written. Your old password still opens the wallet."));
        break;
    }
    SetAllNormal();
    for (PasswordLineEdit* field : { oldField, newField, repeatField }) {
        field->ShowPassword(false);
        field->Clear();
    }
}

void SettingsSecPage::Post(kalvren::core::api::NotificationType type, const QString& text) const
{
    emit m_channel->newMessage(Notification(type, text));
    KLOG(kalvren::log::Swaps, type == kSecPageError ? kalvren::log::error : kalvren::log::info) << text;
}

void SettingsSecPage::SetAllNormal()
{
    for (PasswordLineEdit* field : { m_ui->editOldPassword, m_ui->editNewPassword, m_ui->editNewPasswordRepeat })
        setFailedState(field, false);
}
