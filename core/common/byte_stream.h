#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace velmar {

// Minimal byte pipes so codecs can stream between files and memory with one
// fixed buffer.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Up to `count` bytes; fewer only at the end or on error (see failed()).
    virtual size_t Read(uint8_t* data, size_t count) = 0;
    virtual bool failed() const { return false; }
};

class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual bool Write(const uint8_t* data, size_t count) = 0;
};

// Reads at most `limit` bytes of a file from its current position.
class FileSource final : public ByteSource {
public:
    explicit FileSource(std::FILE* file, uint64_t limit = UINT64_MAX) : file_(file), left_(limit) {}
    size_t Read(uint8_t* data, size_t count) override;
    bool failed() const override { return failed_; }

private:
    std::FILE* file_;
    uint64_t left_;
    bool failed_ = false;
};

class FileSink final : public ByteSink {
public:
    explicit FileSink(std::FILE* file) : file_(file) {}
    bool Write(const uint8_t* data, size_t count) override;
    uint64_t written() const { return written_; }

private:
    std::FILE* file_;
    uint64_t written_ = 0;
};

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
    size_t Read(uint8_t* data, size_t count) override;

private:
    std::string_view bytes_;
};

class MemorySink final : public ByteSink {
public:
    bool Write(const uint8_t* data, size_t count) override;
    std::string& bytes() { return bytes_; }

private:
    std::string bytes_;
};

} // namespace velmar
