/*
 * Reads the maker's Ed25519 public key from a setting and checks detached signatures with it
 * through OpenSSL's EVP interface. publicKeyFromSetting reduces either accepted key form to the 32
 * raw bytes that verifyEd25519 expects.
 */
#include "signaturecheck.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace signaturecheck {

namespace {

constexpr int KeyBytes = 32;
constexpr int SignatureBytes = 64;

} // namespace

QByteArray publicKeyFromSetting(const QString &text)
{
    const QByteArray trimmed = text.trimmed().toLatin1();
    // PEM is recognised only by the leading "-----BEGIN"; everything else takes the Base64 path.
    // BIO_new_mem_buf reads trimmed's bytes in place, and trimmed lives until the function
    // returns.
    if (trimmed.startsWith("-----BEGIN")) {
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(
            BIO_new_mem_buf(trimmed.constData(), int(trimmed.size())), BIO_free);
        if (!bio)
            return {};
        std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
            PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
        // A PEM key of any other algorithm gives an empty result.
        if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
            return {};
        QByteArray raw(KeyBytes, '\0');
        size_t length = size_t(raw.size());
        if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char *>(raw.data()), &length) !=
                1 ||
            length != KeyBytes)
            return {};
        return raw;
    }
    // Any character outside Base64 aborts the decoding; 32 bytes take 44 characters ending in one
    // "=".
    const auto decoded = QByteArray::fromBase64Encoding(trimmed, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != KeyBytes)
        return {};
    return decoded.decoded;
}

bool verifyEd25519(const QByteArray &message, const QByteArray &signature, const QByteArray &publicKey)
{
    if (signature.size() != SignatureBytes || publicKey.size() != KeyBytes)
        return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char *>(publicKey.constData()), KeyBytes),
        EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Ed25519 takes no separate digest, so the digest argument is null and the message is verified
    // in one EVP_DigestVerify call. Any result other than 1, whether a mismatch or an error,
    // becomes false.
    if (!key || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char *>(signature.constData()),
                            size_t(signature.size()),
                            reinterpret_cast<const unsigned char *>(message.constData()),
                            size_t(message.size())) == 1;
}

} // namespace signaturecheck
