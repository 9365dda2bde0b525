#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Protects small secrets (the synchronisation access token) so that the settings file never
// holds them in the clear: AES-256-GCM under a random per-user key kept in a file of mode
// 0600 in the given folder (the config folder). The key is created on the first protect().
// A protected blob is "KVS1", a 12-byte nonce, the cipher text and the 16-byte tag.
// Plain value type; any thread, but two processes creating the key at once is not provided
// for beyond the exclusive create.
class SecretBox final
{
  public:
    explicit SecretBox(QString keyFolder);

    // The protected form of plain, or nothing when no key could be made or stored.
    std::optional<QByteArray> protect(const QByteArray &plain) const;

    // The plain bytes, or nothing when blob is not a protected value of this user's key
    // (wrong format, wrong key, altered bytes, or no key file).
    std::optional<QByteArray> unprotect(const QByteArray &blob) const;

    QString keyPath() const;

  private:
    std::optional<QByteArray> readKey() const;
    std::optional<QByteArray> readOrCreateKey() const;

    QString m_folder;
};
