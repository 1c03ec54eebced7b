#pragma once

#include <cstddef>
#include <type_traits>
#include <vector>

namespace dev {

// A non-owning view of contiguous elements: a pointer and a count. The view never owns or
// checks the elements; the owner keeps them alive while the view is used.
template <class T>
class vector_ref {
public:
    using value_type = T;
    using mutable_value_type = std::remove_const_t<T>;

    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    vector_ref() = default;
    vector_ref(T* data, std::size_t count)
        : m_data(data)
        , m_count(count)
    {
    }

    // A view of a whole vector: a constant view of a constant vector, a mutable view of a mutable one.
    template <class U = T, std::enable_if_t<std::is_const_v<U>, int> = 0>
    vector_ref(std::vector<mutable_value_type> const& elements)
        : m_data(elements.data())
        , m_count(elements.size())
    {
    }
    template <class U = T, std::enable_if_t<!std::is_const_v<U>, int> = 0>
    vector_ref(std::vector<mutable_value_type>& elements)
        : m_data(elements.data())
        , m_count(elements.size())
    {
    }

    // A mutable view converts to a constant one.
    template <class U = T, std::enable_if_t<std::is_const_v<U>, int> = 0>
    vector_ref(vector_ref<mutable_value_type> const& other)
        : m_data(other.data())
        , m_count(other.size())
    {
    }

    T* data() const { return m_data; }
    std::size_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }
    T* begin() const { return m_data; }
    T* end() const { return m_data + m_count; }
    // Unchecked, like a raw array.
    T& operator[](std::size_t index) const { return m_data[index]; }

    // The sub-view at (begin, count); a count of npos means up to the end. Anything out of
    // range gives the null view instead of failing: the RLP reader relies on it to stop.
    vector_ref cropped(std::size_t begin, std::size_t count = npos) const
    {
        if (!m_data || begin > m_count)
            return {};
        if (count == npos)
            return { m_data + begin, m_count - begin };
        if (count > m_count || begin + count > m_count)
            return {};
        return { m_data + begin, count };
    }

    std::vector<mutable_value_type> toVector() const { return { begin(), end() }; }

    // Wipes the viewed bytes (defined for constant byte views only): a counter-driven fill, then zeros.
    void cleanse();

    // Views are equal when they show the same memory, not merely the same contents.
    bool operator==(vector_ref const& other) const { return m_data == other.m_data && m_count == other.m_count; }
    bool operator!=(vector_ref const& other) const { return !(*this == other); }

private:
    T* m_data = nullptr;
    std::size_t m_count = 0;
};

template <>
void vector_ref<unsigned char const>::cleanse();

} // namespace dev
