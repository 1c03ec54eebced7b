#include "startup/InitUIWidget.h"

#include "accounts/Account.h"
#include "database/SqlDatabase.h"
#include "informer/Informer.h"
#include "informer/LockScreen.h"
#include "informer/MessageBoxDialog.h"
#include "informer/NotificationWidget.h"
#include "keys/KeyFile.h"
#include "keys/KeyGenerator.h"
#include "support/EventLoop.h"
#include "support/FixedConfigurator.h"
#include "support/LogCapture.h"
#include "support/ScreenAnswers.h"
#include "support/Screenshot.h"
#include "support/TestFiles.h"
#include "wallet/Wallet.h"
#include "widgets/PasswordLineEdit.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace init_ui_widget_test {

using kalvren::core::api::NotificationType;
using kalvren::widgets::PasswordLineEdit;

const char* const kDatabaseName = "wizard-test.db";
const QString kPassword = QStringLiteral("correct horse");
const char* const kFailedBorder = "border: 2px solid #68232b";

nlohmann::json ConfigWithDatabase(const std::string& netType, const std::string& databaseName)
{
    nlohmann::json config = { { "common", { { "net-type", netType } } } };
    if (!databaseName.empty())
        config[netType]["database-name"] = databaseName;
    return config;
}

// A data folder of its own per test, and the wizard made, bound and shown as the program does.
class InitUIWidgetTest : public kalvren::test::ScreenTest {
protected:
    void SetUp() override
    {
        m_previousHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", m_home.path().toUtf8());
    }
    void TearDown() override
    {
        Close();
        qputenv("XDG_DATA_HOME", m_previousHome);
    }

