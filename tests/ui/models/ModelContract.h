#pragma once

#include <QAbstractItemModelTester>
#include <QStringList>

#include <utility>

namespace kalvren::test {

// QAbstractItemModelTester over a model for as long as this lives, with every breach of the
// model contract it finds collected instead of ending the program, so that a test can say
// which ones it expects: the table models end each refresh with one dataChanged over all
// cells, which on an empty table names invalid indexes, and the screens rely on it.
class ModelContract {
public:
    explicit ModelContract(QAbstractItemModel* model)
        : m_installed(Install()), m_tester(model, QAbstractItemModelTester::FailureReportingMode::Warning)
    {
    }
    ModelContract(const ModelContract&) = delete;
    ModelContract& operator=(const ModelContract&) = delete;
    ~ModelContract() { qInstallMessageHandler(s_previous); }

    // The breaches found so far, each "FAIL! <check> returned FALSE (<place>)"; then forgotten.
    QStringList TakeFailures() { return std::exchange(s_failures, QStringList()); }

    // Whether each breach so far was the one of a dataChanged over the invalid indexes of an
    // empty table (and there was at least one); then forgotten.
    bool OnlyEmptyTableDataChanged()
    {
        const QStringList failures = TakeFailures();
        if (failures.isEmpty())
            return false;
        for (const QString& failure : failures) {
            if (!failure.contains("topLeft.isValid()") && !failure.contains("bottomRight.isValid()"))
                return false;
        }
        return true;
    }

private:
    static bool Install()
    {
        s_failures = QStringList();
        s_previous = qInstallMessageHandler(&ModelContract::Collect);
        return true;
    }

    static void Collect(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (type == QtWarningMsg && qstrcmp(context.category, "qt.modeltest") == 0 && message.contains("FAIL!"))
            s_failures.append(message);
        else if (s_previous != nullptr)
            s_previous(type, context, message);
    }

    static inline QStringList s_failures;
    static inline QtMessageHandler s_previous = nullptr;
    // Installs the handler before the tester's first checks.
    bool m_installed;
    QAbstractItemModelTester m_tester;
};

} // namespace kalvren::test
