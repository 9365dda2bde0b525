/*
 * Encrypts and decrypts small secrets with AES-256-GCM under a 32-byte key kept in secret.key in
 * the given folder. protect() creates the key on first use and returns "KVS1", a fresh 12-byte
 * nonce, the ciphertext and a 16-byte tag. unprotect() only reads an existing key, and returns
 * nothing when the prefix, the key or the tag does not match.
 */
#include "secretbox.h"

#include <QDir>
#include <QFile>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace {

constexpr int KeyLength = 32;
constexpr int NonceLength = 12;
constexpr int TagLength = 16;
// The prefix that marks a protected blob; unprotect rejects data without it.
const QByteArray Magic("KVS1");

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The unique_ptr frees the context on every return path of its caller.
CipherContext newContext()
{
    return CipherContext(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
}

const unsigned char *bytes(const QByteArray &data)
{
    return reinterpret_cast<const unsigned char *>(data.constData());
}

unsigned char *bytes(QByteArray &data)
{
    return reinterpret_cast<unsigned char *>(data.data());
}

} // namespace

SecretBox::SecretBox(QString keyFolder) : m_folder(std::move(keyFolder)) {}

QString SecretBox::keyPath() const
{
    return m_folder + QStringLiteral("/secret.key");
}

std::optional<QByteArray> SecretBox::readKey() const
{
    QFile file(keyPath());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Reading one byte more than a key tells a longer file apart from a valid one: any size other
    // than 32 is refused.
    const QByteArray key = file.read(KeyLength + 1);
    if (key.size() != KeyLength)
        return std::nullopt;
    return key;
}

std::optional<QByteArray> SecretBox::readOrCreateKey() const
{
    if (auto key = readKey())
        return key;

    QByteArray key(KeyLength, '\0');
    if (RAND_bytes(bytes(key), KeyLength) != 1)
        return std::nullopt;

    QDir().mkpath(m_folder);
    // Written under a temporary name with mode 0600 from the start, then linked into place
    // without replacing a key another process may have made meanwhile.
    const QByteArray finalPath = QFile::encodeName(keyPath());
    // The process ID in the temporary name keeps concurrent processes from writing the same
    // temporary file.
    const QByteArray tempPath = finalPath + ".tmp" + QByteArray::number(qint64(::getpid()));
    const int fd = ::open(tempPath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return std::nullopt;
    // The data is synced to disk before the final name can point to it.
    const bool written = ::write(fd, key.constData(), size_t(KeyLength)) == KeyLength && ::fsync(fd) == 0;
    ::close(fd);
    if (!written) {
        ::unlink(tempPath.constData());
        return std::nullopt;
    }
    // link() fails when the final name already exists, so an existing key is not replaced; the
    // temporary name is removed either way.
    const int linked = ::link(tempPath.constData(), finalPath.constData());
    ::unlink(tempPath.constData());
    // A failed link, whether from a race or another error, falls back to whatever key the final
    // path holds, and gives nothing if that key cannot be read.
    if (linked != 0)
        return readKey(); // another process won the race: use its key
    return key;
}

std::optional<QByteArray> SecretBox::protect(const QByteArray &plain) const
{
    const auto key = readOrCreateKey();
    if (!key)
        return std::nullopt;

    // A fresh random nonce on each call, since GCM must not reuse a nonce under one key.
    QByteArray nonce(NonceLength, '\0');
    if (RAND_bytes(bytes(nonce), NonceLength) != 1)
        return std::nullopt;

    CipherContext ctx = newContext();
    if (!ctx)
        return std::nullopt;
    // GCM output is as long as its input; the 16 spare bytes are headroom that the resize below
    // trims.
    QByteArray cipher(plain.size() + 16, '\0');
    int length = 0;
    int total = 0;
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NonceLength, nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes(*key), bytes(nonce)) != 1 ||
        EVP_EncryptUpdate(ctx.get(), bytes(cipher), &length, bytes(plain), int(plain.size())) != 1)
        return std::nullopt;
    total = length;
    if (EVP_EncryptFinal_ex(ctx.get(), bytes(cipher) + total, &length) != 1)
        return std::nullopt;
    total += length;
    cipher.resize(total);

    QByteArray tag(TagLength, '\0');
    // The tag is fetched after the final step, once all the bytes have been authenticated.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TagLength, tag.data()) != 1)
        return std::nullopt;
    // A 10-byte secret becomes 4 + 12 + 10 + 16 = 42 bytes.
    return Magic + nonce + cipher + tag;
}

std::optional<QByteArray> SecretBox::unprotect(const QByteArray &blob) const
{
    // The shortest accepted blob is 32 bytes: prefix, nonce and tag around an empty ciphertext.
    if (!blob.startsWith(Magic) || blob.size() < Magic.size() + NonceLength + TagLength)
        return std::nullopt;
    // Only reads the key: without a key file nothing can be decrypted, and no key is created.
    const auto key = readKey();
    if (!key)
        return std::nullopt;

    const QByteArray nonce = blob.mid(Magic.size(), NonceLength);
    // The ciphertext is whatever lies between the nonce and the tag, so a 42-byte blob gives 10
    // bytes.
    const QByteArray cipher =
        blob.mid(Magic.size() + NonceLength, blob.size() - Magic.size() - NonceLength - TagLength);
    QByteArray tag = blob.right(TagLength);

    CipherContext ctx = newContext();
    if (!ctx)
        return std::nullopt;
    QByteArray plain(cipher.size() + 16, '\0');
    int length = 0;
    int total = 0;
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NonceLength, nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(*key), bytes(nonce)) != 1 ||
        EVP_DecryptUpdate(ctx.get(), bytes(plain), &length, bytes(cipher), int(cipher.size())) != 1)
        return std::nullopt;
    total = length;
    // The expected tag must be set before the final step, which compares it.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TagLength, tag.data()) != 1)
        return std::nullopt;
    if (EVP_DecryptFinal_ex(ctx.get(), bytes(plain) + total, &length) != 1)
        return std::nullopt; // altered bytes or another key
    total += length;
    // Reached only when the tag matched, so decrypted bytes are returned only after verification.
    plain.resize(total);
    return plain;
}