    InitUIWidget& Launch()
    {
        Close();
        m_wizard = std::make_unique<InitUIWidget>(&m_configurator, &m_informer);
        m_informer.Init(m_wizard.get());
        m_wizard->installEventFilter(&m_informer);
        QObject::connect(&m_informer, &Informer::newMessage, [this](const Notification& posted) {
            EXPECT_EQ(posted.type, NotificationType::Error) << posted.text.toStdString();
            m_errors.push_back(posted.text);
        });
        m_unlocks = std::make_unique<QSignalSpy>(m_wizard.get(), &InitUIWidget::WalletUnlocked);
        m_wizard->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(m_wizard.get()));
        // The focus moves only in the active window; without a window manager nothing activates it.
        QApplication::setActiveWindow(m_wizard.get());
        return *m_wizard;
    }
    // The program ends and the next start makes a new wizard over the same data folder.
    InitUIWidget& Restart() { return Launch(); }
    void Close()
    {
        // The toasts still on their way go to this wizard, not to the next one.
        kalvren::test::TurnEventLoop();
        m_informer.Deinit();
        m_unlocks.reset();
        m_wizard.reset();
    }

    template <typename Widget = QWidget> Widget* Find(const char* name) const
    {
        auto* widget = m_wizard->findChild<QStackedWidget*>("stackedWidget")->findChild<Widget*>(name);
        EXPECT_TRUE(widget) << name;
        return widget;
    }
    QString Page() const { return m_wizard->findChild<QStackedWidget*>("stackedWidget")->currentWidget()->objectName(); }
    void Click(const char* button) { QTest::mouseClick(Find<QPushButton>(button), Qt::LeftButton); }
    // Press and release twice, the second press as the double click a mouse reports.
    void DoubleClick(const char* name)
    {
        QPushButton* button = Find<QPushButton>(name);
        QTest::mouseClick(button, Qt::LeftButton);
        QTest::mouseDClick(button, Qt::LeftButton);
        QTest::mouseRelease(button, Qt::LeftButton);
    }
    QLineEdit* Field(const char* name) const
    {
        if (auto* password = qobject_cast<PasswordLineEdit*>(Find(name)))
            return password->GetLineEditMutable();
        return Find<QLineEdit>(name);
    }
    void Type(const char* field, const QString& text) { QTest::keyClicks(Field(field), text); }
    // Whether the field carries the mark of refused input (a password field on its frame).
    bool Marked(const char* field) const { return Find(field)->styleSheet().contains(kFailedBorder); }
    int Unlocks() const { return m_unlocks->count(); }
    // Turns the event loop until the password check of the ask page, if one runs, is done and
    // its busy overlay gone.
    void AwaitPasswordCheck() const
    {
        ASSERT_TRUE(kalvren::test::SpinUntil([this] { return !m_informer.IsLocked(); }, std::chrono::seconds(20)));
    }
    bool Busy() const { return m_informer.IsLocked(); }
    const Informer& Channel() const { return m_informer; }
    QStringList TakeErrors() { return std::exchange(m_errors, {}); }

    // Answers the replace warning with its green (true) or red button, checking its texts.
    std::unique_ptr<kalvren::test::WhenShown> AnswerReplaceWarning(bool replace)
    {
        return std::make_unique<kalvren::test::WhenShown>(kalvren::test::OpenModal, [replace](QWidget& dialog) {
            EXPECT_EQ(dialog.findChild<QLabel*>("labelCaption")->text(), "Warning! You already have a wallet.");
            EXPECT_EQ(dialog.findChild<QLabel*>("labelMessage")->text(),
                "Make sure that you have a backup of your 12 words seed phrase. Creating the new wallet will "
                "erase all your previous local data.");
            EXPECT_EQ(dialog.findChild<QPushButton*>("btnGreen")->text(), "CONTINUE");
            EXPECT_EQ(dialog.findChild<QPushButton*>("btnRed")->text(), "CANCEL");
            QTest::mouseClick(dialog.findChild<QPushButton*>(replace ? "btnGreen" : "btnRed"), Qt::LeftButton);
        });
    }

    // From the first page to the words on the seed page.
    QString CreateWallet(const QString& password = kPassword)
    {
        if (Page() == "pageAskPassword") {
            const auto answer = AnswerReplaceWarning(true);
            Click("btnCreateWallet");
        } else {
            Click("btnNewWalletFromStart");
        }
        Type("editPassword", password);
        Type("editPasswordRepeat", password);
        Click("btnSetPassword");
        EXPECT_EQ(Page(), "pageShowSeed");
        return Find<QLabel>("labelSeed")->text();
    }
    // From the first page through the words and a new password to the unlock.
    void RestoreWallet(const QString& words)
    {
        if (Page() == "pageAskPassword") {
            const auto answer = AnswerReplaceWarning(true);
            Click("btnRestoreFromAsk");
        } else {
            Click("btnRestoreFromStart");
        }
        ASSERT_EQ(Page(), "pageRestore");
        Type("editSeed", words);
        Click("btnRestore");
        ASSERT_EQ(Page(), "pageSetPassword");
        Type("editPassword", kPassword);
        Type("editPasswordRepeat", kPassword);
        Click("btnSetPassword");
    }

    QString DataFile(const QString& name) const { return m_home.filePath("Travoske/Ridad/" + name); }
    // The files of the data folder whose names begin with `prefix`, sorted.
    QStringList DataFiles(const QString& prefix) const
    {
        return QDir(m_home.filePath("Travoske/Ridad")).entryList({ prefix + "*" }, QDir::Files, QDir::Name);
    }
    void PutFile(const QString& name, const QByteArray& bytes)
    {
        QDir().mkpath(m_home.filePath("Travoske/Ridad"));
        ASSERT_TRUE(kalvren::test::WriteFile(DataFile(name), bytes));
    }

    kalvren::test::FixedConfigurator m_configurator { kalvren::config::Config(ConfigWithDatabase("testnet", kDatabaseName)) };

    // The toasts on the wizard's screen now.
    std::size_t OpenToasts() const
    {
        const auto toasts = m_wizard->findChildren<NotificationWidget*>();
        return static_cast<std::size_t>(
            std::count_if(toasts.begin(), toasts.end(), [](const QWidget* toast) { return toast->isVisible(); }));
    }

private:
    QTemporaryDir m_home;
    QByteArray m_previousHome;
    Informer m_informer;
    std::unique_ptr<InitUIWidget> m_wizard;
    std::unique_ptr<QSignalSpy> m_unlocks;
    QStringList m_errors;
};

TEST_F(InitUIWidgetTest, TheFirstPageDependsOnTheKeyFile)
{
    InitUIWidget& first = Launch();
    EXPECT_EQ(Page(), "pageStart");
    EXPECT_EQ(first.focusWidget(), Find("btnNewWalletFromStart"));
    EXPECT_EQ(Find<QPushButton>("btnNewWalletFromStart")->text(), "NEW WALLET");
    EXPECT_EQ(Find<QPushButton>("btnRestoreFromStart")->text(), "RESTORE WALLET");

    ASSERT_TRUE(KeyFile::SaveNewKeyFile(kPassword, false));
    InitUIWidget& next = Restart();
    EXPECT_EQ(Page(), "pageAskPassword");
    EXPECT_EQ(next.focusWidget(), Field("editPasswordFromAsk")) << "the cursor is in the password field";
    EXPECT_EQ(Field("editPasswordFromAsk")->placeholderText(), "Password");
    EXPECT_EQ(next.GetWalletState(), InitUIWidget::Start);
}

