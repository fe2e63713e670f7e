#pragma once
#include <string>
#include <string_view>

namespace velmar {

// A password held in memory: its bytes are overwritten when it is replaced,
// cleared or destroyed, so no copy is left behind in freed memory by the
// holder. Reads as a std::string; copies are secrets of their own.
class SecretText {
public:
    SecretText() = default;
    SecretText(const char* text) : text_(text) {}
    SecretText(std::string_view text) : text_(text) {}
    SecretText(std::string&& text) { Take(text); }
    SecretText(const std::string& text) : text_(text) {}
    SecretText(const SecretText& other) : text_(other.text_) {}
    SecretText(SecretText&& other) noexcept { Take(other.text_); }
    ~SecretText() { Wipe(text_); }

    SecretText& operator=(const SecretText& other);
    SecretText& operator=(SecretText&& other) noexcept;
    SecretText& operator=(std::string&& text);
    SecretText& operator=(std::string_view text);
    SecretText& operator=(const std::string& text) { return *this = std::string_view(text); }
    SecretText& operator=(const char* text) { return *this = std::string_view(text); }

    const std::string& str() const { return text_; }
    operator const std::string&() const { return text_; }
    operator std::string_view() const { return text_; }
    bool empty() const { return text_.empty(); }
    size_t size() const { return text_.size(); }
    const char* data() const { return text_.data(); }
    void clear() { Wipe(text_); }

    friend bool operator==(const SecretText& a, const SecretText& b) { return a.text_ == b.text_; }
    friend bool operator==(const SecretText& a, std::string_view b) { return a.text_ == b; }
    friend bool operator==(const SecretText& a, const std::string& b) { return a.text_ == b; }
    friend bool operator==(const SecretText& a, const char* b) { return a.text_ == b; }

    // Overwrites every byte the string's buffer holds, then empties it.
    static void Wipe(std::string& text);

private:
    // Moves the text in and wipes what the source's buffer still holds (a
    // short string is copied, not handed over).
    void Take(std::string& source);

    std::string text_;
};

} // namespace velmar
