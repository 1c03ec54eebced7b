#pragma once

// Records declare their readers with this; the reader itself is the library's own.
namespace kalvren::common {

class JsonReader;

} // namespace kalvren::common
