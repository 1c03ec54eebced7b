#pragma once

#include <QByteArray>
#include <QCommandLineParser>
#include <QDir>
#include <QString>
#include <QStringList>

// For the mains of the tests' own programs, which decide from their options how to make their
// application object and so parse them before it exists.
namespace kalvren::test {

// Parses the process's arguments with `parser`. Returns false on an unknown option, with the
// reason in parser.errorText().
inline bool ParseProgramArguments(QCommandLineParser& parser, int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return parser.parse(arguments);
}

// Makes `folder` (created when missing) the data folder of the process: every file of the
// installation lies below it, and so outlives a restart on the same folder. Returns false when
// `folder` is empty or cannot be made.
inline bool UseDataFolder(const QString& folder)
{
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return false;
    qputenv("XDG_DATA_HOME", folder.toUtf8());
    return true;
}

} // namespace kalvren::test
