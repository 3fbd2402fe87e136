/*
 * Zeroes memory with OPENSSL_cleanse; null or size zero does nothing.
 */
#include "vault/secret.hpp"

#include <openssl/crypto.h>

namespace vault {

void wipe(void* data, std::size_t size) {
    if (data != nullptr && size != 0) OPENSSL_cleanse(data, size);
}

}  // namespace vault
