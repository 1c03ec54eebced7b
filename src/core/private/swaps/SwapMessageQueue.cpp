#include "swaps/SwapMessageQueue.h"

#include "common/JsonReader.h"
#include "common/Log.h"

#include <QByteArray>

#include <string>

namespace kalvren::peertopeer {
namespace {

std::string WireForm(const protocol::MessageQueueArray& data)
{
    std::string bytes;
    data.SerializeToString(&bytes);
    return bytes;
}

} // namespace

int SwapMessageQueue::Size() const
{
    return m_data.messages_size();
}

bool SwapMessageQueue::IsEmpty() const
{
    return m_data.messages().empty();
}

bool SwapMessageQueue::IsAllMaybeSkipped() const
{
    for (const auto& entry : m_data.messages()) {
        if (!entry.maybe_skipped())
            return false;
    }
    return true;
}

void SwapMessageQueue::Clear()
{
    m_data.clear_messages();
}

void SwapMessageQueue::Enqueue(const protocol::MessageQueue& entry)
{
    *m_data.add_messages() = entry;
}

protocol::MessageQueue SwapMessageQueue::Dequeue()
{
    protocol::MessageQueue head = m_data.messages(0);
    m_data.mutable_messages()->erase(m_data.mutable_messages()->begin());
    return head;
}

const protocol::MessageQueue& SwapMessageQueue::Head() const
{
    return m_data.messages(0);
}

protocol::MessageQueue& SwapMessageQueue::HeadMutable()
{
    return *m_data.mutable_messages(0);
}

bool operator==(const SwapMessageQueue& left, const SwapMessageQueue& right)
{
    return WireForm(left.GetData()) == WireForm(right.GetData());
}

void to_json(nlohmann::json& json, const SwapMessageQueue& queue)
{
    const std::string bytes = WireForm(queue.GetData());
    json["queue"] = QByteArray::fromRawData(bytes.data(), static_cast<int>(bytes.size())).toBase64().toStdString();
}

void ReadJson(const common::JsonReader& in, SwapMessageQueue& queue)
{
    if (!in.IsObject())
        return;
    in.With("queue", [&queue](const common::JsonReader& text) {
        // Characters outside the base64 alphabet are skipped.
        const QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(text.Text()));
        protocol::MessageQueueArray data;
        if (!data.ParseFromArray(bytes.constData(), bytes.size())) {
            // The messages are lost to this swap; the time locks and refunds still protect the funds.
            KLOG(kalvren::log::Swaps, kalvren::log::error) << "stored send queue does not parse, its messages are dropped";
            return;
        }
        queue.GetDataMutable() = std::move(data);
    });
}

void from_json(const nlohmann::json& json, SwapMessageQueue& queue)
{
    common::ReadLeniently(json, queue);
}

} // namespace kalvren::peertopeer
