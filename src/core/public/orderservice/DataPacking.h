#pragma once

#include "common/Log.h"

#include <cstddef>
#include <optional>
#include <string>

namespace kalvren::orderservice {

// The largest message a packed "data" member may unpack to; a larger stated length is refused
// before anything is allocated.
inline constexpr std::size_t kMaxUnpackedBytes = 16 * 1024 * 1024;

// Packed form of protobuf bytes: the uncompressed length as 4 bytes big-endian, then the bytes
// compressed by zlib at level 9, all as standard base64 with padding and no line breaks. Empty
// input packs to four zero bytes ("AAAAAA=="). Input above kMaxUnpackedBytes, which no reader
// takes, throws std::length_error.
std::string PackData(const std::string& raw);

// The bytes of a packed text, or nothing (logged on `logger`) when the text is not strict
// base64 or longer than any packed message of `maxBytes` can be, the stated length exceeds
// `maxBytes`, the zlib stream is corrupt or has bytes after its end, or it does not unpack to
// exactly the stated length.
std::optional<std::string> UnpackData(
    const std::string& packed, kalvren::log::Instance logger, std::size_t maxBytes = kMaxUnpackedBytes);

// Plain form: standard base64 of the bytes, not compressed.
std::string EncodePlainData(const std::string& raw);

// The bytes of a plain text, or nothing (logged on `logger`) when it is not strict base64 or
// would hold more than kMaxUnpackedBytes.
std::optional<std::string> DecodePlainData(const std::string& text, kalvren::log::Instance logger);

} // namespace kalvren::orderservice
