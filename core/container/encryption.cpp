/*
 * Encrypts and decrypts byte streams under a password. PBKDF2 turns the password and a salt into
 * an AES key, an HMAC key and a short verifier; AES over a running counter gives a keystream that
 * is XORed onto the data, and the HMAC over the ciphertext gives the closing code. A stored stream
 * is salt, verifier, ciphertext, code. The stream methods drive the others in a fixed order:
 * start, in-place pieces, finish. Keys, counter and failure state live in one Context that each
 * start resets, so an object handles one stream at a time.
 */
#include "core/container/encryption.h"

#include "core/common/random.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace velmar {
namespace {

constexpr size_t kBlockSize = 16;
// Counter blocks encrypted per EVP call: enough for AES-NI to pipeline, small
// enough to stay in the first-level cache together with the keystream.
constexpr size_t kBatchBlocks = 1024;
// 1024 blocks of 16 bytes, so 16384 bytes: the size of the keystream buffer and also the largest
// piece hashed and encrypted in one go.
constexpr size_t kBatchBytes = kBatchBlocks * kBlockSize;
constexpr int kIterations = 1000;
// The two maxima size stack arrays for the strongest mode; weaker modes use only the front of
// them.
constexpr size_t kMaxKeySize = 32;
constexpr size_t kMaxSaltSize = 16;

// The password's length in bytes picks the strength: 31 bytes give mode 1, 32 give mode 2, 48 give
// mode 3. Mode 0 marks an empty or overlong password, and every start refuses it. Moving a
// boundary would make existing data under such passwords unreadable.
int ModeForLength(size_t length)
{
    if (length == 0 || length > kMaxPasswordLength)
        return 0;
    if (length < 32)
        return 1;
    if (length < 48)
        return 2;
    return 3;
}

// The counter's bytes must come out the same on every machine, otherwise data written on one could
// not be read on another.
void StoreLe64(uint8_t* out, uint64_t value)
{
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, &value, 8);
    } else {
        for (int i = 0; i < 8; ++i)
            out[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// Works in steps of falling width: 29 bytes take one step of 16, one of 8 and five single bytes.
// The memcpy calls let both pointers have any alignment.
void XorBytes(uint8_t* data, const uint8_t* key, size_t count)
{
    size_t i = 0;
#if defined(__GNUC__)
    // 16 bytes per step; the compiler keeps these in vector registers.
    typedef uint8_t Vector __attribute__((vector_size(16)));
    for (; i + 16 <= count; i += 16) {
        Vector a;
        Vector b;
        std::memcpy(&a, data + i, 16);
        std::memcpy(&b, key + i, 16);
        a ^= b;
        std::memcpy(data + i, &a, 16);
    }
#endif
    for (; i + 8 <= count; i += 8) {
        uint64_t a;
        uint64_t b;
        std::memcpy(&a, data + i, 8);
        std::memcpy(&b, key + i, 8);
        a ^= b;
        std::memcpy(data + i, &a, 8);
    }
    for (; i < count; ++i)
        data[i] ^= key[i];
}

// Reads until `count` bytes arrived or the source ends; a source error counts
// as a short read.
bool ReadFull(ByteSource& source, uint8_t* data, size_t count)
{
    size_t got = 0;
    while (got < count) {
        const size_t n = source.Read(data + got, count - got);
        if (n == 0)
            break;
        got += n;
    }
    return got == count && !source.failed();
}

// ECB is enough here because the cipher only ever sees counter blocks, each with a different
// count, and not the data itself.
const EVP_CIPHER* EcbCipher(size_t keySize)
{
    switch (keySize) {
    case 16: return EVP_aes_128_ecb();
    case 24: return EVP_aes_192_ecb();
    case 32: return EVP_aes_256_ecb();
    default: return nullptr;
    }
}

} // namespace

// A chunk size of zero selects the default. The buffer must not be empty: the encrypting loop ends
// when a read returns less than the buffer's size, which could never happen with size zero.
TCrypt::TCrypt(std::string password, size_t chunkSize)
    : password_(std::move(password)),
      chunkSize_(chunkSize ? chunkSize : kCryptChunkSize),
      buffer_(chunkSize_),
      mode_(ModeForLength(password_.size()))
{
}

TCrypt::~TCrypt()
{
    // The buffer last held plaintext.
    if (!password_.empty())
        OPENSSL_cleanse(password_.data(), password_.size());
    if (!buffer_.empty())
        OPENSSL_cleanse(buffer_.data(), buffer_.size());
}

size_t TCrypt::SaltSize() const
{
    // Indexed by mode_. The salt is half as long as the key in each mode, and both are 0 in mode
    // 0.
    static constexpr size_t kSizes[] = {0, 8, 12, 16};
    return kSizes[mode_];
}

size_t TCrypt::KeySize() const
{
    static constexpr size_t kSizes[] = {0, 16, 24, 32};
    return kSizes[mode_];
}

// A stream moves from ready to finished, or to failed from any step. OpenSSL objects that could
// not be created stay null and are noticed in SetUpKeys.
struct TEncryption::Context {
    EVP_CIPHER_CTX* aes = EVP_CIPHER_CTX_new();
    EVP_MAC* macType = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* mac = macType ? EVP_MAC_CTX_new(macType) : nullptr;
    bool ready = false;    // keys set up, code not finished yet
    bool finished = false; // `code` holds the finished code
    bool failed = false;
    // The last count used. It is raised before each block is built, so the first block of a stream
    // carries 1.
    uint64_t counter = 0;
    size_t used = 0;      // keystream bytes consumed
    size_t available = 0; // keystream bytes produced by the last batch
    std::array<uint8_t, kVerifierSize> verifier{};
    std::array<uint8_t, kAuthCodeSize> code{};
    alignas(16) uint8_t keystream[kBatchBytes] = {};

    Context() = default;
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    ~Context()
    {
        EVP_CIPHER_CTX_free(aes); // clears the key schedule
        EVP_MAC_CTX_free(mac);    // clears the HMAC state and key
        EVP_MAC_free(macType);
        OPENSSL_cleanse(keystream, sizeof keystream);
        OPENSSL_cleanse(verifier.data(), verifier.size());
    }

    // Dropping ready makes the failure stick: later pieces are wiped instead of processed until a
    // new start sets up keys again.
    void Fail()
    {
        failed = true;
        ready = false;
    }

    // Counter blocks (little-endian count, then 8 zero bytes) for up to
    // `blocks` blocks, encrypted in one call.
    bool Refill(size_t blocks)
    {
        blocks = std::clamp<size_t>(blocks, 1, kBatchBlocks);
        uint64_t value = counter; // a local: byte stores may alias a member
        for (size_t b = 0; b < blocks; ++b) {
            StoreLe64(keystream + b * kBlockSize, ++value);
            std::memset(keystream + b * kBlockSize + 8, 0, 8);
        }
        counter = value;
        // Encrypted in place: one buffer less in the cache.
        const int length = static_cast<int>(blocks * kBlockSize);
        int outLength = 0;
        // Whole blocks with padding switched off give exactly as many bytes as went in, so a
        // different length counts as a failure.
        if (EVP_EncryptUpdate(aes, keystream, &outLength, keystream, length) != 1 || outLength != length)
            return false;
        used = 0;
        available = static_cast<size_t>(length);
        return true;
    }
};

TEncryption::TEncryption(std::string password, size_t chunkSize)
    : TCrypt(std::move(password), chunkSize), ctx_(std::make_unique<Context>())
{
}

TEncryption::~TEncryption()
{
    OPENSSL_cleanse(fixedSalt_.data(), fixedSalt_.size());
}

bool TEncryption::Failed() const
{
    return ctx_->failed;
}

bool TEncryption::SetUpKeys(const uint8_t* salt)
{
    Context& c = *ctx_;
    c.ready = false;
    c.finished = false;
    c.failed = false;
    c.counter = 0;
    c.used = 0;
    c.available = 0;
    const size_t keySize = KeySize();
    if (mode_ == 0 || !c.aes || !c.mac) {
        c.failed = true;
        return false;
    }

    // Derived in one run and cut in this order: AES key, HMAC key, verifier. Mode 1 takes bytes 0
    // to 15 for AES, 16 to 31 for the HMAC, and the verifier from byte 32.
    uint8_t keys[2 * kMaxKeySize + kVerifierSize];
    const int keysLength = static_cast<int>(2 * keySize + kVerifierSize);
    char digest[] = "SHA1";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_end(),
    };
    const bool ok =
        PKCS5_PBKDF2_HMAC(password_.data(), static_cast<int>(password_.size()), salt,
                          static_cast<int>(SaltSize()), kIterations, EVP_sha1(), keysLength, keys) == 1
        && EVP_EncryptInit_ex2(c.aes, EcbCipher(keySize), keys, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_set_padding(c.aes, 0) == 1
        && EVP_MAC_init(c.mac, keys + keySize, keySize, params) == 1;
    std::memcpy(c.verifier.data(), keys + 2 * keySize, kVerifierSize);
    OPENSSL_cleanse(keys, sizeof keys);
    if (!ok) {
        c.failed = true;
        return false;
    }
    c.ready = true;
    return true;
}

// XOR is its own inverse, so this one method serves both directions. Leftover keystream carries
// over between calls, which lets a stream be split at any byte.
void TEncryption::Crypt(uint8_t* data, size_t count)
{
    Context& c = *ctx_;
    if (!c.ready) {
        // Never let data pass in the clear as if it had been encrypted.
        OPENSSL_cleanse(data, count);
        c.Fail();
        return;
    }
    while (count > 0) {
        // Rounds up to whole blocks: 20 bytes need (20 + 15) / 16 = 2 blocks, and the 12 spare
        // keystream bytes wait for the next call.
        if (c.used == c.available && !c.Refill((count + kBlockSize - 1) / kBlockSize)) {
            OPENSSL_cleanse(data, count);
            c.Fail();
            return;
        }
        const size_t n = std::min(count, c.available - c.used);
        XorBytes(data, c.keystream + c.used, n);
        c.used += n;
        data += n;
        count -= n;
    }
}

// Returns the salt and verifier that must precede the ciphertext, or an empty vector on failure.
std::vector<uint8_t> TEncryption::StartEncryption()
{
    const size_t saltSize = SaltSize();
    if (mode_ == 0) {
        ctx_->Fail();
        return {};
    }
    std::vector<uint8_t> prefix(saltSize + kVerifierSize);
    // A preset salt is taken only when its length fits the mode; otherwise a random one is drawn.
    if (fixedSalt_.size() == saltSize)
        std::copy(fixedSalt_.begin(), fixedSalt_.end(), prefix.begin());
    else
        RandomBytes(prefix.data(), saltSize);
    // A preset salt serves one stream only. The counter restarts with each stream, so the same
    // password and salt would repeat the same keystream.
    fixedSalt_.clear();
    if (!SetUpKeys(prefix.data()))
        return {};
    std::copy(ctx_->verifier.begin(), ctx_->verifier.end(), prefix.begin() + static_cast<ptrdiff_t>(saltSize));
    return prefix;
}

void TEncryption::EncryptInPlace(uint8_t* data, size_t count)
{
    // The code covers the ciphertext. Cache-sized pieces: each is hashed
    // while it is still in the first-level cache.
    while (count > 0) {
        const size_t n = std::min(count, kBatchBytes);
        Crypt(data, n);
        // After a failed Crypt the piece is wiped and ready is off, so it is not hashed.
        if (ctx_->ready && EVP_MAC_update(ctx_->mac, data, n) != 1)
            ctx_->Fail();
        data += n;
        count -= n;
    }
}

bool TEncryption::StartDecryption(const uint8_t* prefix, size_t count)
{
    const size_t saltSize = SaltSize();
    if (mode_ == 0 || count != saltSize + kVerifierSize) {
        ctx_->Fail();
        return false;
    }
    if (!SetUpKeys(prefix))
        return false;
    // Turns away a wrong password before any data is processed. The verifier is short and may
    // match by chance, so the closing code still has to be compared.
    if (CRYPTO_memcmp(ctx_->verifier.data(), prefix + saltSize, kVerifierSize) != 0) {
        ctx_->Fail();
        return false;
    }
    return true;
}

void TEncryption::DecryptInPlace(uint8_t* data, size_t count)
{
    while (count > 0) {
        const size_t n = std::min(count, kBatchBytes);
        // Hashing comes before Crypt, the reverse of encryption: the code covers the ciphertext,
        // which Crypt overwrites in place.
        if (ctx_->ready && EVP_MAC_update(ctx_->mac, data, n) != 1)
            ctx_->Fail();
        Crypt(data, n);
        data += n;
        count -= n;
    }
}

// Keeps the first kAuthCodeSize bytes of the HMAC. Repeated calls return the stored code, as the
// HMAC can be finalised only once per start. On failure the result is all zeros, so callers must
// check Failed() before using it.
std::array<uint8_t, kAuthCodeSize> TEncryption::FinishCode()
{
    Context& c = *ctx_;
    if (c.finished)
        return c.code;
    std::array<uint8_t, kAuthCodeSize> code{};
    if (!c.ready) {
        c.Fail();
        return code;
    }
    uint8_t digest[EVP_MAX_MD_SIZE];
    size_t length = 0;
    if (EVP_MAC_final(c.mac, digest, &length, sizeof digest) != 1 || length < kAuthCodeSize) {
        c.Fail();
        return code;
    }
    std::memcpy(c.code.data(), digest, kAuthCodeSize);
    c.ready = false;
    c.finished = true;
    return c.code;
}

bool TEncryption::EncryptStream(ByteSource& source, ByteSink& target)
{
    const std::vector<uint8_t> prefix = StartEncryption();
    if (prefix.empty() || !target.Write(prefix.data(), prefix.size()))
        return false;
    // A short read ends the data; an exact multiple of the chunk ends with an
    // empty read.
    for (;;) {
        const size_t got = source.Read(buffer_.data(), buffer_.size());
        // Checked before the length, so that a read error is not mistaken for the end of the data.
        if (source.failed())
            return false;
        EncryptInPlace(buffer_.data(), got);
        if (Failed() || (got > 0 && !target.Write(buffer_.data(), got)))
            return false;
        if (got < buffer_.size())
            break;
    }
    const std::array<uint8_t, kAuthCodeSize> code = FinishCode();
    return !Failed() && target.Write(code.data(), code.size());
}

// `size` is the whole stored length, including salt, verifier and code. Plaintext reaches `target`
// before the code is compared, so after a false result the caller must discard what was written.
bool TEncryption::DecryptStream(ByteSource& source, uint64_t size, ByteSink& target)
{
    // Also keeps the unsigned subtraction below from wrapping round to a huge length.
    if (mode_ == 0 || size < Overhead())
        return false;
    const size_t prefixSize = SaltSize() + kVerifierSize;
    uint8_t prefix[kMaxSaltSize + kVerifierSize];
    if (!ReadFull(source, prefix, prefixSize) || !StartDecryption(prefix, prefixSize))
        return false;

    for (uint64_t left = size - Overhead(); left > 0;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, buffer_.size()));
        if (!ReadFull(source, buffer_.data(), n))
            return false;
        DecryptInPlace(buffer_.data(), n);
        if (Failed() || !target.Write(buffer_.data(), n))
            return false;
        left -= n;
    }

    uint8_t stored[kAuthCodeSize];
    if (!ReadFull(source, stored, sizeof stored))
        return false;
    const std::array<uint8_t, kAuthCodeSize> code = FinishCode();
    return !Failed() && CRYPTO_memcmp(code.data(), stored, kAuthCodeSize) == 0;
}

} // namespace velmar
