#pragma once

#include <boost/multiprecision/cpp_dec_float.hpp>

// Rates and amount texts are computed in 100-digit decimals. Kept apart from the integers of
// common/Numbers.h because this header is costly to compile.
using float100_t = boost::multiprecision::cpp_dec_float_100;
