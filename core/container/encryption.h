#pragma once
#include "core/common/byte_stream.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velmar {

// WinZip-AES compatible stream protection: salt, 2-byte verifier, AES-CTR
// ciphertext (little-endian counter starting at 1), 10-byte HMAC-SHA1 code;
// keys from PBKDF2-HMAC-SHA1 with 1000 iterations.
inline constexpr size_t kCryptChunkSize = 0x40000;
inline constexpr size_t kMaxPasswordLength = 128;
inline constexpr size_t kVerifierSize = 2;
inline constexpr size_t kAuthCodeSize = 10;

class TCrypt {
public:
    // Mode 1, 2, 3 (AES-128/192/256) from the password's byte length:
    // 1..31, 32..47, 48..128. Mode 0: empty or too long, nothing works.
    explicit TCrypt(std::string password, size_t chunkSize = kCryptChunkSize);
    virtual ~TCrypt();
    TCrypt(const TCrypt&) = delete;
    TCrypt& operator=(const TCrypt&) = delete;

    int Mode() const { return mode_; }
    size_t SaltSize() const;  // 8, 12, 16; 0 in mode 0
    size_t KeySize() const;   // 16, 24, 32; 0 in mode 0
    // Bytes the protected stream adds to the plaintext: salt + 12.
    size_t Overhead() const { return SaltSize() + kVerifierSize + kAuthCodeSize; }

protected:
    std::string password_;
    size_t chunkSize_;
    std::vector<uint8_t> buffer_; // the one streaming buffer
    int mode_ = 0;
};

class TEncryption final : public TCrypt {
public:
    explicit TEncryption(std::string password, size_t chunkSize = kCryptChunkSize);
    ~TEncryption() override;

    // Whole streams. Encrypt: salt, verifier, ciphertext, code to `target`.
    bool EncryptStream(ByteSource& source, ByteSink& target);
    // `source` holds exactly one protected stream of `size` bytes. False on a
    // wrong password (checked before anything is decrypted), an altered
    // stream (after), a short stream or an I/O error; the target's contents
    // are then to be discarded.
    bool DecryptStream(ByteSource& source, uint64_t size, ByteSink& target);

    // Incremental use for pipelines (one direction per object). Any chunking
    // gives the same bytes: the keystream position carries across calls.
    // Draws a salt, sets up the keys and returns salt + verifier; empty in mode 0.
    std::vector<uint8_t> StartEncryption();
    void EncryptInPlace(uint8_t* data, size_t count);
    // Takes salt + verifier (SaltSize() + 2 bytes); false on a wrong password.
    bool StartDecryption(const uint8_t* prefix, size_t count);
    void DecryptInPlace(uint8_t* data, size_t count);
    // The first 10 bytes of the HMAC over all ciphertext so far; ends the
    // stream (a second call returns the same code).
    std::array<uint8_t, kAuthCodeSize> FinishCode();
    // True once data went through without keys set up (the data is then
    // zeroed rather than passed on in the clear) or the crypto library
    // failed; the stream must not be used. Check it after FinishCode.
    bool Failed() const;

    // Test seam: fixes the salt of the next StartEncryption.
    void SetSaltForTesting(std::vector<uint8_t> salt) { fixedSalt_ = std::move(salt); }

private:
    struct Context;
    bool SetUpKeys(const uint8_t* salt);
    void Crypt(uint8_t* data, size_t count);

    std::unique_ptr<Context> ctx_;
    std::vector<uint8_t> fixedSalt_;
};

} // namespace velmar
