#include "settings/SettingsPageWidget.h"

#include "accounts/Account.h"
#include "informer/Informer.h"
#include "informer/LockScreen.h"
#include "keys/KeyFile.h"
#include "keys/KeyGenerator.h"
#include "settings/KeyLineWidget.h"
#include "settings/KeysHeadWidget.h"
#include "settings/SettingsKeysPage.h"
#include "settings/SettingsSecPage.h"
#include "support/FileSizeLimit.h"
#include "support/LogCapture.h"
#include "support/ScreenAnswers.h"
#include "support/TestFiles.h"
#include "ui/exchange/ServerlessWallet.h"
#include "ui/informer/BoundWindowTest.h"
#include "walletscreens/CurDepositeWidget.h"
#include "widgets/Label.h"
#include "widgets/PasswordLineEdit.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>

#include <memory>
#include <vector>

namespace settings_pages_test {

using kalvren::core::api::NotificationType;
using kalvren::widgets::PasswordLineEdit;

const char* const kOldPassword = "old password";
const char* const kMnemonic = "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
// This phrase's test-network receiving addresses, computed apart from this code by
// tests/core/keys/tools/derive_wallet_keys.py (and Keccak-256 of the Ether key).
const char* const kBitcoinAddress = "tb1q65zm5lgd3xhj5f45rewhrmepjua593xmj7sd07";
const char* const kEtherAddress = "0xb45699c7698e74d49d6c2bc2a82d6e4225963f4e";
const QStringList kAddresses { kBitcoinAddress, kEtherAddress, kEtherAddress };

// The settings screen over a test-network wallet of the known phrase, in a window bound to its
// own notification channel; every test starts with that wallet's key file under kOldPassword.
class SettingsPagesTest : public BoundWindowTest {
public:
    static void SetUpTestSuite()
    {
        ScreenTest::SetUpTestSuite();
        ASSERT_TRUE(KeyFile::SaveRestoredKeyFile(kOldPassword, kMnemonic, true));
        serverless = std::make_unique<kalvren::test::ServerlessWallet>("settings-pages-test.db");
    }
    static void TearDownTestSuite() { serverless.reset(); }

protected:
    void SetUp() override
    {
        ASSERT_TRUE(KeyFile::SaveRestoredKeyFile(kOldPassword, kMnemonic, true));
        BoundWindowTest::SetUp();
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        page = new SettingsPageWidget(&serverless->wallet, &informer, &window);
        layout->addWidget(page);
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    void TearDown() override
    {
        kalvren::test::ClearOverrideCursors();
        BoundWindowTest::TearDown();
    }

    SettingsKeysPage& KeysPage() const { return *page->findChild<SettingsKeysPage*>(); }
    SettingsSecPage& SecPage() const { return *page->findChild<SettingsSecPage*>(); }
    QWidget* Shown() const { return page->findChild<QStackedWidget*>()->currentWidget(); }
    QPushButton* Button(const char* name) const { return page->findChild<QPushButton*>(name); }

    QStringList ShownAddresses() const
    {
        QStringList addresses;
        for (const KeyLineWidget* row : KeysPage().Rows())
            addresses << row->findChild<QLabel*>("pubAddressLabel")->text();
        return addresses;
    }
    QStringList ShownCodes() const
    {
        QStringList codes;
        for (const KeyLineWidget* row : KeysPage().Rows())
            codes << row->findChild<QLabel*>("curCodeLabel")->text();
        return codes;
    }
    QString Texts(const QSignalSpy& spy) const
    {
        QStringList texts;
        for (const QList<QVariant>& message : spy)
            texts << message.at(0).value<Notification>().text;
        return texts.join(" | ");
    }

    PasswordLineEdit* Field(const char* name) const { return page->findChild<PasswordLineEdit*>(name); }
    std::vector<PasswordLineEdit*> Fields() const
    {
        return { Field("editOldPassword"), Field("editNewPassword"), Field("editNewPasswordRepeat") };
    }
    static bool Marked(PasswordLineEdit* field) { return field->styleSheet().contains("2px solid"); }
    QString MarkedFields() const
    {
        QStringList names;
        for (PasswordLineEdit* field : Fields())
            if (Marked(field))
                names << field->objectName();
        return names.join(",");
    }
    void Type(const QString& oldPassword, const QString& newPassword, const QString& repeated) const
    {
        QTest::mouseClick(Button("btnSec"), Qt::LeftButton);
        Field("editOldPassword")->SetText(oldPassword);
        Field("editNewPassword")->SetText(newPassword);
        Field("editNewPasswordRepeat")->SetText(repeated);
    }
    // Whether a later run, starting with another wallet held, opens the key file with `password`
    // and finds the phrase's wallet again.
    static bool OpensAfterRestart(const QString& password)
    {
        EXPECT_TRUE(kalvren::KeyGenerator::Instance().InitRawEntropy(secure_bytes_t(16, 0x55)));
        return KeyFile::LoadKeyFile(password);
    }

    static inline std::unique_ptr<kalvren::test::ServerlessWallet> serverless;
    SettingsPageWidget* page = nullptr;
};

TEST_F(SettingsPagesTest, OpensOnTheAddressesAndTheButtonsSwitchPages)
{
    EXPECT_EQ(Shown(), &KeysPage());
    EXPECT_TRUE(Button("btnKeys")->isChecked());
    EXPECT_TRUE(KeysPage().Rows().empty()) << "the list is filled when the screen is entered";

    QTest::mouseClick(Button("btnSec"), Qt::LeftButton);
    EXPECT_EQ(Shown(), &SecPage());
    EXPECT_TRUE(Button("btnSec")->isChecked());
    EXPECT_FALSE(Button("btnKeys")->isChecked());
    QTest::mouseClick(Button("btnSec"), Qt::LeftButton);
    EXPECT_EQ(Shown(), &SecPage());

    QTest::mouseClick(Button("btnKeys"), Qt::LeftButton);
    EXPECT_EQ(Shown(), &KeysPage());
    EXPECT_TRUE(KeysPage().Rows().empty()) << "switching pages rebuilds nothing";
    page->updateKeys();
    EXPECT_EQ(ShownAddresses(), kAddresses);

    // Each page opens on its explanation, with no placeholder line above it.
    for (const QWidget* shown : { static_cast<const QWidget*>(&KeysPage()), static_cast<const QWidget*>(&SecPage()) }) {
        const QString text = shown->findChild<QLabel*>("label")->text();
        EXPECT_TRUE(text.startsWith("Your wallet addresses") || text.startsWith("Password keeps")) << text.toStdString();
    }
}

// The wallet of a known phrase shows the addresses that phrase gives, one row per account
// under the head, shaded, plain, shaded.
TEST_F(SettingsPagesTest, ScreenshotOfTheAddressesOfTheWalletsAccounts)
{
    page->updateKeys();
    EXPECT_EQ(ShownCodes(), (QStringList { "[BTC]", "[ETH]", "[USDT]" }));
    EXPECT_EQ(ShownAddresses(), kAddresses);
    const auto* head = KeysPage().findChild<KeysHeadWidget*>();
    EXPECT_EQ(head->height(), 94);
    const std::vector<KeyLineWidget*>& rows = KeysPage().Rows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i]->geometry(), QRect(0, 94 + 40 * static_cast<int>(i), KeysPage().width(), 40)) << i;
        EXPECT_EQ(rows[i]->IsShaded(), i % 2 == 0) << i;
        EXPECT_EQ(rows[i]->findChild<QLabel*>("curNameLabel")->text(),
            serverless->wallet.GetAccounts()[i]->GetCurrencyUnit().name);
        for (const QLabel* label : rows[i]->findChildren<QLabel*>())
            EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width()) << label->text().toStdString();
    }
    EXPECT_EQ(KeysPage().findChild<QWidget*>("scrollContent")->height(), 94 + 3 * 40);
    kalvren::test::ExpectScreenshot(*page, "addresses", 0.05);
}

