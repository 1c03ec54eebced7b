#include "support/QrReader.h"

#include "support/ToolRun.h"

#include <QImage>
#include <QTemporaryDir>

#include <stdexcept>

namespace kalvren::test {

std::string ReadQrCode(const QImage& image)
{
    QTemporaryDir directory;
    const QString path = directory.filePath("symbol.png");
    if (!image.save(path))
        throw std::runtime_error("the image could not be saved for zbarimg");
    const ToolRun run = RunTool("zbarimg", {"--raw", "-q", path});
    if (!run.started)
        throw std::runtime_error("zbarimg (zbar-tools) is needed");
    std::string text = run.output.toStdString();
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

} // namespace kalvren::test
