#pragma once

#include "orderservice/DataPayload.h"

namespace kalvren::orderservice::order_request {

// The service asking a client for its stored orders: "data" holds the serialised OrderRequest
// in plain form (base64, not compressed).
struct OrderRequestPayload : data_payload::DataPayload<data_payload::Encoding::Plain> {
    using DataPayload::DataPayload;
};

} // namespace kalvren::orderservice::order_request