TEST_F(SettingsPagesTest, SearchKeepsTheAccountsWhoseCodeHoldsTheText)
{
    const struct {
        const char* text;
        QStringList codes;
    } searches[] = {
        { "", { "[BTC]", "[ETH]", "[USDT]" } },
        { "bt", { "[BTC]" } },
        { "BT", { "[BTC]" } },
        { "t", { "[BTC]", "[ETH]", "[USDT]" } },
        { "Bitcoin", {} },
        { " BTC", {} },
        { "usdt", { "[USDT]" } },
    };
    page->updateKeys();
    QLineEdit* search = KeysPage().findChild<QLineEdit*>("lineEdit");
    for (const auto& searched : searches) {
        search->setText(searched.text);
        EXPECT_EQ(ShownCodes(), searched.codes) << searched.text;
        if (!KeysPage().Rows().empty()) {
            EXPECT_TRUE(KeysPage().Rows().front()->IsShaded()) << searched.text;
            EXPECT_EQ(KeysPage().Rows().front()->y(), 94) << searched.text;
        }
    }
    // The text stays for the next entry to the screen.
    search->setText("eth");
    page->updateKeys();
    EXPECT_EQ(ShownCodes(), QStringList { "[ETH]" });
}

// Accounts whose keys give no address still get their rows, and the screen goes on.
TEST_F(SettingsPagesTest, AccountsWithoutAnAddressGetEmptyRows)
{
    kalvren::KeyGenerator::Snapshot noWallet;
    kalvren::KeyGenerator::Instance().Restore(noWallet);
    page->updateKeys();
    kalvren::KeyGenerator::Instance().Restore(noWallet);
    EXPECT_EQ(ShownCodes(), (QStringList { "[BTC]", "[ETH]", "[USDT]" }));
    EXPECT_EQ(ShownAddresses(), (QStringList { "", "", "" }));
    page->updateKeys();
    EXPECT_EQ(ShownAddresses(), kAddresses);
}

