#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace kalvren::test {

// The outcome of one run of an outside program.
struct ToolRun {
    bool started = false;
    int exitCode = -1;
    QByteArray output;
    QByteArray errors;
};

// Runs `program` to its end (at most a minute) with `input` on its standard input.
ToolRun RunTool(const QString& program, const QStringList& arguments, const QByteArray& input = {});

} // namespace kalvren::test
