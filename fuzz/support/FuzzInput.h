#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

// What every fuzz target shares: the fuzzer's bytes in the forms the readers take, and the
// two ways a target reports a fault beyond a crash or a sanitizer's report.
namespace kalvren::fuzz {

class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size);

    // The bytes not taken yet.
    std::string Text() const;
    QByteArray Bytes() const;
    QString Utf8() const;
    // The bytes parsed as the program parses a received JSON text: the discarded value when
    // they are not JSON.
    nlohmann::json Json() const;

    // Takes the first byte (0 once none are left), for a target whose input also chooses how
    // it is fed to the reader, such as where a stream is cut.
    std::uint8_t TakeByte();
    // Takes up to `count` bytes.
    std::string TakeText(std::size_t count);
    bool Empty() const { return m_size == 0; }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
};

// Writes `what` to standard error and aborts: an outcome the reader's contract rules out,
// which libFuzzer then keeps as a crashing input.
[[noreturn]] void Fault(const char* what);

inline void Require(bool holds, const char* what)
{
    if (!holds)
        Fault(what);
}

namespace detail {
template <typename Read> void Run(Read& read) { read(); }
template <typename First, typename... Rest, typename Read> void Run(Read& read)
{
    try {
        Run<Rest...>(read);
    } catch (const First&) {
    }
}
} // namespace detail

// Runs `read`, letting through only the exceptions the reader's contract names; any other
// leaves the target and is reported as a crash.
template <typename... Allowed, typename Read> void Tolerating(Read read)
{
    detail::Run<Allowed...>(read);
}

// Hands `answer` to a new request of the given kind, as the observers hand a received answer
// to the request that waits for it.
template <typename Request, typename... Args> void Answer(const nlohmann::json& answer, const Args&... args)
{
    Request request(args...);
    request.ProcessResponse(answer);
}

} // namespace kalvren::fuzz
