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

std::vector<bitcoin::BlockHeader> HeaderFile::Load() const
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    const QByteArray head = Head();
    if (!bytes.startsWith(head))
        return {};
    const std::size_t checkpointIndex = m_checkpoint.height - m_firstHeight;
    std::vector<bitcoin::BlockHeader> headers;
    crypto::Hash256 previous {};
    for (int offset = head.size(); offset + static_cast<int>(bitcoin::BlockHeader::kSize) <= bytes.size();
         offset += static_cast<int>(bitcoin::BlockHeader::kSize)) {
        const auto header = bitcoin::BlockHeader::Parse(
            reinterpret_cast<const std::uint8_t*>(bytes.constData() + offset), bitcoin::BlockHeader::kSize);
        const crypto::Hash256 hash = header->Hash();
        if ((!headers.empty() && header->prevHash != previous)
            || (headers.size() == checkpointIndex && hash != m_checkpoint.hash))
            break;
        headers.push_back(*header);
        previous = hash;
    }
    if (headers.size() <= checkpointIndex)
        return {};
    return headers;
}

bool HeaderFile::Replace(std::size_t keep, const std::vector<bitcoin::BlockHeader>& headers) const
{
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QFile file(m_path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    const QByteArray head = Head();
    const qint64 kept = head.size() + static_cast<qint64>(keep * bitcoin::BlockHeader::kSize);
    if (file.size() < head.size() || file.read(head.size()) != head) {
        if (keep != 0 || !file.resize(0) || file.write(head) != head.size())
            return false;
    } else if (file.size() < kept || !file.resize(kept)) {
        return false;
    }
    QByteArray records;
    for (const auto& header : headers) {
        const auto bytes = header.Serialise();
        records.append(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
    }
    return file.seek(kept) && file.write(records) == records.size() && file.flush();
}

} // namespace kalvren::spv
