#pragma once

#include <QString>
#include <QUuid>

namespace kalvren::keys {

// A client's identity on the order-book service has two forms. The private one is a secret
// only the client's own connection carries (its WebSocket Origin, over TLS); the public one is
// what the service keeps, shows and relays under. Knowing the public form does not let anybody
// connect as its owner.

// A new private identity: 256 random bits as 64 lower-case hex digits.
QString NewPrivateIdentity();

// Whether `text` can be a private identity: 32 to 128 hex digits (128 to 512 bits) and nothing
// else. A uuid text (braces, dashes) is not one.
bool IsPrivateIdentity(const QString& text);

// The public identity of a private one: the uuid made of the first 16 bytes of SHA-256 over the
// private text's UTF-8 bytes. Never null for a private identity.
QUuid PublicIdentity(const QString& privateIdentity);

} // namespace kalvren::keys
