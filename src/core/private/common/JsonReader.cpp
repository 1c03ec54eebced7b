#include "common/JsonReader.h"

#include "common/JsonReading.h"

#include <QByteArray>

namespace kalvren::common {

JsonReader::JsonReader(const nlohmann::json& document, bool strict)
    : m_value(&document)
    , m_strict(strict)
{
}

JsonReader::JsonReader(const nlohmann::json& value, const JsonReader& parent, const char* key, std::size_t index)
    : m_value(&value)
    , m_strict(parent.m_strict)
    , m_parent(&parent)
    , m_key(key)
    , m_index(index)
{
}

bool JsonReader::IsObject() const
{
    if (m_value->is_object())
        return true;
    if (m_strict)
        Fail("not an object");
    return false;
}

std::optional<JsonReader> JsonReader::Member(const char* key) const
{
    auto member = OptionalMember(key);
    if (!member && m_strict)
        JsonReader(*m_value, *this, key, 0).Fail("missing");
    return member;
}

std::optional<JsonReader> JsonReader::OptionalMember(const char* key) const
{
    const auto found = m_value->find(key);
    if (found == m_value->end())
        return std::nullopt;
    return JsonReader(*found, *this, key, 0);
}

JsonReader JsonReader::Element(std::size_t index) const
{
    return JsonReader(m_value->at(index), *this, nullptr, index);
}

std::string JsonReader::Text() const
{
    return m_value->get<std::string>();
}

QString JsonReader::QText() const
{
    if (!m_value->is_string())
        m_value->get<std::string>(); // raises the library's type error
    const auto& text = m_value->get_ref<const std::string&>();
    QString converted = QString::fromStdString(text);
    // Bytes that are not UTF-8, or a leading byte-order mark, do not come back as they were.
    if (m_strict && converted.toUtf8() != QByteArray::fromRawData(text.data(), static_cast<int>(text.size())))
        Fail("unknown value");
    return converted;
}

bool JsonReader::Bool() const
{
    return m_value->get<bool>();
}

bool JsonReader::Fits(std::int64_t min, std::int64_t max) const
{
    if (m_value->is_number_unsigned()) {
        const auto number = m_value->get<std::uint64_t>();
        return max >= 0 && number <= static_cast<std::uint64_t>(max) && static_cast<std::int64_t>(number) >= min;
    }
    if (!m_value->is_number_integer())
        return false;
    const auto number = m_value->get<std::int64_t>();
    return number >= min && number <= max;
}

std::int64_t JsonReader::Integer(std::int64_t min, std::int64_t max) const
{
    if (m_strict && m_value->is_number_float())
        Fail("not an integer");
    const std::int64_t number = ReadInt64(*m_value);
    if (m_strict && !Fits(min, max))
        Fail("out of range");
    return number;
}

void JsonReader::Fail(const char* kind) const
{
    const std::string path = Path();
    throw JsonFault(path.empty() ? kind : path + ": " + kind);
}

std::string JsonReader::Path() const
{
    if (!m_parent)
        return {};
    std::string path = m_parent->Path();
    if (!m_key)
        return path + "[" + std::to_string(m_index) + "]";
    return path.empty() ? m_key : path + "." + m_key;
}

void ReadValue(const JsonReader& in, std::string& field)
{
    field = in.Text();
}

void ReadValue(const JsonReader& in, QString& field)
{
    field = in.QText();
}

void ReadValue(const JsonReader& in, bool& field)
{
    field = in.Bool();
}

void ReadValue(const JsonReader& in, std::int64_t& field)
{
    field = in.Integer(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max());
}

void ReadValue(const JsonReader& in, std::int32_t& field)
{
    field = static_cast<std::int32_t>(
        in.Integer(std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

} // namespace kalvren::common
