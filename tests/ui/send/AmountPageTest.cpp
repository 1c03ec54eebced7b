#include "ui/send/SendDialogFixture.h"

#include "bitcoin/PaymentAddress.h"
#include "keys/SegwitAddr.h"
#include "send/InputStyles.h"
#include "support/BcoinRegtest.h"

#include <QApplication>
#include <QClipboard>

#include <algorithm>
#include <functional>

namespace amount_page_test {

using namespace std::chrono_literals;
using kalvren::test::SpinUntil;
using kalvren::widgets::SendCoinsDialog;

class AmountPageTest : public kalvren::test::SendDialogFixture {
protected:
    AmountPageTest()
    {
        // 0.4 confirmed and 0.1 unconfirmed bitcoin; 4 ether; 10 tether.
        CacheBalance("Account::BTC::Balance", "40000000", "10000000");
        CacheBalance("Account::ETH::Balance", "0", "4000000000000000000");
        CacheBalance("Account::ETH::ERC20::Balance", "0", "10000000");
    }

    static void Paste(QLineEdit* field, const QString& text)
    {
        QApplication::clipboard()->setText(text);
        field->setFocus();
        field->selectAll();
        QTest::keySequence(field, QKeySequence::Paste);
    }

    static void Continue(const SendCoinsDialog& dialog)
    {
        QTest::mouseClick(Child<QPushButton>(dialog, "amount_continue_push_button"), Qt::LeftButton);
    }