// A new wallet shows its words once, and only they open it again after a restart.
TEST_F(InitUIWidgetTest, ANewWalletShowsItsTwelveWordsAndOpensWithItsPasswordAfterARestart)
{
    Launch();
    const QString words = CreateWallet();
    EXPECT_TRUE(QRegularExpression("^[a-z]+( [a-z]+){11}$").match(words).hasMatch()) << words.toStdString();
    EXPECT_TRUE(kalvren::KeyGenerator::Instance().IsMnemonicValid(words.toStdString()));
    EXPECT_EQ(QString::fromStdString(kalvren::KeyGenerator::Instance().GetPrivateData().mnemonic), words);
    EXPECT_EQ(Find<QLabel>("labelCaption")->text(),
        "Please write down a 12-word Backup Phrase and keep a copy in a secure place. So you can restore your wallet "
        "at anytime.");
    EXPECT_TRUE(QFileInfo::exists(DataFile("swaps.keys")));
    EXPECT_TRUE(Field("editPassword")->text().isEmpty() && Field("editPasswordRepeat")->text().isEmpty());

    Click("btnCopyToCB");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), words);
    EXPECT_EQ(Unlocks(), 0) << "the words come before the wallet is used";
    Click("btnOpenWalletFromSeed");
    EXPECT_EQ(Unlocks(), 1);

    // Another wallet in the generator, so that only the opening can bring the new one back.
    ASSERT_TRUE(kalvren::KeyGenerator::Instance().InitRawEntropy(secure_bytes_t(16, 0x11)));
    Restart();
    ASSERT_EQ(Page(), "pageAskPassword");
    Type("editPasswordFromAsk", kPassword);
    Click("btnOpenWalletFromAsk");
    AwaitPasswordCheck();
    EXPECT_EQ(Unlocks(), 1);
    EXPECT_EQ(QString::fromStdString(kalvren::KeyGenerator::Instance().GetPrivateData().mnemonic), words);
    EXPECT_TRUE(TakeErrors().isEmpty());
}

TEST_F(InitUIWidgetTest, AWrongOrMissingPasswordIsRefusedAndTheFieldMarkedUntilItHasTheFocus)
{
    ASSERT_TRUE(KeyFile::SaveNewKeyFile(kPassword, false));
    const secure_bytes_t entropy = kalvren::KeyGenerator::Instance().GetPrivateData().entropy;
    ASSERT_TRUE(kalvren::KeyGenerator::Instance().InitRawEntropy(secure_bytes_t(16, 0x22)));
    Launch();

    struct Attempt {
        QString typed;
        bool withReturn;
        const char* error;
    };
    for (const Attempt& attempt : { Attempt { "", false, "Enter password!" },
             Attempt { "correct horse!", false, "Incorrect password!" },
             Attempt { "Correct horse", true, "Incorrect password!" } }) {
        SCOPED_TRACE(attempt.error);
        Field("editPasswordFromAsk")->clear();
        Type("editPasswordFromAsk", attempt.typed);
        if (attempt.withReturn)
            QTest::keyClick(Field("editPasswordFromAsk"), Qt::Key_Return);
        else
            Click("btnOpenWalletFromAsk");
        AwaitPasswordCheck();
        EXPECT_EQ(TakeErrors(), QStringList { attempt.error });
        EXPECT_TRUE(Marked("editPasswordFromAsk"));
        EXPECT_FALSE(Field("editPasswordFromAsk")->hasFocus());
        EXPECT_EQ(Page(), "pageAskPassword");

        Field("editPasswordFromAsk")->setFocus();
        EXPECT_FALSE(Marked("editPasswordFromAsk")) << "the field has the focus again";
    }
    EXPECT_EQ(Unlocks(), 0);
    EXPECT_EQ(kalvren::KeyGenerator::Instance().GetPrivateData().entropy, secure_bytes_t(16, 0x22));

    // Return opens like the button.
    Field("editPasswordFromAsk")->clear();
    Type("editPasswordFromAsk", kPassword);
    QTest::keyClick(Field("editPasswordFromAsk"), Qt::Key_Return);
    AwaitPasswordCheck();
    EXPECT_EQ(Unlocks(), 1);
    EXPECT_EQ(kalvren::KeyGenerator::Instance().GetPrivateData().entropy, entropy);
}

