#include "orderservice/DataPacking.h"

#include "generic-p2p-message.pb.h"
#include "support/ToolRun.h"

#include <QByteArray>
#include <QFile>

#include <nlohmann/json.hpp>
#include <zlib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <stdexcept>

// Every allocation through operator new is measured while a test asks for it, so that a reader
// which trusts a stated length before checking it shows up as one huge request.
namespace data_packing_test {
std::atomic<bool> g_measuring { false };
std::atomic<std::size_t> g_largestRequest { 0 };
} // namespace data_packing_test

void* operator new(std::size_t size)
{
    if (data_packing_test::g_measuring.load()) {
        std::size_t largest = data_packing_test::g_largestRequest.load();
        while (size > largest && !data_packing_test::g_largestRequest.compare_exchange_weak(largest, size)) {
        }
    }
    if (void* memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}

void operator delete(void* memory) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}

namespace data_packing_test {

using namespace kalvren::orderservice;
using nlohmann::json;

constexpr auto kLogger = kalvren::log::OrderServiceClient;

std::string Hex(const std::string& bytes)
{
    return QByteArray::fromStdString(bytes).toHex().toStdString();
}

std::string FromHex(const std::string& hex)
{
    return QByteArray::fromHex(QByteArray::fromStdString(hex)).toStdString();
}

std::string Base64(const std::string& bytes)
{
    return QByteArray::fromStdString(bytes).toBase64().toStdString();
}

std::string BigEndian(std::uint32_t length)
{
    return { static_cast<char>(length >> 24), static_cast<char>(length >> 16), static_cast<char>(length >> 8),
        static_cast<char>(length) };
}

std::string Zlib(const std::string& raw)
{
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string stream(size, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(stream.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                  static_cast<uLong>(raw.size()), 9),
        Z_OK);
    stream.resize(size);
    return stream;
}

// Messages of the kinds and sizes that travel: nothing, one byte, a real peer message, bytes
// that do not compress, and a long text that does.
std::vector<std::string> Samples()
{
    kalvren::peertopeer::protocol::GenericP2pMessage message;
    message.set_message_id("{3d1f3a8e-0b51-4a7e-9f49-0c9d7e8b1a22}");
    message.set_message_type(kalvren::peertopeer::protocol::swap_start);
    message.mutable_swap_start()->set_order_id("order-7");
    message.mutable_swap_start()->set_maker_id("{maker}");
    message.mutable_swap_start()->set_taker_id("{taker}");

    std::mt19937 generator(21);
    std::string noise(200000, '\0');
    for (auto& byte : noise)
        byte = static_cast<char>(generator());
    std::string text;
    while (text.size() < 1024 * 1024)
        text += "order book line with a price of 0.0421 and an amount of 7.25\n";
    return { "", std::string(1, '\0'), message.SerializeAsString(), noise, text };
}

// Debian's Python reads what this side packed, and packs and encodes the samples its own way.
const char kPython[] = R"(
import base64, json, struct, sys, zlib
def unpack(text):
    raw = base64.b64decode(text, validate=True)
    (length,) = struct.unpack(">I", raw[:4])
    data = zlib.decompress(raw[4:]) if len(raw) > 4 else b""
    if len(data) != length:
        raise SystemExit("stated %d, unpacked %d" % (length, len(data)))
    return data
job = json.load(sys.stdin)
samples = [bytes.fromhex(h) for h in job["samples"]]
json.dump({
    "unpacked": [unpack(t).hex() for t in job["packed"]],
    "plainDecoded": [base64.b64decode(t, validate=True).hex() for t in job["plain"]],
    "packed": [base64.b64encode(struct.pack(">I", len(s)) + zlib.compress(s, 9)).decode() for s in samples],
    "plain": [base64.b64encode(s).decode() for s in samples],
}, sys.stdout)
)";

