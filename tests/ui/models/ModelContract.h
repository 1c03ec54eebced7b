#pragma once

#include <QAbstractItemModelTester>
#include <QStringList>

#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace kalvren::test {

// QAbstractItemModelTester over models for as long as this lives, with every breach of the
// model contract it finds collected instead of ending the program, so that a test can say
// which ones it expects: the table models end each refresh with one dataChanged over all
// cells, which on an empty table names invalid indexes, and the screens rely on it.
// The breaches come as warnings, caught process-wide: one contract at a time.
class ModelContract {
public:
    explicit ModelContract(std::initializer_list<QAbstractItemModel*> models)
    {
        if (s_active)
            throw std::logic_error("one model contract at a time");
        s_active = true;
        s_failures = QStringList();
        s_previous = qInstallMessageHandler(&ModelContract::Collect);
        for (QAbstractItemModel* model : models) {
            m_testers.push_back(std::make_unique<QAbstractItemModelTester>(
                model, QAbstractItemModelTester::FailureReportingMode::Warning));
        }
    }
    explicit ModelContract(QAbstractItemModel* model) : ModelContract({ model }) {}
    ModelContract(const ModelContract&) = delete;
    ModelContract& operator=(const ModelContract&) = delete;
    ~ModelContract()
    {
        m_testers.clear();
        qInstallMessageHandler(s_previous);
        s_active = false;
    }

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
    static void Collect(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (type == QtWarningMsg && qstrcmp(context.category, "qt.modeltest") == 0 && message.contains("FAIL!"))
            s_failures.append(message);
        else if (s_previous != nullptr)
            s_previous(type, context, message);
    }

    static inline bool s_active = false;
    static inline QStringList s_failures;
    static inline QtMessageHandler s_previous = nullptr;
    std::vector<std::unique_ptr<QAbstractItemModelTester>> m_testers;
};

} // namespace kalvren::test