TEST_F(InitUIWidgetTest, APasswordIsSetOnlyWhenLongEnoughAndRepeatedAndEachRefusalIsLogged)
{
    const kalvren::test::LogCapture logs(kalvren::log::error);
    Launch();
    Click("btnNewWalletFromStart");
    struct Case {
        QString password;
        QString repeat;
        const char* error;
        std::vector<const char*> marked;
    };
    const std::vector<Case> cases = {
        { "", "", "Enter password!", { "editPassword" } },
        { "1234567", "1234567", "The password must be at least 8 characters!", { "editPassword" } },
        // Seven characters that take eight UTF-16 units pass the length check.
        { QString::fromUtf8("\xF0\x9F\x94\x91" "123456"), "x", "Password is mismatch!", { "editPassword", "editPasswordRepeat" } },
        { "12345678", "12345679", "Password is mismatch!", { "editPassword", "editPasswordRepeat" } },
        { "12345678", "12345678 ", "Password is mismatch!", { "editPassword", "editPasswordRepeat" } },
    };
    int logged = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password.toStdString() + " / " + c.repeat.toStdString());
        Field("editPassword")->setText(c.password);
        Field("editPasswordRepeat")->setText(c.repeat);
        Click("btnSetPassword");
        EXPECT_EQ(TakeErrors(), QStringList { c.error });
        for (const char* field : { "editPassword", "editPasswordRepeat" }) {
            const bool expected = std::find(c.marked.begin(), c.marked.end(), std::string(field)) != c.marked.end();
            EXPECT_EQ(Marked(field), expected) << field;
        }
        const QStringList lines = logs.Lines("swaps.log");
        ASSERT_EQ(lines.size(), ++logged);
        EXPECT_TRUE(lines.back().contains(c.error)) << lines.back().toStdString();
        EXPECT_EQ(Page(), "pageSetPassword");

        // Focus on either password field takes both marks away.
        Field("editPasswordRepeat")->setFocus();
        EXPECT_FALSE(Marked("editPassword") || Marked("editPasswordRepeat"));
    }
    EXPECT_FALSE(QFileInfo::exists(DataFile("swaps.keys")));

    // Eight characters, repeated exactly, make the wallet.
    Field("editPassword")->clear();
    Field("editPasswordRepeat")->clear();
    Type("editPassword", "12345678");
    Type("editPasswordRepeat", "12345678");
    Click("btnSetPassword");
    EXPECT_EQ(Page(), "pageShowSeed");
    EXPECT_TRUE(TakeErrors().isEmpty());
}

TEST_F(InitUIWidgetTest, RestoreTakesValidWordsAsTypedAndRefusesTheRest)
{
    Launch();
    Click("btnRestoreFromStart");
    EXPECT_EQ(Field("editSeed")->placeholderText(), "Input your mnemonic words");
    const std::string eleven = "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon";
    const std::map<QString, QString> refused = {
        { "", "Enter seed!" },
        { "   ", "Invalid seed!" },
        { QString::fromStdString(eleven), "Invalid seed!" },
        { QString::fromStdString(eleven + " abandon"), "Invalid seed!" },
        { QString::fromStdString(eleven + " abou"), "Invalid seed!" },
    };
    for (const auto& [words, error] : refused) {
        SCOPED_TRACE(words.toStdString());
        Field("editSeed")->setText(words);
        Click("btnRestore");
        EXPECT_EQ(TakeErrors(), QStringList { error });
        EXPECT_TRUE(Marked("editSeed"));
        EXPECT_EQ(Page(), "pageRestore");
        Field("editSeed")->setFocus();
        EXPECT_FALSE(Marked("editSeed"));
    }

    // Upper case and repeated blanks are accepted, and the words stay for the password step.
    for (const QString& words : { QString("  LEGAL winner thank year wave sausage worth useful legal winner   thank Yellow"),
             QString::fromStdString(eleven + " about") }) {
        SCOPED_TRACE(words.toStdString());
        Field("editSeed")->setText(words);
        Click("btnRestore");
        EXPECT_TRUE(TakeErrors().isEmpty());
        EXPECT_EQ(Page(), "pageSetPassword");
        EXPECT_EQ(Field("editSeed")->text(), words);
        Click("btnBackFromSetPass");
    }
    EXPECT_EQ(Unlocks(), 0);
}