TEST(DataPackingTest, PythonReadsWhatWePackAndWeReadWhatItPacks)
{
    const QString python = "/usr/bin/python3";
    if (!QFile::exists(python))
        GTEST_SKIP() << "Debian's python3 is not installed";
    const auto samples = Samples();
    json job { { "samples", json::array() }, { "packed", json::array() }, { "plain", json::array() } };
    for (const auto& sample : samples) {
        job["samples"].push_back(Hex(sample));
        job["packed"].push_back(PackData(sample));
        job["plain"].push_back(EncodePlainData(sample));
    }
    const auto run = kalvren::test::RunTool(python, { "-c", kPython }, QByteArray::fromStdString(job.dump()));
    ASSERT_TRUE(run.started);
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    const json answer = json::parse(run.output.toStdString());

    for (std::size_t index = 0; index < samples.size(); ++index) {
        SCOPED_TRACE("sample " + std::to_string(index) + " of " + std::to_string(samples[index].size()) + " bytes");
        EXPECT_EQ(FromHex(answer["unpacked"][index]), samples[index]);
        EXPECT_EQ(FromHex(answer["plainDecoded"][index]), samples[index]);
        EXPECT_EQ(UnpackData(answer["packed"][index], kLogger), samples[index]);
        EXPECT_EQ(answer["plain"][index], EncodePlainData(samples[index]));
        EXPECT_EQ(DecodePlainData(answer["plain"][index], kLogger), samples[index]);
    }
}

TEST(DataPackingTest, EmptyMessagesAndTheLimit)
{
    // The length alone, as the service and older clients write an empty message.
    EXPECT_EQ(PackData(""), "AAAAAA==");
    EXPECT_EQ(UnpackData("AAAAAA==", kLogger), std::string());
    EXPECT_EQ(EncodePlainData(""), "");
    EXPECT_EQ(DecodePlainData("", kLogger), std::string());
    // An OrderRequest asking for swap orders: field 1, value 1.
    EXPECT_EQ(EncodePlainData("\x08\x01"), "CAE=");

    const std::string largest(kMaxUnpackedBytes, 'z');
    EXPECT_EQ(UnpackData(PackData(largest), kLogger), largest);
    EXPECT_THROW(PackData(largest + "z"), std::length_error);
}

TEST(DataPackingTest, RefusesCorruptDataWithoutTrustingItsLength)
{
    const std::string hello = "hello, peer";
    const std::string stream = Zlib(hello);
    std::string flipped = stream;
    flipped[stream.size() / 2] = static_cast<char>(flipped[stream.size() / 2] ^ 0x55);
    struct Case {
        const char* name;
        std::string packed;
    };
    const Case cases[] = {
        { "characters outside the alphabet", "AAAA*AAA" },
        { "a line break inside", "AAAA\nAAA=" },
        { "URL-safe alphabet", Base64(BigEndian(1) + Zlib("\xfb")).replace(4, 1, "_") },
        { "missing padding", "AAAAAA" },
        { "misplaced padding", "AA=A" },
        { "no room for the length", Base64("\x00\x00") },
        { "nothing at all", "" },
        { "not a zlib stream", Base64(BigEndian(5) + "plain") },
        { "a damaged zlib stream", Base64(BigEndian(static_cast<std::uint32_t>(hello.size())) + flipped) },
        { "a zlib stream cut short", Base64(BigEndian(static_cast<std::uint32_t>(hello.size())) + stream.substr(0, stream.size() - 3)) },
        { "bytes after the stream", Base64(BigEndian(static_cast<std::uint32_t>(hello.size())) + stream + "junk") },
        { "a length above the content", Base64(BigEndian(static_cast<std::uint32_t>(hello.size() + 1)) + stream) },
        { "a length below the content", Base64(BigEndian(static_cast<std::uint32_t>(hello.size() - 1)) + stream) },
        { "a zero length before content", Base64(BigEndian(0) + stream) },
        { "a zero length before junk", Base64(BigEndian(0) + "x") },
        { "a huge length", Base64(BigEndian(0xFFFFFFFFu) + stream) },
        { "one byte over the limit", Base64(BigEndian(static_cast<std::uint32_t>(kMaxUnpackedBytes + 1)) + stream) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_largestRequest = 0;
        g_measuring = true;
        std::optional<std::string> unpacked;
        EXPECT_NO_THROW(unpacked = UnpackData(c.packed, kLogger));
        g_measuring = false;
        EXPECT_FALSE(unpacked);
        EXPECT_LT(g_largestRequest.load(), 4096u);
    }

    // A small stream that claims the whole limit is given no more room than the limit.
    const std::string bomb = Base64(BigEndian(static_cast<std::uint32_t>(kMaxUnpackedBytes)) + Zlib(std::string(kMaxUnpackedBytes + 1, '\0')));
    EXPECT_FALSE(UnpackData(bomb, kLogger));

    for (const char* text : { "AAAA*AAA", "AAAAAA", "CAE", "CA E=" })
        EXPECT_FALSE(DecodePlainData(text, kLogger)) << text;
    EXPECT_FALSE(DecodePlainData(std::string(kMaxUnpackedBytes / 3 * 4 + 8, 'A'), kLogger));
}

} // namespace data_packing_test
