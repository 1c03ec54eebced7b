#pragma once

#include "bitcoin/BlockHeader.h"
#include "bitcoin/HeaderRules.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kalvren::spv {

// The verified headers kept on disk, from the first height the rules keep (the checkpoint's
// retarget period) on: a 44-byte head ("KHDR", format 1, the checkpoint's height and hash) then
// one 80-byte record per height. Writes only append or
// cut the file, so a write torn by a crash leaves at most a partial last record, which the next
// load drops. Not thread-safe: its owner serialises the calls.
class HeaderFile {
public:
    // The first record is the header at `firstHeight`, at most the checkpoint's height.
    HeaderFile(QString path, const bitcoin::Checkpoint& checkpoint, std::uint32_t firstHeight);

    struct Records {
        std::vector<bitcoin::BlockHeader> headers;
        // Each header's hash, in digest order.
        std::vector<crypto::Hash256> hashes;
    };
    // The records as far as each links to the one before; the one at the checkpoint's height must
    // hash to the checkpoint. A file of another checkpoint, one that does not reach it, or none,
    // gives nothing. Reads the whole file and hashes each record once: not for the GUI thread.
    Records Load() const;
    // Keeps the first `keep` records and appends `headers` after them, writing the head when the
    // file is new. False when the file could not be written.
    bool Replace(std::size_t keep, const std::vector<bitcoin::BlockHeader>& headers) const;

private:
    QByteArray Head() const;

    const QString m_path;
    const bitcoin::Checkpoint m_checkpoint;
    const std::uint32_t m_firstHeight;
};

} // namespace kalvren::spv
