#include "wallet/ConnectionNotices.h"

#include <gtest/gtest.h>

namespace connection_notices_test {

using kalvren::core::api::NotificationType;
using kalvren::wallet::ConnectionNotices;

// What each service reports, in the user's words; reports that are no failure tell nothing.
TEST(ConnectionNoticesTest, FailureReportsBecomeTheUsersWords)
{
    const struct {
        NotificationType type;
        const char* report;
        const char* reason;
    } cases[] = {
        { NotificationType::Error, "ElectrumObserver service: socket error - HostNotFoundError", "host not found" },
        { NotificationType::Error, "OrderServiceClient service: socket error - ConnectionRefusedError",
            "connection refused" },
        { NotificationType::Error, "ElectrumObserver service: socket error - SslHandshakeFailedError",
            "ssl handshake failed" },
        { NotificationType::Warning, "ElectrumObserver service: disconnected", "disconnected" },
        { NotificationType::Warning, "OrderServiceClient service: disconnected from Order server", "disconnected" },
        { NotificationType::Warning, "EthereumObserver service: web3 unconnected", "the node does not answer" },
        { NotificationType::Warning, "EthereumObserver service: etherscan unconnected",
            "the block explorer does not answer" },
        { NotificationType::Error, "EthereumObserver service: The host name did not match", "The host name did not match" },
        // An attempt, or good news, is no failure.
        { NotificationType::Warning, "ElectrumObserver service: reconnect", "" },
        { NotificationType::Success, "ElectrumObserver service: connected", "" },
        { NotificationType::Success, "OrderServiceClient service: connected to Order server", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.report);
        EXPECT_EQ(ConnectionNotices::FailureReason(c.type, QString::fromUtf8(c.report)), QString::fromUtf8(c.reason));
    }
}

} // namespace connection_notices_test
