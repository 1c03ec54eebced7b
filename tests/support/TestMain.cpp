#include "network/Error.h"

#include "support/ProgramStores.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <cstdio>
#include <exception>
#include <string>

#if defined(KALVREN_LEAK_CHECK_IN_MAIN)
#include <sanitizer/lsan_interface.h>
#endif

// Qt's offscreen platform plugin keeps its screen objects until the process ends; the leak
// checker of the sanitizer build would otherwise report them in every test program.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libqoffscreen.so\nleak:QScreen::QScreen\nleak:libfontconfig.so\n";
}

namespace {

// GoogleTest calls an exception that is no std::exception "unknown"; the network error that a
// request's future throws to its waiter (no answer in time, a refusal) is one. It reports the
// failure while it still handles the exception, so this listener names the error beside it.
class NetworkErrorNamer : public ::testing::EmptyTestEventListener {
    void OnTestPartResult(const ::testing::TestPartResult& result) override
    {
        if (!result.failed() || std::string(result.message()).find("Unknown C++ exception") == std::string::npos)
            return;
        const std::exception_ptr thrown = std::current_exception();
        if (!thrown)
            return;
        try {
            std::rethrow_exception(thrown);
        } catch (const kalvren::core::Error& error) {
            std::printf("The unknown exception is a network request's error %d: \"%s\"\n", static_cast<int>(error.code),
                error.message.c_str());
            std::fflush(stdout);
        } catch (...) {
        }
    }
};

} // namespace

// Every test program runs with a Qt application object, as the program does, so that
// event loops, timers, sockets, resources and widgets behave as they do there. The data
// directory points into a fresh temporary folder so that no test touches a user's files. The
// process stores live as long as the application object, as in the program.
int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir dataHome;
    qputenv("XDG_DATA_HOME", dataHome.path().toUtf8());

    QApplication app(argc, argv);
    QApplication::setOrganizationName("Travoske");
    QApplication::setApplicationName("Ridad");
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new NetworkErrorNamer);
    int status = 0;
    {
        const kalvren::test::ProgramStores stores;
        status = RUN_ALL_TESTS();
        // As the program's shut-down does: a screen's load task still queued on Qt's pool uses
        // the stores, and may wait for answers that arrive on this thread.
        while (!QThreadPool::globalInstance()->waitForDone(10))
            QCoreApplication::processEvents();
    }
#if defined(KALVREN_LEAK_CHECK_IN_MAIN)
    // The leak check runs here, once, instead of at exit: the platform plugin's screens are
    // still held, so a clean run leaves nothing to report, and the symbolizer, which the
    // suppressions would start to name every reported frame, is never started.
    __lsan_do_leak_check();
#endif
    return status;
}
