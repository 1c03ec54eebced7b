#include "spv/HeaderFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <utility>

namespace kalvren::spv {
namespace {

constexpr char kMagic[] = "KHDR";
constexpr std::uint32_t kFormat = 1;

void AppendUint32(QByteArray& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.append(static_cast<char>(value >> (8 * i)));
}

} // namespace

HeaderFile::HeaderFile(QString path, const bitcoin::Checkpoint& checkpoint, std::uint32_t firstHeight)
    : m_path(std::move(path)), m_checkpoint(checkpoint), m_firstHeight(firstHeight)
{
}

QByteArray HeaderFile::Head() const
{
    QByteArray head(kMagic, 4);
    AppendUint32(head, kFormat);
    AppendUint32(head, m_checkpoint.height);
    head.append(reinterpret_cast<const char*>(m_checkpoint.hash.data()), static_cast<int>(m_checkpoint.hash.size()));
    return head;
}

HeaderFile::Records HeaderFile::Load() const
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    const QByteArray head = Head();
    if (!bytes.startsWith(head))
        return {};
    const std::size_t checkpointIndex = m_checkpoint.height - m_firstHeight;
    const std::size_t count = (static_cast<std::size_t>(bytes.size()) - head.size()) / bitcoin::BlockHeader::kSize;
    Records records;
    records.headers.reserve(count);
    records.hashes.reserve(count);
    for (std::size_t index = 0; index < count; ++index) {
        const auto* record = reinterpret_cast<const std::uint8_t*>(bytes.constData()) + head.size()
            + index * bitcoin::BlockHeader::kSize;
        const auto header = bitcoin::BlockHeader::Parse(record, bitcoin::BlockHeader::kSize);
        // The record as stored is the serialised header: hashed where it lies.
        const crypto::Hash256 hash = crypto::DoubleSha256(record, bitcoin::BlockHeader::kSize);
        if ((index > 0 && header->prevHash != records.hashes.back())
            || (index == checkpointIndex && hash != m_checkpoint.hash))
            break;
        records.headers.push_back(*header);
        records.hashes.push_back(hash);
    }
    if (records.headers.size() <= checkpointIndex)
        return {};
    return records;
}

bool HeaderFile::Replace(std::size_t keep, const std::vector<bitcoin::BlockHeader>& headers) const
{
    QFile file(m_path);
    // The folder is made only for the first write: a sync writes once a batch.
    if (!file.open(QIODevice::ReadWrite)
        && !(QDir().mkpath(QFileInfo(m_path).absolutePath()) && file.open(QIODevice::ReadWrite)))
        return false;
    const QByteArray head = Head();
    const qint64 kept = head.size() + static_cast<qint64>(keep * bitcoin::BlockHeader::kSize);
    if (file.size() < head.size() || file.read(head.size()) != head) {
        if (keep != 0 || !file.resize(0) || file.write(head) != head.size())
            return false;
    } else if (file.size() < kept || (file.size() > kept && !file.resize(kept))) {
        return false;
    }
    QByteArray records;
    records.reserve(static_cast<int>(headers.size() * bitcoin::BlockHeader::kSize));
    for (const auto& header : headers) {
        const auto bytes = header.Serialise();
        records.append(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
    }
    return file.seek(kept) && file.write(records) == records.size() && file.flush();
}

} // namespace kalvren::spv
