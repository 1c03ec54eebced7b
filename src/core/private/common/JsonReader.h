#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

namespace kalvren::common {

// Why a strictly read document was refused: where and what, as in "logs[0].timestamp: missing".
// Only paths and kinds go into it, never stored values.
class JsonFault : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One value of a JSON document on its way into a record, and where it lies in the document.
// Record types provide `void ReadJson(const JsonReader&, Record&)`, written once for both ways
// of reading:
//
// Leniently (their from_json): a member that is absent keeps the record's value, a value that is
// not an object reads nothing, and numbers are taken as ReadInt64 takes them.
//
// Strictly (stored documents, which must read whole): every member the writer writes must be
// present, an object wherever the writer writes one, integers within their field's range, texts
// that convert unchanged, and names the reader knows; the first fault ends the reading with a
// JsonFault. An error of the JSON library inside a member of the document's root is raised as
// a JsonFault too, named after that member: "role: [json.exception.type_error.302] …".
//
// Either way a member of the wrong JSON kind raises the JSON library's type error, and nested
// records are read into fresh values that then replace their field whole.
class JsonReader {
public:
    static JsonReader Lenient(const nlohmann::json& document) { return JsonReader(document, false); }
    static JsonReader Strict(const nlohmann::json& document) { return JsonReader(document, true); }

    const nlohmann::json& Value() const { return *m_value; }
    bool IsStrict() const { return m_strict; }

    // Whether there are members to read: false for anything but an object, which is a fault
    // when strict.
    bool IsObject() const;
    // The member named `key`: nothing when it is absent, which is a fault when strict.
    std::optional<JsonReader> Member(const char* key) const;
    // The same for a member the writer leaves out at times: absent is never a fault.
    std::optional<JsonReader> OptionalMember(const char* key) const;
    // The element at `index`; the JSON library's error when there is none.
    JsonReader Element(std::size_t index) const;

    // Reads member `key`, when present, into `field` with ReadValue.
    template <typename Field> void Read(const char* key, Field& field) const
    {
        if (const auto member = Member(key))
            member->Guarded([&] { ReadValue(*member, field); });
    }
    template <typename Field> void ReadOptional(const char* key, Field& field) const
    {
        if (const auto member = OptionalMember(key))
            member->Guarded([&] { ReadValue(*member, field); });
    }
    // Runs `read` on member `key` when present.
    template <typename Read> void With(const char* key, Read read) const
    {
        if (const auto member = Member(key))
            member->Guarded([&] { read(*member); });
    }

    std::string Text() const;
    // The UTF-8 text as a QString; strictly, a text the conversion would change is refused.
    QString QText() const;
    bool Bool() const;
    // An integer: strictly one in [min, max]; leniently any number, as ReadInt64 takes it.
    std::int64_t Integer(std::int64_t min, std::int64_t max) const;
    // An integer value in [min, max]: what a strict read takes without a fault.
    bool Fits(std::int64_t min, std::int64_t max) const;

    // Ends a strict read with a fault of this value.
    [[noreturn]] void Fail(const char* kind) const;

private:
    JsonReader(const nlohmann::json& document, bool strict);
    JsonReader(const nlohmann::json& value, const JsonReader& parent, const char* key, std::size_t index);

    std::string Path() const;
    // Library errors raised in a strict read of one of the root's members become its faults.
    template <typename Read> void Guarded(Read read) const
    {
        if (!m_strict || !m_parent || m_parent->m_parent) {
            read();
            return;
        }
        try {
            read();
        } catch (const nlohmann::json::exception& error) {
            throw JsonFault(Path() + ": " + error.what());
        }
    }

    const nlohmann::json* m_value;
    bool m_strict;
    // The way here from the root: the parent and the key (or, without one, the index) in it.
    const JsonReader* m_parent = nullptr;
    const char* m_key = nullptr;
    std::size_t m_index = 0;
};

void ReadValue(const JsonReader& in, std::string& field);
void ReadValue(const JsonReader& in, QString& field);
void ReadValue(const JsonReader& in, bool& field);
void ReadValue(const JsonReader& in, std::int64_t& field);
void ReadValue(const JsonReader& in, std::int32_t& field);

template <typename Value> void ReadValue(const JsonReader& in, std::optional<Value>& field)
{
    Value value {};
    ReadValue(in, value);
    field = std::move(value);
}

// A nested record, read fresh.
template <typename Record> void ReadValue(const JsonReader& in, Record& field)
{
    Record record {};
    ReadJson(in, record);
    field = std::move(record);
}

// The whole document leniently into `record`, keeping what it does not name.
template <typename Record> void ReadLeniently(const nlohmann::json& json, Record& record)
{
    ReadJson(JsonReader::Lenient(json), record);
}

} // namespace kalvren::common
