#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>

// The explorer's history elements are flat objects of texts; each element type lists its
// members once, as key and member, and reads, writes and compares through that list.
namespace kalvren::etherscan {

template <typename Element> struct TextField {
    const char* key;
    std::string Element::*member;
};

template <typename Element, std::size_t Count>
void WriteTextFields(nlohmann::json& json, const Element& element, const TextField<Element> (&fields)[Count])
{
    json = nlohmann::json::object();
    for (const auto& field : fields)
        json[field.key] = element.*field.member;
}

// Present keys only, each of which must hold a string; a value that is not an object reads nothing.
template <typename Element, std::size_t Count>
void ReadTextFields(const nlohmann::json& json, Element& element, const TextField<Element> (&fields)[Count])
{
    if (!json.is_object())
        return;
    for (const auto& field : fields) {
        const auto found = json.find(field.key);
        if (found != json.end())
            element.*field.member = found->template get<std::string>();
    }
}

template <typename Element, std::size_t Count>
bool EqualTextFields(const Element& left, const Element& right, const TextField<Element> (&fields)[Count])
{
    for (const auto& field : fields) {
        if (left.*field.member != right.*field.member)
            return false;
    }
    return true;
}

} // namespace kalvren::etherscan
