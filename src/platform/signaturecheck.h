#pragma once

#include <QByteArray>
#include <QString>

// Detached Ed25519 signatures (RFC 8032) through OpenSSL: how a downloaded installer is
// recognised as the maker's before anything runs it. Pure; any thread.
namespace signaturecheck {

// The maker's public key from its setting: the 32 raw key bytes in Base64, or a PEM
// "PUBLIC KEY" block. Empty when the text is neither.
QByteArray publicKeyFromSetting(const QString &text);

// True only when signature (64 bytes) is publicKey's (32 raw bytes) Ed25519 signature of
// message. Any malformed input gives false.
bool verifyEd25519(const QByteArray &message, const QByteArray &signature, const QByteArray &publicKey);

} // namespace signaturecheck