TEST_F(InitUIWidgetTest, BackRetracesThePagesAndStatesWithEmptyFields)
{
    InitUIWidget& wizard = Launch();
    Click("btnRestoreFromStart");
    EXPECT_EQ(wizard.GetWalletState(), InitUIWidget::Restore);
    Type("editSeed", "legal winner thank year wave sausage worth useful legal winner thank yellow");
    Click("btnRestore");
    ASSERT_EQ(Page(), "pageSetPassword");
    Type("editPassword", kPassword);

    Click("btnBackFromSetPass");
    EXPECT_EQ(Page(), "pageRestore");
    EXPECT_EQ(wizard.GetWalletState(), InitUIWidget::Restore);
    EXPECT_TRUE(Field("editSeed")->text().isEmpty());
    EXPECT_TRUE(Field("editPassword")->text().isEmpty());

    Click("btnBackFromRestore");
    EXPECT_EQ(Page(), "pageStart");
    EXPECT_EQ(wizard.GetWalletState(), InitUIWidget::Start);

    Click("btnNewWalletFromStart");
    EXPECT_EQ(wizard.GetWalletState(), InitUIWidget::NewWallet);
    Click("btnBackFromSetPass");
    EXPECT_EQ(Page(), "pageStart");
    EXPECT_EQ(wizard.GetWalletState(), InitUIWidget::Start);
}

TEST_F(InitUIWidgetTest, ReplacingTheWalletOfTheKeyFileAsksFirst)
{
    ASSERT_TRUE(KeyFile::SaveNewKeyFile(kPassword, false));
    InitUIWidget& wizard = Launch();
    Type("editPasswordFromAsk", "typed");
    for (const char* button : { "btnCreateWallet", "btnRestoreFromAsk" }) {
        SCOPED_TRACE(button);
        const auto answer = AnswerReplaceWarning(false);
        Click(button);
        EXPECT_TRUE(answer->Answered());
        EXPECT_EQ(Page(), "pageAskPassword");
        EXPECT_EQ(Field("editPasswordFromAsk")->text(), "typed");
        EXPECT_EQ(wizard.GetWalletState(), InitUIWidget::Start);
    }
    const std::vector<std::pair<const char*, std::pair<const char*, InitUIWidget::WalletState>>> continued = {
        { "btnCreateWallet", { "pageSetPassword", InitUIWidget::NewWallet } },
        { "btnRestoreFromAsk", { "pageRestore", InitUIWidget::Restore } },
    };
    for (const auto& [button, next] : continued) {
        SCOPED_TRACE(button);
        {
            const auto answer = AnswerReplaceWarning(true);
            Click(button);
            EXPECT_TRUE(answer->Answered());
        }
        EXPECT_EQ(Page(), next.first);
        EXPECT_EQ(wizard.GetWalletState(), next.second);
        Click(next.second == InitUIWidget::NewWallet ? "btnBackFromSetPass" : "btnBackFromRestore");
        EXPECT_EQ(Page(), "pageAskPassword");
    }
    EXPECT_TRUE(TakeErrors().isEmpty());
}

// The wallet's first addresses, computed from the words by tests/ui/startup/tools/restored-addresses.js
// with bcoin and bcrypto.
TEST_F(InitUIWidgetTest, ARestoredWalletHasTheKnownFirstAddressesOfAllThreeAccounts)
{
    struct Restored {
        const char* words;
        const char* netType;
        std::map<QString, std::string> addresses;
    };
    const std::vector<Restored> wallets = {
        { "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about", "testnet",
            { { "BTC", "tb1q65zm5lgd3xhj5f45rewhrmepjua593xmj7sd07" },
                { "ETH", "0xb45699c7698e74d49d6c2bc2a82d6e4225963f4e" },
                { "USDT", "0xb45699c7698e74d49d6c2bc2a82d6e4225963f4e" } } },
        { "legal winner thank year wave sausage worth useful legal winner thank yellow", "mainnet",
            { { "BTC", "bc1q2l3gfp4almy0swqe5xrd3hrllmdcd5q8vztlu3" },
                { "ETH", "0xc3ce327782c76bf3057af9f8cf21d7caf9fc0401" },
                { "USDT", "0xc3ce327782c76bf3057af9f8cf21d7caf9fc0401" } } },
    };
    for (const Restored& restored : wallets) {
        SCOPED_TRACE(restored.words);
        m_configurator = kalvren::test::FixedConfigurator(
            kalvren::config::Config(ConfigWithDatabase(restored.netType, kDatabaseName)));
        Launch();
        RestoreWallet(restored.words);
        ASSERT_EQ(Unlocks(), 1);
        EXPECT_TRUE(TakeErrors().isEmpty());

        // What the program builds on the unlock.
        kalvren::Wallet wallet(&m_configurator);
        std::map<QString, std::string> addresses;
        for (const kalvren::wallet::WalletAccount* account : wallet.GetAccounts())
            addresses[account->GetCurrencyUnit().code] = account->GetAddress();
        EXPECT_EQ(addresses, restored.addresses);
    }
}

