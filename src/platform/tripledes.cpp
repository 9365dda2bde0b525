/*
 * Encrypts a single block with Triple DES through OpenSSL's EVP interface, and overwrites secrets
 * in place. encryptBlock keeps the cipher context in a unique_ptr, so it is freed on every return
 * path. Its stack output buffer is cleansed whether the cipher succeeds or fails.
 */
#include "tripledes.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>

namespace tripledes {

QByteArray encryptBlock(const QByteArray &block, const QByteArray &key)
{
    if (block.size() != 8 || key.size() != 24)
        return {};
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    if (!ctx)
        return {};
    if (EVP_EncryptInit_ex(ctx.get(), EVP_des_ede3_ecb(), nullptr,
                           reinterpret_cast<const unsigned char *>(key.constData()), nullptr) != 1)
        return {};
    // Padding is off, so 8 bytes in give exactly 8 out; with padding on, the final call would add
    // a whole extra block.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    // 16 bytes leave room for what the update and final calls could write together.
    unsigned char out[16];
    int length = 0;
    int tail = 0;
    if (EVP_EncryptUpdate(ctx.get(), out, &length, reinterpret_cast<const unsigned char *>(block.constData()),
                          8) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), out + length, &tail) != 1 || length + tail != 8) {
        OPENSSL_cleanse(out, sizeof out);
        return {};
    }
    QByteArray result(reinterpret_cast<const char *>(out), 8);
    OPENSSL_cleanse(out, sizeof out);
    return result;
}

void wipe(QByteArray &secret)
{
    if (!secret.isEmpty())
        OPENSSL_cleanse(secret.data(), size_t(secret.size()));
    // The array is emptied only after its bytes have been overwritten.
    secret.clear();
}

} // namespace tripledes
