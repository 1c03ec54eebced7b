#pragma once

#include "accounts/aleth/Common.h"

#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception/exception.hpp>
#include <boost/exception/info.hpp>
#include <boost/throw_exception.hpp>

#include <exception>
#include <string>

namespace dev {

// Base of every failure of the Ethereum encoding. Raise with BOOST_THROW_EXCEPTION so the
// throw location is recorded; what() gives boost's diagnostic text (location, type, items).
struct Exception : virtual std::exception, virtual boost::exception {
    char const* what() const noexcept override { return boost::diagnostic_information_what(*this); }
};

struct BadHexCharacter : virtual Exception {};
struct InvalidAddress : virtual Exception {};
struct RLPException : virtual Exception {};
struct BadRLP : virtual RLPException {};
struct BadCast : virtual RLPException {};
struct OversizeRLP : virtual RLPException {};
struct UndersizeRLP : virtual RLPException {};
struct InvalidTransactionFormat : virtual Exception {};
struct InvalidSignature : virtual Exception {};
struct TransactionIsUnsigned : virtual Exception {};

// Error-information items: attach with `<<`, read back with boost::get_error_info<errinfo_…>.
using errinfo_comment = boost::error_info<struct tag_comment, std::string>;
using errinfo_field = boost::error_info<struct tag_field, std::string>;
using errinfo_required = boost::error_info<struct tag_required, bigint>;
using errinfo_got = boost::error_info<struct tag_got, bigint>;

} // namespace dev
