#include "orderservice/DataPacking.h"

#include <QByteArray>

#include <zlib.h>

#include <cstdint>
#include <new>
#include <stdexcept>

namespace kalvren::orderservice {
namespace {

constexpr std::size_t kLengthBytes = 4;

// Strict decoding: a character outside the alphabet, missing or misplaced padding refuses the
// text instead of being skipped, and so does a text too long to hold `maxBytes` bytes.
std::optional<QByteArray> FromBase64(const std::string& text, std::size_t maxBytes)
{
    if (text.size() % 4 != 0 || text.size() > (maxBytes + 2) / 3 * 4)
        return std::nullopt;
    auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text),
        QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok)
        return std::nullopt;
    return std::move(decoded.decoded);
}

std::string ToBase64(const QByteArray& bytes)
{
    return bytes.toBase64(QByteArray::Base64Encoding).toStdString();
}

std::uint32_t ReadLength(const QByteArray& bytes)
{
    const auto byte = [&bytes](int index) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[index])); };
    return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

// Inflates exactly `length` bytes from a complete zlib stream that fills all of `stream`.
std::optional<std::string> Inflate(const char* stream, std::size_t streamBytes, std::size_t length)
{
    std::string out(length, '\0');
    z_stream inflater {};
    if (inflateInit(&inflater) != Z_OK)
        throw std::bad_alloc();
    inflater.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream));
    inflater.avail_in = static_cast<uInt>(streamBytes);
    inflater.next_out = reinterpret_cast<Bytef*>(out.data());
    inflater.avail_out = static_cast<uInt>(length);
    // One call with all input and all room: anything short of the stream's end means the
    // stream is corrupt, cut short, or longer than the stated length.
    const int status = inflate(&inflater, Z_FINISH);
    const bool whole = status == Z_STREAM_END && inflater.avail_out == 0 && inflater.avail_in == 0;
    inflateEnd(&inflater);
    if (!whole)
        return std::nullopt;
    return out;
}

} // namespace

std::string PackData(const std::string& raw)
{
    if (raw.size() > kMaxUnpackedBytes)
        throw std::length_error("peer message too large to pack");
    const auto length = static_cast<std::uint32_t>(raw.size());
    QByteArray packed(static_cast<int>(kLengthBytes), '\0');
    packed[0] = static_cast<char>(length >> 24);
    packed[1] = static_cast<char>(length >> 16);
    packed[2] = static_cast<char>(length >> 8);
    packed[3] = static_cast<char>(length);
    if (!raw.empty()) {
        uLongf compressedBytes = compressBound(static_cast<uLong>(raw.size()));
        packed.resize(static_cast<int>(kLengthBytes + compressedBytes));
        const int status = compress2(reinterpret_cast<Bytef*>(packed.data() + kLengthBytes), &compressedBytes,
            reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION);
        // With a buffer of compressBound bytes only a failed allocation can stop zlib.
        if (status != Z_OK)
            throw std::bad_alloc();
        packed.resize(static_cast<int>(kLengthBytes + compressedBytes));
    }
    return ToBase64(packed);
}

std::optional<std::string> UnpackData(const std::string& packed, kalvren::log::Instance logger, std::size_t maxBytes)
{
    const auto bytes = FromBase64(packed, kLengthBytes + compressBound(static_cast<uLong>(maxBytes)));
    if (!bytes) {
        KLOG(logger, kalvren::log::warning) << "packed data refused: not base64, or too long";
        return std::nullopt;
    }
    if (static_cast<std::size_t>(bytes->size()) < kLengthBytes) {
        KLOG(logger, kalvren::log::warning) << "packed data refused: no length";
        return std::nullopt;
    }
    const std::uint32_t length = ReadLength(*bytes);
    if (length > maxBytes) {
        KLOG(logger, kalvren::log::warning) << "packed data refused: stated length " << length << " over the limit";
        return std::nullopt;
    }
    const std::size_t streamBytes = static_cast<std::size_t>(bytes->size()) - kLengthBytes;
    // An empty message may be the length alone.
    if (length == 0 && streamBytes == 0)
        return std::string();
    auto unpacked = Inflate(bytes->constData() + kLengthBytes, streamBytes, length);
    if (!unpacked) {
        KLOG(logger, kalvren::log::warning) << "packed data refused: corrupt, or not of the stated length " << length;
    }
    return unpacked;
}

std::string EncodePlainData(const std::string& raw)
{
    return ToBase64(QByteArray::fromStdString(raw));
}

std::optional<std::string> DecodePlainData(const std::string& text, kalvren::log::Instance logger)
{
    const auto bytes = FromBase64(text, kMaxUnpackedBytes);
    if (!bytes) {
        KLOG(logger, kalvren::log::warning) << "plain data refused: not base64, or too long";
        return std::nullopt;
    }
    return bytes->toStdString();
}

} // namespace kalvren::orderservice
