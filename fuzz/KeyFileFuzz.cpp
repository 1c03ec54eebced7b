// The key file in its current and its first form, opened with the password of the seeds
// ("fuzz"). A damaged file is refused without an exception; a file that opens gives entropy.

#include "keys/EntropyEncryptor.h"
#include "support/FuzzInput.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const kalvren::fuzz::FuzzInput input(data, size);
    secure_bytes_t entropy;
    if (kalvren::EntropyEncryptor::Decrypt(input.Bytes(), QStringLiteral("fuzz"), entropy))
        kalvren::fuzz::Require(!entropy.empty(), "a key file that opens to no entropy");
    return 0;
}
