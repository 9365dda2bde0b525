#pragma once

#include <QByteArray>

namespace tripledes {

// Encrypts one 8-byte block with Triple DES (three independent 8-byte keys,
// encrypt-decrypt-encrypt, ECB). key is the 24 key bytes. Returns an empty array when the
// block or key has the wrong size or the cipher is unavailable. The cipher context, and with
// it the key schedule, is wiped before returning.
QByteArray encryptBlock(const QByteArray &block, const QByteArray &key);

// Overwrites the bytes of a secret in place.
void wipe(QByteArray &secret);

} // namespace tripledes
