/*
 * Prefixes relative paths with the source or build root fixed by macros at compile time.
 */
#include "support/BuildPaths.h"

namespace kalvren::test {

QString SourcePath(const QString& relative) { return QStringLiteral(KALVREN_SOURCE_DIR "/") + relative; }

QString BuildPath(const QString& relative) { return QStringLiteral(KALVREN_BINARY_DIR "/") + relative; }

} // namespace kalvren::test
