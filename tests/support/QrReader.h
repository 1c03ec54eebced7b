#pragma once

#include <string>

class QImage;

namespace kalvren::test {

// The text of the QR symbol in `image` as zbarimg (zbar-tools) reads it, without the closing
// line break; empty when it reads none.
std::string ReadQrCode(const QImage& image);

} // namespace kalvren::test