// The earlier wallet's database holds the secrets and refund data of its unfinished swaps.
TEST_F(InitUIWidgetTest, ANewOrRestoredWalletMovesTheEarlierDatabaseAsideWithItsJournals)
{
    const QStringList suffixes = { "", "-wal", "-shm" };
    const auto putDatabase = [&](const QByteArray& tag) {
        for (const QString& suffix : suffixes)
            PutFile(kDatabaseName + suffix, tag + suffix.toUtf8());
    };
    PutFile("swaps.uuid", "{0c5a7f2e-1d3b-4e8f-9a6c-2b7d4e1f8a90}\n");
    const kalvren::core::database::SqlDatabaseConfig installed = kalvren::core::database::SqlDatabase::GetDatabaseConfig();

    const std::map<QString, std::function<void()>> ways = {
        { "created", [&] { CreateWallet(); } },
        { "restored", [&] { RestoreWallet("legal winner thank year wave sausage worth useful legal winner thank yellow"); } },
    };
    QStringList kept;
    for (const auto& [way, make] : ways) {
        SCOPED_TRACE(way.toStdString());
        putDatabase(way.toUtf8());
        Launch();
        make();
        EXPECT_TRUE(TakeErrors().isEmpty());
        EXPECT_FALSE(QFileInfo::exists(DataFile(kDatabaseName)));

        // Each kept copy is "<name>.<yyyyMMdd-hhmmss>", its journals beside it under the same stamp.
        const QStringList now = DataFiles(QString(kDatabaseName) + ".");
        QStringList added;
        for (const QString& name : now)
            if (!kept.contains(name))
                added << name;
        ASSERT_EQ(added.size(), 3) << now.join(' ').toStdString();
        const QString copy = added.front();
        EXPECT_TRUE(QRegularExpression("^wizard-test\\.db\\.\\d{8}-\\d{6}(-\\d+)?$").match(copy).hasMatch())
            << copy.toStdString();
        for (const QString& suffix : suffixes)
            EXPECT_EQ(kalvren::test::ReadFile(DataFile(copy + suffix)), way.toUtf8() + suffix.toUtf8()) << suffix.toStdString();
        kept = now;
    }
    EXPECT_EQ(kalvren::test::ReadFile(DataFile("swaps.uuid")), "{0c5a7f2e-1d3b-4e8f-9a6c-2b7d4e1f8a90}\n");
    EXPECT_EQ(kalvren::core::database::SqlDatabase::GetDatabaseConfig().GetDatabaseFile(), installed.GetDatabaseFile())
        << "the wizard installs no database configuration";
}

// A copy that cannot be made leaves the database where it is, in use, and says so; a
// configuration without a database file moves nothing.
TEST_F(InitUIWidgetTest, ADatabaseThatCannotBeMovedAsideStaysAndTheUserIsTold)
{
    // Its kept copy's name would be longer than a file name may be.
    const std::string longName = std::string(245, 'd') + ".db";
    PutFile(QString::fromStdString(longName), "earlier wallet");
    m_configurator = kalvren::test::FixedConfigurator(kalvren::config::Config(ConfigWithDatabase("testnet", longName)));
    Launch();
    CreateWallet();
    EXPECT_EQ(TakeErrors(), QStringList { "Failed to move the local data of the earlier wallet aside!" });
    EXPECT_EQ(kalvren::test::ReadFile(DataFile(QString::fromStdString(longName))), "earlier wallet");
    EXPECT_EQ(Page(), "pageShowSeed") << "the new wallet is made all the same";

    m_configurator = kalvren::test::FixedConfigurator(kalvren::config::Config(ConfigWithDatabase("testnet", "")));
    Restart();
    CreateWallet();
    EXPECT_TRUE(TakeErrors().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(DataFile("swaps.keys")));
}

// A key file that cannot be written leaves the wallet, the key generator and the database as
// they were, and the user on the password page.
TEST_F(InitUIWidgetTest, AKeyFileThatCannotBeWrittenChangesNothing)
{
    // A folder where the key file goes: it counts as a key file, and no file can replace it.
    ASSERT_TRUE(QDir().mkpath(DataFile("swaps.keys")));
    PutFile(kDatabaseName, "earlier wallet");
    ASSERT_TRUE(kalvren::KeyGenerator::Instance().InitRawEntropy(secure_bytes_t(16, 0x33)));

    struct Way {
        const char* button;
        const char* words;
        const char* error;
        std::vector<const char*> marked;
    };
    for (const Way& way : { Way { "btnCreateWallet", nullptr, "Failed to set password!", { "editPassword", "editPasswordRepeat" } },
             Way { "btnRestoreFromAsk", "legal winner thank year wave sausage worth useful legal winner thank yellow",
                 "Failed to restore wallet!", { "editPassword", "editPasswordRepeat", "editSeed" } } }) {
        SCOPED_TRACE(way.button);
        Launch();
        ASSERT_EQ(Page(), "pageAskPassword");
        {
            const auto answer = AnswerReplaceWarning(true);
            Click(way.button);
        }
        if (way.words) {
            Type("editSeed", way.words);
            Click("btnRestore");
        }
        Type("editPassword", kPassword);
        Type("editPasswordRepeat", kPassword);
        Click("btnSetPassword");
        EXPECT_EQ(TakeErrors(), QStringList { way.error });
        for (const char* field : way.marked)
            EXPECT_TRUE(Marked(field)) << field;
        EXPECT_EQ(Page(), "pageSetPassword");
        EXPECT_EQ(Unlocks(), 0);
        EXPECT_EQ(kalvren::KeyGenerator::Instance().GetPrivateData().entropy, secure_bytes_t(16, 0x33));
        EXPECT_EQ(kalvren::test::ReadFile(DataFile(kDatabaseName)), "earlier wallet");
    }
}

