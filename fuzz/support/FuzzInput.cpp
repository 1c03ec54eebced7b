#include "support/FuzzInput.h"

#include "process/ProcessStores.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace kalvren::fuzz {

FuzzInput::FuzzInput(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

std::string FuzzInput::Text() const { return std::string(reinterpret_cast<const char*>(m_data), m_size); }

QByteArray FuzzInput::Bytes() const { return QByteArray(reinterpret_cast<const char*>(m_data), static_cast<int>(m_size)); }

QString FuzzInput::Utf8() const { return QString::fromUtf8(Bytes()); }

nlohmann::json FuzzInput::Json() const
{
    return nlohmann::json::parse(m_data, m_data + m_size, nullptr, false);
}

std::uint8_t FuzzInput::TakeByte()
{
    if (m_size == 0)
        return 0;
    const std::uint8_t byte = *m_data;
    ++m_data;
    --m_size;
    return byte;
}

std::string FuzzInput::TakeText(std::size_t count)
{
    count = std::min(count, m_size);
    std::string taken(reinterpret_cast<const char*>(m_data), count);
    m_data += count;
    m_size -= count;
    return taken;
}

void Fault(const char* what)
{
    std::fprintf(stderr, "fuzz fault: %s\n", what);
    std::abort();
}

} // namespace kalvren::fuzz

// Readers reach the process stores (the configured network's tables, for one), so a fuzz run
// has one owner for its whole life, as a program has; it has no application object to go
// before, and is never destroyed.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static const kalvren::ProcessStores* const stores = new kalvren::ProcessStores;
    static_cast<void>(stores);
    return 0;
}
