#include "orderserver/RandomAlphanumericString.h"

#include <algorithm>
#include <array>
#include <functional>
#include <random>

namespace kalvren::orderservice {
namespace {

constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

std::mt19937& Engine()
{
    thread_local std::mt19937 engine = [] {
        std::random_device device;
        std::array<std::mt19937::result_type, std::mt19937::state_size> words {};
        std::generate(words.begin(), words.end(), std::ref(device));
        std::seed_seq seed(words.begin(), words.end());
        return std::mt19937(seed);
    }();
    return engine;
}

} // namespace

std::string generate_random_alphanumeric_string(std::size_t length)
{
    std::uniform_int_distribution<std::size_t> index(0, sizeof(kAlphabet) - 2);
    std::string text(length, '0');
    for (char& character : text)
        character = kAlphabet[index(Engine())];
    return text;
}

} // namespace kalvren::orderservice