// Each way to the unlock, pressed twice in a row, unlocks once: two unlocks would start two
// wallets with two order clients and swap processors.
TEST_F(InitUIWidgetTest, TheWalletIsUnlockedOnceHoweverOftenTheUserPresses)
{
    const std::vector<std::pair<const char*, std::function<void()>>> ways = {
        { "double click on CREATE WALLET",
            [&] {
                CreateWallet();
                DoubleClick("btnOpenWalletFromSeed");
            } },
        { "Return, then OPEN WALLET",
            [&] {
                Type("editPasswordFromAsk", kPassword);
                QTest::keyClick(Field("editPasswordFromAsk"), Qt::Key_Return);
                Click("btnOpenWalletFromAsk");
            } },
        { "double click on SET PASSWORD after the words",
            [&] {
                const auto answer = AnswerReplaceWarning(true);
                Click("btnRestoreFromAsk");
                Type("editSeed", "legal winner thank year wave sausage worth useful legal winner thank yellow");
                Click("btnRestore");
                Type("editPassword", kPassword);
                Type("editPasswordRepeat", kPassword);
                DoubleClick("btnSetPassword");
            } },
    };
    for (const auto& [way, press] : ways) {
        SCOPED_TRACE(way);
        InitUIWidget& wizard = Launch();
        press();
        AwaitPasswordCheck();
        QTest::qWait(50);
        EXPECT_EQ(Unlocks(), 1);
        EXPECT_FALSE(wizard.isEnabled()) << "the wizard takes no more input";
        EXPECT_TRUE(TakeErrors().isEmpty());
    }
}