TEST_F(SettingsPagesTest, WideningTheWindowWidensHeadRowsAndTheirContainer)
{
    page->updateKeys();
    window.resize(1400, 700);
    QApplication::processEvents();
    const int width = KeysPage().width();
    ASSERT_GT(width, 1300);
    EXPECT_EQ(KeysPage().findChild<KeysHeadWidget*>()->size(), QSize(width, 94));
    EXPECT_EQ(KeysPage().findChild<QWidget*>("scrollContent")->width(), width);
    for (const KeyLineWidget* row : KeysPage().Rows())
        EXPECT_EQ(row->size(), QSize(width, 40));
}

// A release of any button anywhere on a row copies its address; the pointer over a row is a
// hand, set as one override however often it enters and leaves.
TEST_F(SettingsPagesTest, ReleaseOnARowCopiesItsAddress)
{
    page->updateKeys();
    QSignalSpy told(&informer, &Informer::newMessage);
    const struct {
        int row;
        const char* part;
        Qt::MouseButton button;
    } releases[] = {
        { 0, "curNameLabel", Qt::LeftButton },
        { 1, "pubAddressLabel", Qt::RightButton },
        { 2, "curCodeLabel", Qt::MiddleButton },
        { 0, "widget_5", Qt::LeftButton },
        { 1, "curIcoWidget", Qt::LeftButton },
    };
    for (const auto& release : releases) {
        QApplication::clipboard()->setText("something else");
        told.clear();
        QTest::mouseRelease(KeysPage().Rows()[release.row]->findChild<QWidget*>(release.part), release.button);
        EXPECT_EQ(QApplication::clipboard()->text(), kAddresses[release.row]) << release.part;
        EXPECT_EQ(Texts(told), "Copied to clipboard");
    }

    QWidget* content = KeysPage().Rows()[0]->findChild<QWidget*>("content");
    for (int pass = 0; pass < 3; ++pass) {
        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(content, &enter);
        EXPECT_EQ(kalvren::test::OverrideCursorShape(), Qt::PointingHandCursor);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(content, &leave);
        EXPECT_EQ(kalvren::test::OverrideCursorShape(), Qt::ArrowCursor);
    }
    EXPECT_EQ(kalvren::test::ClearOverrideCursors(), 1);
}

