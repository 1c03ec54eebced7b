#pragma once

#include "orderservice/DataPayload.h"

namespace kalvren::orderservice::client_data_payload {

// The service asking for a client's data, or the client's answer: "data" holds the serialised
// ClientData in packed form.
struct ClientDataPayload : data_payload::DataPayload<data_payload::Encoding::Packed> {
    using DataPayload::DataPayload;
};

} // namespace kalvren::orderservice::client_data_payload
