#pragma once

#include "bitcoin/BlockHeader.h"
#include "bitcoin/HeaderRules.h"

#include <QString>

#include <cstddef>
#include <vector>

namespace kalvren::spv {

// The verified headers kept on disk, from a checkpoint on: a 44-byte head ("KHDR", format 1,
// the checkpoint's height and hash) then one 80-byte record per height. Writes only append or
// cut the file, so a write torn by a crash leaves at most a partial last record, which the next
// load drops. Not thread-safe: its owner serialises the calls.
class HeaderFile {
public:
    HeaderFile(QString path, const bitcoin::Checkpoint& checkpoint);

    // The records from the checkpoint on as far as each links to the one before; the first must
    // hash to the checkpoint. A file of another checkpoint, or none, gives nothing.
    std::vector<bitcoin::BlockHeader> Load() const;
    // Keeps the first `keep` records and appends `headers` after them, writing the head when the
    // file is new. False when the file could not be written.
    bool Replace(std::size_t keep, const std::vector<bitcoin::BlockHeader>& headers) const;

private:
    QByteArray Head() const;

    const QString m_path;
    const bitcoin::Checkpoint m_checkpoint;
};

} // namespace kalvren::spv