// Holds every thread of the global pool, so that work queued on it waits until Release.
class HeldPool {
public:
    HeldPool()
    {
        for (int n = 0; n < QThreadPool::globalInstance()->maxThreadCount(); ++n)
            QThreadPool::globalInstance()->start([state = m_state] {
                std::unique_lock<std::mutex> lock(state->mutex);
                state->released.wait(lock, [&state] { return state->free; });
            });
    }
    ~HeldPool() { Release(); }
    void Release()
    {
        const std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->free = true;
        m_state->released.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable released;
        bool free = false;
    };
    // Shared with the held threads, which may wake after the holder is gone.
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// The password's key derivation runs off the GUI thread: while the check waits for a pool
// thread the event loop turns, the busy overlay stands over a disabled page and nothing is
// decided, and neither Return nor the button starts a second check. A wrong password is then
// refused once, the right one opens the wallet once.
TEST_F(InitUIWidgetTest, ThePasswordIsCheckedOffTheGuiThreadUnderTheBusyOverlayScreenshot)
{
    ASSERT_TRUE(KeyFile::SaveNewKeyFile(kPassword, false));
    const secure_bytes_t entropy = kalvren::KeyGenerator::Instance().GetPrivateData().entropy;
    const secure_bytes_t other(16, 0x44);
    ASSERT_TRUE(kalvren::KeyGenerator::Instance().InitRawEntropy(other));
    InitUIWidget& wizard = Launch();
    auto* page = wizard.findChild<QStackedWidget*>("stackedWidget");
    struct Attempt {
        QString typed;
        bool opens;
    };
    for (const Attempt& attempt : { Attempt { "correct horse!", false }, Attempt { kPassword, true } }) {
        SCOPED_TRACE(attempt.typed.toStdString());
        Field("editPasswordFromAsk")->clear();
        Type("editPasswordFromAsk", attempt.typed);
        {
            HeldPool held;
            Click("btnOpenWalletFromAsk");
            bool turned = false;
            QTimer::singleShot(0, [&turned] { turned = true; });
            kalvren::test::TurnEventLoop();
            EXPECT_TRUE(turned) << "the event loop turns while the check waits";
            EXPECT_TRUE(Busy());
            EXPECT_EQ(Channel().GetLockScreen()->findChild<QLabel*>("statusLabel")->text(), "Opening the wallet ...");
            EXPECT_FALSE(page->isEnabled());
            if (!attempt.opens)
                // The overlay stands over the whole wizard: its loader and text are all it shows.
                kalvren::test::ExpectScreenshot(wizard, "opening", 0.005);
            QTest::keyClick(Field("editPasswordFromAsk"), Qt::Key_Return);
            Click("btnOpenWalletFromAsk");
            EXPECT_EQ(Unlocks(), 0);
            EXPECT_TRUE(TakeErrors().isEmpty());
            EXPECT_EQ(kalvren::KeyGenerator::Instance().GetPrivateData().entropy, other);
        }
        AwaitPasswordCheck();
        EXPECT_EQ(TakeErrors(), attempt.opens ? QStringList() : QStringList { "Incorrect password!" });
        EXPECT_EQ(Marked("editPasswordFromAsk"), !attempt.opens);
        EXPECT_EQ(Unlocks(), attempt.opens ? 1 : 0);
        EXPECT_EQ(kalvren::KeyGenerator::Instance().GetPrivateData().entropy, attempt.opens ? entropy : other);
        EXPECT_EQ(page->isEnabled(), !attempt.opens) << "once unlocked, the wizard takes no input";
        // The user clicks into the field again, which takes its mark away.
        Field("editPasswordFromAsk")->setFocus();
    }
}

TEST_F(InitUIWidgetTest, OnlyTheLinkButtonsShowThePointingHand)
{
    Launch();
    kalvren::test::ClearOverrideCursors();
    QEvent enter(QEvent::Enter);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(Find("btnRestoreFromStart"), &enter);
    EXPECT_EQ(kalvren::test::OverrideCursorShape(), Qt::PointingHandCursor);
    QApplication::sendEvent(Find("btnRestoreFromStart"), &leave);
    EXPECT_EQ(kalvren::test::OverrideCursorShape(), Qt::ArrowCursor);
    QApplication::sendEvent(Field("editSeed"), &enter);
    EXPECT_EQ(kalvren::test::OverrideCursorShape(), Qt::ArrowCursor);
    EXPECT_EQ(kalvren::test::ClearOverrideCursors(), 1) << "one override, replaced, never stacked";
}

TEST_F(InitUIWidgetTest, ScreenshotsOfEveryPage)
{
    InitUIWidget& wizard = Launch();
    ASSERT_EQ(wizard.size(), QSize(672, 572));
    kalvren::test::ExpectScreenshot(wizard, "start", 0.01);

    Click("btnNewWalletFromStart");
    Type("editPassword", kPassword);
    Type("editPasswordRepeat", "mistyped");
    Click("btnSetPassword");
    QTest::qWait(50);
    kalvren::test::ExpectScreenshot(wizard, "set-password-mismatch", 0.03);
    Field("editPassword")->clear();
    Field("editPasswordRepeat")->clear();
    Click("btnBackFromSetPass");
    Click("btnNewWalletFromStart");
    kalvren::test::ExpectScreenshot(wizard, "set-password", 0.03);

    // The password page's refusal, still within its time, does not stand over the 12 words.
    Type("editPassword", kPassword);
    Type("editPasswordRepeat", "mistyped");
    Click("btnSetPassword");
    ASSERT_TRUE(kalvren::test::SpinUntil([&] { return OpenToasts() > 0; }, std::chrono::seconds(2)));
    Field("editPasswordRepeat")->clear();
    Type("editPasswordRepeat", kPassword);
    Click("btnSetPassword");
    ASSERT_EQ(Page(), "pageShowSeed");
    EXPECT_EQ(OpenToasts(), 0u);
    kalvren::test::ExpectScreenshot(wizard, "seed", 0.03);

    InitUIWidget& next = Restart();
    ASSERT_EQ(Page(), "pageAskPassword");
    kalvren::test::ExpectScreenshot(next, "ask-password", 0.03);

    {
        const auto answer = AnswerReplaceWarning(true);
        Click("btnRestoreFromAsk");
    }
    ASSERT_EQ(Page(), "pageRestore");
    kalvren::test::ExpectScreenshot(next, "restore", 0.03);
    Type("editSeed", "legal winner thank year");
    Click("btnRestore");
    QTest::qWait(50);
    kalvren::test::ExpectScreenshot(next, "restore-invalid", 0.03);
}

} // namespace init_ui_widget_test