TEST_F(SettingsPagesTest, QrIconOpensTheDepositDialogOverTheBusyOverlay)
{
    page->updateKeys();
    QString shownAddress;
    bool lockedMeanwhile = false;
    const kalvren::test::WhenShown answer(kalvren::test::OpenModal, [&](QWidget& modal) {
        auto* dialog = qobject_cast<CurDepositeWidget*>(&modal);
        ASSERT_TRUE(dialog);
        shownAddress = dynamic_cast<kalvren::widgets::Label&>(*dialog->findChild<QLabel*>("labelAddress")).GetText();
        lockedMeanwhile = informer.IsLocked();
        QTest::mouseClick(dialog->findChild<QPushButton*>("btnClose"), Qt::LeftButton);
    });
    QTest::mousePress(KeysPage().Rows()[1]->findChild<QWidget*>("widgetQRCode"), Qt::LeftButton);
    EXPECT_TRUE(answer.Answered());
    EXPECT_EQ(shownAddress, kEtherAddress);
    EXPECT_TRUE(lockedMeanwhile);
    EXPECT_FALSE(informer.IsLocked());
    EXPECT_TRUE(KeysPage().Rows()[1]->findChildren<CurDepositeWidget*>().isEmpty());
}

// The checks run in order; the first that fails says why, in a notification and an error
// record, marks its fields and keeps every text; the key file is not touched.
TEST_F(SettingsPagesTest, RefusedInputIsToldAndMarkedAndTouchesNothing)
{
    const struct {
        const char* oldPassword;
        const char* newPassword;
        const char* repeated;
        const char* told;
        const char* marked;
    } refusals[] = {
        { "", "", "", "Enter old password!", "editOldPassword" },
        { "", "new password", "new password", "Enter old password!", "editOldPassword" },
        { kOldPassword, "", "", "Enter new password!", "editNewPassword" },
        { kOldPassword, "1234567", "1234567", "The password must be at least 8 characters!", "editNewPassword" },
        { kOldPassword, "12345678", "", "Enter new repeated password!", "editNewPassword,editNewPasswordRepeat" },
        { kOldPassword, "new password", "New password", "Password is mismatch!", "editNewPassword,editNewPasswordRepeat" },
        { kOldPassword, "new password", "new password ", "Password is mismatch!", "editNewPassword,editNewPasswordRepeat" },
    };
    const QByteArray keyFile = kalvren::test::ReadFile(KeyFile::GetKalvrenKeyFileName());
    const kalvren::test::LogCapture log(kalvren::log::error);
    QSignalSpy told(&informer, &Informer::newMessage);
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.told);
        Type(refusal.oldPassword, refusal.newPassword, refusal.repeated);
        told.clear();
        QTest::mouseClick(Button("btnChange"), Qt::LeftButton);
        EXPECT_EQ(Texts(told), refusal.told);
        EXPECT_EQ(told.at(0).at(0).value<Notification>().type, NotificationType::Error);
        EXPECT_EQ(MarkedFields(), refusal.marked);
        EXPECT_EQ(Field("editOldPassword")->GetText(), refusal.oldPassword);
        EXPECT_EQ(Field("editNewPassword")->GetText(), refusal.newPassword);
        EXPECT_EQ(Field("editNewPasswordRepeat")->GetText(), refusal.repeated);
        EXPECT_TRUE(log.Lines("swaps.log").last().endsWith(refusal.told)) << log.Lines("swaps.log").last().toStdString();
        // Any of the fields getting the focus takes the marks away.
        Field("editNewPasswordRepeat")->GetLineEditMutable()->setFocus();
        EXPECT_EQ(MarkedFields(), "");
        window.setFocus();
    }
    EXPECT_EQ(kalvren::test::ReadFile(KeyFile::GetKalvrenKeyFileName()), keyFile);
}

