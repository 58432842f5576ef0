/*
 * Checks that a fetched agent file carries an Ed25519 signature made for exactly the version
 * announced with it. The raw signature is first taken out of the version text, then handed with
 * the version and the file's bytes to the verification, which rebuilds the signed message and asks
 * OpenSSL. The key is looked up at each verification, so a key set by a test counts from the next
 * call on; that override is the only changing state and is read and written under one mutex.
 */
#include "downloader/core/AgentSignature.h"

#include <memory>
#include <mutex>
#include <openssl/evp.h>

namespace downloader {

namespace {

// The project's agent signing key (public half; the private half is kept
// off the repository by whoever makes releases).
const unsigned char kBuiltInKey[32] = {0x54, 0xf8, 0xcb, 0xf1, 0x0d, 0x7a, 0x83, 0xa7, 0xdc, 0x4d, 0x6c,
                                       0x8a, 0x2e, 0x62, 0xa2, 0xbe, 0x5c, 0x86, 0x51, 0x02, 0x24, 0xa9,
                                       0x3a, 0x7a, 0x1f, 0x68, 0x74, 0x66, 0xad, 0x08, 0x50, 0xce};

std::mutex& KeyLock() {
    static std::mutex m;
    return m;
}
std::string& TestKey() {
    static std::string k;
    return k;
}

struct TPkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct TMdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

std::string AgentSignedMessage(int32_t version, const std::string& file) {
    return "movanta-agent\n" + std::to_string(version) + "\n" + file;
}

// The first line that begins with "signature " decides: when its digits are malformed the result
// is empty, even if a later line would be good. A carriage return at the line's end is dropped, so
// CRLF text reads the same.
std::string AgentSignatureFromVersionText(const std::string& text) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        pos = end + 1;
        if (line.rfind("signature ", 0) != 0) continue;
        const std::string hex = line.substr(10);
        if (hex.size() != 128) return "";
        std::string raw;
        for (size_t i = 0; i < hex.size(); i += 2) {
            const int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
            if (hi < 0 || lo < 0) return "";
            // Two digits make one byte, high half first: "5c" gives 5 * 16 + 12 = 92.
            raw += char(hi * 16 + lo);
        }
        return raw;
    }
    return "";
}

std::string AgentPublicKey() {
    std::lock_guard<std::mutex> g(KeyLock());
    if (!TestKey().empty()) return TestKey();
    return std::string(reinterpret_cast<const char*>(kBuiltInKey), sizeof kBuiltInKey);
}

void SetAgentPublicKeyForTests(const std::string& rawKey) {
    std::lock_guard<std::mutex> g(KeyLock());
    TestKey() = rawKey;
}

bool VerifyAgentSignature(int32_t version, const std::string& file, const std::string& signature) {
    const std::string key = AgentPublicKey();
    // A missing or malformed signature arrives here as an empty string and is refused before
    // OpenSSL is called.
    if (signature.size() != 64 || key.size() != 32) return false;
    std::unique_ptr<EVP_PKEY, TPkeyFree> pkey(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()), key.size()));
    std::unique_ptr<EVP_MD_CTX, TMdCtxFree> ctx(EVP_MD_CTX_new());
    // Ed25519 hashes internally, so the digest type must stay null.
    if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    const std::string message = AgentSignedMessage(version, file);
    // Compared with 1 because OpenSSL reports a mismatch as 0 and other failures as negative
    // values, which would count as true in a plain test.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

} // namespace downloader