    static bool InErrorStyle(const QWidget* field) { return field->styleSheet() == kalvren::widgets::send::kErrorInputStyle; }
};

// 0.4 + 0.1 BTC spendable; no fee is taken off, so 100 % is everything.
TEST_F(AmountPageTest, PercentButtonsWriteTheirShareOfTheBalanceAndStayOnAlone)
{
    SendCoinsDialog* dialog = OpenWithData(bitcoin_);
    auto* coin = Field(*dialog, "amount_coin_line_edit");
    const std::pair<const char*, const char*> shares[] = {
        { "amount_50_push_button", "0.25" },
        { "amount_25_push_button", "0.125" },
        { "amount_75_push_button", "0.375" },
        { "amount_100_push_button", "0.5" },
    };
    for (const auto& [name, written] : shares) {
        QTest::mouseClick(Child<QPushButton>(*dialog, name), Qt::LeftButton);
        EXPECT_EQ(coin->text(), written) << name;
        EXPECT_TRUE(coin->hasFocus());
        for (auto* button : dialog->findChildren<QPushButton*>(QRegularExpression("^amount_\\d+_push_button$")))
            EXPECT_EQ(button->isChecked(), button->objectName() == name) << button->objectName().toStdString();
    }
    // A clicked button does not switch off on a second click, and typing switches it off.
    QTest::mouseClick(Child<QPushButton>(*dialog, "amount_100_push_button"), Qt::LeftButton);
    EXPECT_TRUE(Child<QPushButton>(*dialog, "amount_100_push_button")->isChecked());
    QTest::keyClick(coin, Qt::Key_Backspace);
    EXPECT_EQ(coin->text(), "0.");
    EXPECT_FALSE(Child<QPushButton>(*dialog, "amount_100_push_button")->isChecked());
}

TEST_F(AmountPageTest, AnUnconfirmedSpendAboveTheConfirmedBalanceLeavesNothingToSend)
{
    CacheBalance("Account::BTC::Balance", "10000000", "-30000000");
    SendCoinsDialog* dialog = OpenWithData(bitcoin_);
    EXPECT_EQ(Child<QLabel>(*dialog, "amount_available_label")->text(), "0 BTC");
    for (const char* name : { "amount_25_push_button", "amount_100_push_button" }) {
        QTest::mouseClick(Child<QPushButton>(*dialog, name), Qt::LeftButton);
        EXPECT_EQ(Field(*dialog, "amount_coin_line_edit")->text(), "0") << name;
    }
}

// An amount above the balance becomes the balance, and the page says so under the field: what
// was asked, what it became and by how much it was lowered, until the user types another amount.
TEST_F(AmountPageTest, AnAmountAboveTheBalanceIsLoweredAndThePageSaysByHowMuch)
{
    const QString fee = ", and the network fee comes off it";
    enum Input { Type, PasteText };
    const struct {
        kalvren::core::api::Account& account;
        Input input;
        const char* typed;
        const char* shown;
        QString notice;
    } cases[] = {
        { bitcoin_, Type, "2", "0.5", "2 BTC is more than the balance: the amount was lowered to the balance, 0.5 BTC (1.5 BTC less)" + fee + "." },
        { bitcoin_, Type, "0.50000001", "0.5",
            "0.50000001 BTC is more than the balance: the amount was lowered to the balance, 0.5 BTC (0.00000001 BTC less)" + fee + "." },
        { ether_, PasteText, "123456789", "4",
            "123456789 ETH is more than the balance: the amount was lowered to the balance, 4 ETH (123456785 ETH less)" + fee + "." },
        // A token's fee is paid in ether: the token amount is only lowered to the balance.
        { tether_, Type, "10.5", "10", "10.5 USDT is more than the balance: the amount was lowered to the balance, 10 USDT (0.5 USDT less)." },
    };
    for (const auto& c : cases) {
        const std::string label = c.account.GetCurrencyUnit().code.toStdString() + " " + c.typed;
        SendCoinsDialog* dialog = OpenWithData(c.account);
        auto* coin = Field(*dialog, "amount_coin_line_edit");
        auto* notice = Child<QLabel>(*dialog, "amount_lowered_label");
        EXPECT_FALSE(notice->isVisible()) << label;
        if (c.input == Type)
            Retype(coin, c.typed);
        else
            Paste(coin, c.typed);
        coin->clearFocus();
        EXPECT_EQ(coin->text().toStdString(), c.shown) << label;
        EXPECT_TRUE(notice->isVisible()) << label;
        EXPECT_EQ(notice->text(), c.notice) << label;
        // An amount the balance covers takes the notice away.
        Retype(coin, "0.1");
        EXPECT_FALSE(notice->isVisible()) << label;
        delete dialog;
    }

    // A balance that falls below the lowered amount lowers it again, and the notice still
    // tells what the user asked for.
    SendCoinsDialog* dialog = OpenWithData(bitcoin_);
    Enter(Field(*dialog, "amount_coin_line_edit"), "2");
    CacheBalance("Account::BTC::Balance", "20000000", "0");
    EXPECT_TRUE(SpinUntil([&] { return Field(*dialog, "amount_coin_line_edit")->text() == "0.2"; }, 15s));
    EXPECT_EQ(Child<QLabel>(*dialog, "amount_lowered_label")->text(),
        "2 BTC is more than the balance: the amount was lowered to the balance, 0.2 BTC (1.8 BTC less)" + fee + ".");
}

// Without a balance from the account the page says it does not know it, and lowers nothing
// to a balance it does not know.
TEST_F(AmountPageTest, AnUnknownBalanceIsShownAsUnknown)
{
    for (const char* key : { "Account::BTC::Balance", "Account::ETH::Balance", "Account::ETH::ERC20::Balance" })
        kalvren::core::cache::GlobalCache::SetValueImpl(QVariant(), key);
    for (kalvren::core::api::Account* account :
        std::initializer_list<kalvren::core::api::Account*> { &bitcoin_, &ether_, &tether_ }) {
        const QString code = account->GetCurrencyUnit().code;
        SendCoinsDialog* dialog = OpenWithData(*account);
        EXPECT_EQ(Child<QLabel>(*dialog, "amount_available_label")->text(), "... " + code);
        auto* coin = Field(*dialog, "amount_coin_line_edit");
        QTest::mouseClick(Child<QPushButton>(*dialog, "amount_100_push_button"), Qt::LeftButton);
        EXPECT_EQ(coin->text(), "") << code.toStdString();
        Retype(coin, "5");
        EXPECT_EQ(coin->text(), "5") << code.toStdString();
        EXPECT_FALSE(Child<QLabel>(*dialog, "amount_lowered_label")->isVisible());
        delete dialog;
    }
}

// What the user types stays as typed while they type, above the balance too: the next key adds
// to their number, not to the balance. Leaving the field, or asking for the summary, lowers
// the amount, and the notice quotes the number typed. 10 ether held, 2.5 dollars an ether.
TEST_F(AmountPageTest, AnAmountAboveTheBalanceStaysAsTypedUntilTheUserLeavesIt)
{
    CacheBalance("Account::ETH::Balance", "0", "10000000000000000000");
    const QString notice = "%1 ETH is more than the balance: the amount was lowered to the balance, 10 ETH (%2 ETH less)"
                           ", and the network fee comes off it.";
    enum TypedInto { Coins, Dollars };
    enum Finish { Leave, Continue };
    const struct {
        TypedInto field;
        const char* keys;
        Finish finish;
        QString lowered;
    } cases[] = {
        { Coins, "150", Leave, notice.arg("150", "140") },
        { Coins, "12.5", Leave, notice.arg("12.5", "2.5") },
        { Coins, "150", Continue, notice.arg("150", "140") },
        { Dollars, "300", Leave, notice.arg("120", "110") },
    };
    for (const auto& c : cases) {
        const std::string label = std::string(c.field == Coins ? "coins " : "dollars ") + c.keys;
        SendCoinsDialog* dialog = OpenWithData(ether_);
        AnnouncePrice(Unit("ETH"), 2.5);
        Paste(Field(*dialog, "amount_address_line_edit"), "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed");
        auto* coin = Field(*dialog, "amount_coin_line_edit");
        auto* dollars = Field(*dialog, "amount_equivalent_line_edit");
        auto* typedInto = c.field == Coins ? coin : dollars;
        auto* notice = Child<QLabel>(*dialog, "amount_lowered_label");
        typedInto->setFocus();
        typedInto->selectAll();
        QString typed;
        for (const QChar key : QString(c.keys)) {
            typed += key;
            QTest::keyClick(typedInto, key.toLatin1());
            EXPECT_EQ(typedInto->text(), typed) << label;
            EXPECT_FALSE(notice->isVisible()) << label << " after " << typed.toStdString();
        }
        if (c.finish == Leave)
            typedInto->clearFocus();
        else
            QTest::mouseClick(Child<QPushButton>(*dialog, "amount_continue_push_button"), Qt::LeftButton);
        EXPECT_EQ(coin->text(), "10") << label;
        EXPECT_EQ(dollars->text(), "25.00") << label;
        EXPECT_TRUE(notice->isVisibleTo(dialog)) << label;
        EXPECT_EQ(notice->text(), c.lowered) << label;
        delete dialog;
    }
}

// Keystrokes and pastes into the coin field, each on a fresh field of the account's dialog.
TEST_F(AmountPageTest, CoinFieldKeepsWhatFitsTheCurrencyAndTheBalance)
{
    enum Input { Type, PasteText };
    const struct {
        kalvren::core::api::Account& account;
        Input input;
        const char* keys;
        const char* shown;
    } cases[] = {
        { bitcoin_, Type, ".3", "0.3" },
        { bitcoin_, Type, ",25", "0.25" },
        { bitcoin_, Type, "0.123456789", "0.12345678" },
        { bitcoin_, Type, "0.4x", "0.4" },
        { bitcoin_, Type, "2", "0.5" }, // above the balance: the whole balance
        { bitcoin_, PasteText, "0.3", "0.3" },
        { bitcoin_, PasteText, "0.3 BTC", "" },
        { bitcoin_, PasteText, "-0.1", "" },
        { bitcoin_, PasteText, "1e-3", "" },
        { ether_, Type, "1.0000000000000000019", "1.000000000000000001" },
        { ether_, Type, "3.25", "3.25" },
        { ether_, PasteText, "123456789", "4" },
        { tether_, Type, "9.1234567", "9.123456" },
        { tether_, Type, "10.5", "10" },
        { tether_, PasteText, ".000001", "0.000001" },
    };
    for (const auto& c : cases) {
        SendCoinsDialog* dialog = OpenWithData(c.account);
        auto* coin = Field(*dialog, "amount_coin_line_edit");
        if (c.input == Type)
            Retype(coin, c.keys);
        else
            Paste(coin, c.keys);
        coin->clearFocus();
        EXPECT_EQ(coin->text().toStdString(), c.shown)
            << c.account.GetCurrencyUnit().code.toStdString() << (c.input == Type ? " typing " : " pasting ") << c.keys;
        delete dialog;
    }
}

// With a last price of 2.5 dollars and 4 ether: the two fields follow each other, and the
// field the user typed in stays as typed.
TEST_F(AmountPageTest, CoinAndDollarAmountsFollowEachOtherAtTheLastPrice)
{
    SendCoinsDialog* dialog = OpenWithData(ether_);
    AnnouncePrice(Unit("ETH"), 2.5);
    auto* coin = Field(*dialog, "amount_coin_line_edit");
    auto* dollars = Field(*dialog, "amount_equivalent_line_edit");

    Retype(coin, "3");
    EXPECT_EQ(dollars->text(), "7.50");
    Retype(dollars, "10");
    EXPECT_EQ(coin->text(), "4");
    EXPECT_EQ(dollars->text(), "10");
    // More dollars than the balance buys: once the user leaves the field the coins are
    // clamped, and the dollars follow them.
    Enter(dollars, "12");
    EXPECT_EQ(coin->text(), "4");
    EXPECT_EQ(dollars->text(), "10.00");

    // A new price converts from the field typed last: dollars now.
    Retype(dollars, "5");
    AnnouncePrice(Unit("ETH"), 5);
    EXPECT_EQ(coin->text(), "1");
    EXPECT_EQ(dollars->text(), "5");
    // Coins after a percent button.
    QTest::mouseClick(Child<QPushButton>(*dialog, "amount_25_push_button"), Qt::LeftButton);
    AnnouncePrice(Unit("ETH"), 2);
    EXPECT_EQ(coin->text(), "1");
    EXPECT_EQ(dollars->text(), "2.00");
    // Quotes of another currency change nothing.
    AnnouncePrice(Unit("BTC"), 30000);
    EXPECT_EQ(dollars->text(), "2.00");

    Retype(dollars, "");
    EXPECT_EQ(coin->text(), "0");
    EXPECT_EQ(dollars->text(), "0.00");
    Retype(coin, "");
    EXPECT_EQ(coin->text(), "");
    EXPECT_EQ(dollars->text(), "0.00");
}

// Quotes the program already has price the amounts from the moment the dialog opens, and the
// service is asked for fresh ones at once.
TEST_F(AmountPageTest, QuotesAtHandPriceTheAmountsFromTheStart)
{
    SendCoinsDialog::RegisterMetatypes();
    quotesServer_.Script({ kalvren::test::TestQuotesServer::Valid({ 2, 2.5 }, 1e9, 1e6) });
    QSignalSpy answered(&quotes_, &QuotesManager::QuotesRequestComplete);
    quotes_.update(Unit("ETH"));
    ASSERT_TRUE(SpinUntil([&] { return answered.size() == 1; }, 10s));
    ASSERT_TRUE(quotes_.GetCachedMarketInfo(Unit("ETH")));

    const std::size_t asked = quotesServer_.Requests().size();
    SendCoinsDialog* dialog = OpenWithData(ether_);
    EXPECT_TRUE(SpinUntil([&] { return quotesServer_.Requests().size() > asked; }, 10s));
    Retype(Field(*dialog, "amount_coin_line_edit"), "2");
    EXPECT_EQ(Field(*dialog, "amount_equivalent_line_edit")->text(), "5.00");
}

// A token's amounts convert at the token's own price; Ether's price is only for its fee.
TEST_F(AmountPageTest, TokenAmountsConvertAtTheTokensPrice)
{
    SendCoinsDialog* dialog = OpenWithData(tether_);
    auto* coin = Field(*dialog, "amount_coin_line_edit");
    auto* dollars = Field(*dialog, "amount_equivalent_line_edit");
    AnnouncePrice(Unit("ETH"), 3000);
    Retype(coin, "2");
    EXPECT_EQ(dollars->text(), "") << "no token price yet";
    EXPECT_EQ(dollars->placeholderText(), "-");
    AnnouncePrice(Unit("USDT"), 0.998);
    EXPECT_EQ(dollars->text(), "2.00");
    Retype(coin, "3");
    EXPECT_EQ(dollars->text(), "2.99");
}

// Offline, with no price from the quotes service: no dollar figure of the page reads as zero.
// The dollar field shows the quote cards' unknown mark, the fee reads as not estimated until
// there is an amount, and the estimate's dollars as unknown.
TEST_F(AmountPageTest, WithoutAPriceTheDollarsReadAsUnknownNotZero)
{
    SendCoinsDialog* dialog = OpenWithData(bitcoin_);
    auto* coin = Field(*dialog, "amount_coin_line_edit");
    auto* dollars = Field(*dialog, "amount_equivalent_line_edit");
    const auto expectUnknownDollars = [&](const char* when) {
        EXPECT_EQ(dollars->text(), "") << when;
        EXPECT_EQ(dollars->placeholderText(), "-") << when;
    };
    expectUnknownDollars("before an amount");
    auto* fee = Child<QLabel>(*dialog, "amount_fee_coin_label");
    auto* feeDollars = Child<QLabel>(*dialog, "amount_fee_equivalent_label");
    EXPECT_EQ(fee->text(), "... BTC");
    EXPECT_EQ(feeDollars->text(), "$...");
    Retype(coin, "0.5");
    expectUnknownDollars("typing");
    coin->clearFocus();
    expectUnknownDollars("typed");
    Retype(coin, "");
    expectUnknownDollars("emptied");
    Retype(coin, "0.25");
    // The estimate comes from the account's cached data, none here: a failed one.
    ASSERT_TRUE(SpinUntil([&] { return fee->text() != "... BTC"; }, 10s));
    EXPECT_EQ(feeDollars->text(), "$-");
    kalvren::test::ExpectScreenshot(*dialog, "offline", 0.1);

    // A price arrives: the dollars are known, and the field's hint is a zero amount again.
    AnnouncePrice(Unit("BTC"), 40000);
    EXPECT_EQ(dollars->text(), "10000.00");
    EXPECT_EQ(dollars->placeholderText(), "0.00");
}

TEST_F(AmountPageTest, DollarsWithoutQuotesOrPriceAreRefused)
{
    SendCoinsDialog* dialog = OpenWithData(bitcoin_);
    auto* coin = Field(*dialog, "amount_coin_line_edit");
    auto* dollars = Field(*dialog, "amount_equivalent_line_edit");
    Retype(dollars, "5");
    EXPECT_EQ(dollars->text(), "");
    EXPECT_EQ(Notifications().back(), "Market information is not available");

    AnnouncePrice(Unit("BTC"), 1e-13);
    Retype(coin, "0.2");
    Retype(dollars, "7");
    EXPECT_EQ(coin->text(), "0") << "a price of about nothing buys no coins";
}

TEST_F(AmountPageTest, ContinueNeedsDataAndAnAmount)
{
    {
        // Before its first data has arrived (no event handled yet); the button sits under the
        // overlay then, so its click is sent directly.
        SendCoinsDialog loading(Handle(bitcoin_), &quotes_, &informer_, screens_.background, nullptr);
        emit Child<QPushButton>(loading, "amount_continue_push_button")->clicked();
        EXPECT_EQ(Notifications().back(), "Currency data not found");
    }
    SendCoinsDialog* dialog = OpenWithData(bitcoin_);
    Paste(Field(*dialog, "amount_address_line_edit"), "tb1qrp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3q0sl5k7");
    auto* coin = Field(*dialog, "amount_coin_line_edit");
    const std::pair<const char*, const char*> refused[] = {
        { "", "Enter the amount to send" },
        { "0", "The amount to send must be above 0" },
        { "0.00", "The amount to send must be above 0" },
    };
    for (const auto& [amount, why] : refused) {
        Retype(coin, amount);
        notifications_.clear();
        Continue(*dialog);
        EXPECT_TRUE(InErrorStyle(coin)) << '"' << amount << '"';
        EXPECT_FALSE(Locked(*dialog));
        EXPECT_EQ(Notifications(), std::vector<QString> { why }) << '"' << amount << '"';
    }
    Retype(coin, "0.01");
    Continue(*dialog);
    EXPECT_FALSE(InErrorStyle(coin));
    EXPECT_TRUE(Locked(*dialog));
    EXPECT_EQ(Overlay(*dialog)->GetStatus(), "Preparing transaction...");
}

// The recipient is checked in full for the account's own network before anything is built
// for it: checksum, network, chain, and not the account itself in any letter case.
TEST_F(AmountPageTest, RecipientAddressesAreCheckedForTheAccountsNetwork)
{
    kalvren::BitcoinAccount mainnet(Unit("BTC"), false, &electrum_, pool_);
    kalvren::BitcoinAccount regtest(Unit("BTC"), true, kalvren::test::BcoinRegtest::Network(), &electrum_, pool_);
    const std::string regtestAddress
        = segwit_addr::encode(kalvren::test::BcoinRegtest::Network().bech32Prefix, 0, std::vector<std::uint8_t>(20, 7));
    kalvren::crypto::Hash160 hash {};
    hash.fill(9);
    const std::string testnetScriptHash = kalvren::bitcoin::PaymentAddress(0xc4, hash).Encode();
    const auto upper = [](std::string text) {
        std::transform(text.begin(), text.end(), text.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
        return text;
    };
    const std::string ownEther = ether_.GetAddress();
    const std::string ownEtherUpper = "0x" + upper(ownEther.substr(2));

    const QString malformed = "The recipient address is not a valid %1 address: check it for typos";
    const QString otherNetwork = "The recipient address belongs to another Bitcoin network";
    const QString own = "The recipient address is this account's own address";
    const QString checksum = "The letter case of the recipient address does not match its checksum: check it for typos";
    const struct {
        kalvren::core::api::Account& account;
        std::string address;
        // Empty: accepted.
        QString refusal;
    } cases[] = {
        { bitcoin_, "tb1qw508d6qejxtdg4y5r3zarvary0c5xw7kxpjzsx", "" },
        { bitcoin_, "TB1QW508D6QEJXTDG4Y5R3ZARVARY0C5XW7KXPJZSX", "" },
        { bitcoin_, "tb1qrp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3q0sl5k7", "" },
        { bitcoin_, "mipcBbFg9gMiCh81Kj8tqqdgoZub1ZJRfn", "" },
        { bitcoin_, testnetScriptHash, "" },
        { bitcoin_, "tb1qw508d6qejxtdg4y5r3zarvary0c5xw7kxpjzsy", malformed.arg("Bitcoin") },
        { bitcoin_, "tb1qw508d6qejxtdg4y5r3zarvary0c5xw7kxpjzs", malformed.arg("Bitcoin") },
        { bitcoin_, "tb1qW508d6qejxtdg4y5r3zarvary0c5xw7kxpjzsx", malformed.arg("Bitcoin") },
        { bitcoin_, "mipcBbFg9gMiCh81Kj8tqqdgoZub1ZJRfm", malformed.arg("Bitcoin") },
        { bitcoin_, "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4", otherNetwork },
        { bitcoin_, "1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN2", otherNetwork },
        { bitcoin_, "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed", "The recipient address is not a Bitcoin address" },
        { bitcoin_, bitcoin_.GetAddress(), own },
        { bitcoin_, upper(bitcoin_.GetAddress()), own },
        { bitcoin_, "", "Enter the recipient's address" },
        { mainnet, "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4", "" },
        { mainnet, "1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN2", "" },
        { mainnet, "tb1qw508d6qejxtdg4y5r3zarvary0c5xw7kxpjzsx", otherNetwork },
        { mainnet, upper(mainnet.GetAddress()), own },
        { regtest, regtestAddress, "" },
        { regtest, regtest.GetAddress(), own },
        { regtest, "tb1qw508d6qejxtdg4y5r3zarvary0c5xw7kxpjzsx", otherNetwork },
        { ether_, "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed", "" },
        { ether_, "0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed", "" },
        { ether_, "0x52908400098527886E0F7030069857D2E4169EE7", "" },
        { ether_, "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAeD", checksum },
        { ether_, "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAe", malformed.arg("Ethereum") },
        { ether_, "5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed", "Enter the recipient's address" }, // not typed
        { ether_, "tb1qw508d6qejxtdg4y5r3zarvary0c5xw7kxpjzsx", "Enter the recipient's address" }, // not typed
        { ether_, ownEtherUpper, own },
        { tether_, "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359", "" },
        { tether_, "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5D359", checksum },
        { tether_, "mipcBbFg9gMiCh81Kj8tqqdgoZub1ZJRfn", "Enter the recipient's address" }, // not typed
        { tether_, ownEtherUpper, own },
    };
    CacheBalance("Account::BTC::Balance", "40000000", "0");
    for (const auto& c : cases) {
        const std::string label = c.account.GetCurrencyUnit().code.toStdString() + " "
            + (c.account.IsTestnet() ? "" : "main ") + c.address;
        notifications_.clear();
        SendCoinsDialog* dialog = OpenWithData(c.account);
        auto* address = Field(*dialog, "amount_address_line_edit");
        Paste(address, QString::fromStdString(c.address));
        Retype(Field(*dialog, "amount_coin_line_edit"), "0.1");
        Continue(*dialog);
        if (c.refusal.isEmpty()) {
            EXPECT_TRUE(Locked(*dialog)) << label << ": accepted";
            EXPECT_FALSE(InErrorStyle(address)) << label;
            EXPECT_TRUE(Notifications().empty()) << label;
        } else {
            EXPECT_FALSE(Locked(*dialog)) << label << ": refused";
            EXPECT_TRUE(InErrorStyle(address)) << label;
            EXPECT_EQ(Notifications(), std::vector<QString> { c.refusal }) << label;
            // Corrected and left, the field loses its mark.
            Paste(address, QString::fromStdString(c.account.GetCurrencyUnit().code == "BTC"
                    ? "tb1qw508d6qejxtdg4y5r3zarvary0c5xw7kxpjzsx"
                    : "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed"));
            Field(*dialog, "amount_coin_line_edit")->setFocus();
            EXPECT_FALSE(InErrorStyle(address)) << label << ": corrected";
        }
        delete dialog;
    }
}

// The amount page of each account, filled in, priced and with its balance: texts that fit,
// nothing cut, nothing over anything else.
TEST_F(AmountPageTest, ScreenshotsOfTheAmountPage)
{
    const struct {
        kalvren::core::api::Account& account;
        const char* address;
        const char* amount;
        double price;
    } pages[] = {
        { bitcoin_, "tb1qrp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3q0sl5k7", "0.12345678", 43210.5 },
        { ether_, "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed", "1.000000000000000001", 2345.67 },
        { tether_, "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359", "9.999999", 0.9998 },
    };
    for (const auto& page : pages) {
        SendCoinsDialog* dialog = OpenWithData(page.account);
        AnnouncePrice(page.account.GetCurrencyUnit(), page.price);
        Paste(Field(*dialog, "amount_address_line_edit"), page.address);
        Retype(Field(*dialog, "amount_coin_line_edit"), page.amount);
        QTest::mouseClick(Child<QPushButton>(*dialog, "amount_50_push_button"), Qt::LeftButton);
        Retype(Field(*dialog, "amount_coin_line_edit"), page.amount);
        // Once the user leaves it, the amount shows from its leading digits: the field scrolls
        // to where its cursor stands.
        Field(*dialog, "amount_address_line_edit")->setFocus();
        EXPECT_EQ(Field(*dialog, "amount_coin_line_edit")->cursorPosition(), 0);
        kalvren::test::ExpectScreenshot(*dialog, page.account.GetCurrencyUnit().code, 0.1);
    }
    // An amount lowered to the balance, with the notice under it.
    SendCoinsDialog* lowered = OpenWithData(bitcoin_);
    Paste(Field(*lowered, "amount_address_line_edit"), pages[0].address);
    Enter(Field(*lowered, "amount_coin_line_edit"), "2");
    kalvren::test::ExpectScreenshot(*lowered, "lowered", 0.1);
    // A balance not known yet.
    kalvren::core::cache::GlobalCache::SetValueImpl(QVariant(), "Account::BTC::Balance");
    SendCoinsDialog* unknown = OpenWithData(bitcoin_);
    ASSERT_EQ(Child<QLabel>(*unknown, "amount_available_label")->text(), "... BTC");
    kalvren::test::ExpectScreenshot(*unknown, "unknown-balance", 0.1);
    CacheBalance("Account::BTC::Balance", "40000000", "10000000");
    // Busy: the overlay over the whole dialog, its corners included.
    SendCoinsDialog* busy = OpenWithData(bitcoin_);
    Paste(Field(*busy, "amount_address_line_edit"), pages[0].address);
    Retype(Field(*busy, "amount_coin_line_edit"), "0.1");
    Continue(*busy);
    ASSERT_TRUE(Locked(*busy));
    kalvren::test::ExpectScreenshot(*busy, "preparing", 0.1);
}

// At the dialog's smallest size a dollar amount of six digits before the point shows whole,
// from its first digit to its last, once the user has left the field.
TEST_F(AmountPageTest, ALargeDollarAmountShowsWholeAtTheSmallestSizeScreenshot)
{
    SendCoinsDialog* dialog = OpenWithData(bitcoin_);
    AnnouncePrice(bitcoin_.GetCurrencyUnit(), 375625);
    dialog->resize(dialog->minimumSizeHint());
    Paste(Field(*dialog, "amount_address_line_edit"), "tb1qrp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3q0sl5k7");
    Retype(Field(*dialog, "amount_coin_line_edit"), "0.4");
    Field(*dialog, "amount_address_line_edit")->setFocus();
    QLineEdit* equivalent = Field(*dialog, "amount_equivalent_line_edit");
    ASSERT_EQ(equivalent->text(), "150250.00");
    const QMargins margins = equivalent->textMargins();
    // QLineEdit keeps two pixels each side of its text inside its frame.
    const int room = equivalent->contentsRect().width() - margins.left() - margins.right() - 4;
    EXPECT_LE(equivalent->fontMetrics().horizontalAdvance(equivalent->text()), room);
    EXPECT_EQ(equivalent->cursorPosition(), 0) << "shown from its first digit";
    kalvren::test::ExpectScreenshot(*dialog, "large-equivalent", 0.1);
}

} // namespace amount_page_test