TEST_F(SettingsPagesTest, ScreenshotOfTheSecurityPageWithARefusedField)
{
    QTest::mouseClick(Button("btnSec"), Qt::LeftButton);
    kalvren::test::ExpectScreenshot(*page, "security", 0.05);
    Type(kOldPassword, "short", "short");
    QTest::mouseClick(Button("btnChange"), Qt::LeftButton);
    ASSERT_EQ(MarkedFields(), "editNewPassword");
    kalvren::test::ExpectScreenshot(*page, "security-refused", 0.05);
}

// A change is kept across a restart: the key file opens with the new password, gives the same
// wallet, and no longer opens with the old one. A password of exactly 8 characters is enough.
TEST_F(SettingsPagesTest, ChangedPasswordOpensTheWalletAfterARestart)
{
    const kalvren::test::LogCapture log(kalvren::log::info);
    QSignalSpy told(&informer, &Informer::newMessage);
    Type(kOldPassword, "8 chars!", "8 chars!");
    Field("editNewPassword")->ShowPassword(true);
    QTest::mouseClick(Button("btnChange"), Qt::LeftButton);
    EXPECT_EQ(Texts(told), "Password changed!");
    EXPECT_EQ(told.at(0).at(0).value<Notification>().type, NotificationType::Success);
    EXPECT_TRUE(log.Lines("swaps.log").last().endsWith("Password changed!"));
    for (PasswordLineEdit* field : Fields()) {
        EXPECT_TRUE(field->GetText().isEmpty()) << field->objectName().toStdString();
        EXPECT_EQ(field->GetLineEditMutable()->echoMode(), QLineEdit::Password);
    }
    EXPECT_EQ(MarkedFields(), "");

    EXPECT_FALSE(OpensAfterRestart(kOldPassword));
    ASSERT_TRUE(OpensAfterRestart("8 chars!"));
    const kalvren::test::ServerlessWallet restarted("settings-pages-restart-test.db");
    SettingsPageWidget screen(&restarted.wallet, &informer, nullptr);
    screen.updateKeys();
    QStringList addresses;
    for (const KeyLineWidget* row : screen.findChild<SettingsKeysPage*>()->Rows())
        addresses << row->Address();
    EXPECT_EQ(addresses, kAddresses);
}

// A wrong old password and a key file that cannot be written are told apart; neither changes
// the file, and the old password still opens it after a restart.
TEST_F(SettingsPagesTest, WrongOldPasswordAndFailedWriteAreToldApartAndKeepTheOldPassword)
{
    const struct {
        const char* name;
        const char* oldPassword;
        bool diskFull;
        const char* told;
    } failures[] = {
        { "wrong old password", "old passwort", false, "Failed to change password: invalid old password!" },
        { "wrong old password, disk full", "old passwort", true, "Failed to change password: invalid old password!" },
        { "disk full", kOldPassword, true,
            "Failed to change password: the key file could not be written. Your old password still opens the wallet." },
    };
    const QByteArray keyFile = kalvren::test::ReadFile(KeyFile::GetKalvrenKeyFileName());
    QSignalSpy told(&informer, &Informer::newMessage);
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.name);
        Type(failure.oldPassword, "new password", "new password");
        told.clear();
        {
            std::unique_ptr<kalvren::test::FileSizeLimit> full;
            if (failure.diskFull)
                full = std::make_unique<kalvren::test::FileSizeLimit>(16);
            QTest::mouseClick(Button("btnChange"), Qt::LeftButton);
        }
        EXPECT_EQ(Texts(told), failure.told);
        EXPECT_EQ(told.at(0).at(0).value<Notification>().type, NotificationType::Error);
        EXPECT_EQ(MarkedFields(), "");
        for (PasswordLineEdit* field : Fields())
            EXPECT_TRUE(field->GetText().isEmpty());
        EXPECT_EQ(kalvren::test::ReadFile(KeyFile::GetKalvrenKeyFileName()), keyFile);
        EXPECT_FALSE(OpensAfterRestart("new password"));
        EXPECT_TRUE(OpensAfterRestart(kOldPassword));
    }
}

} // namespace settings_pages_test
