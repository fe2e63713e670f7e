#include "core/accounts/secret_text.h"

#include <string.h>

namespace velmar {

void SecretText::Wipe(std::string& text)
{
    // The whole buffer: a shorter text may have replaced a longer one in place.
    explicit_bzero(text.data(), text.capacity());
    text.clear();
}

void SecretText::Take(std::string& source)
{
    Wipe(text_);
    text_ = std::move(source);
    Wipe(source);
}

SecretText& SecretText::operator=(const SecretText& other)
{
    if (this != &other)
        *this = std::string_view(other.text_);
    return *this;
}

SecretText& SecretText::operator=(SecretText&& other) noexcept
{
    if (this != &other)
        Take(other.text_);
    return *this;
}

SecretText& SecretText::operator=(std::string&& text)
{
    Take(text);
    return *this;
}

SecretText& SecretText::operator=(std::string_view text)
{
    if (text.data() >= text_.data() && text.data() <= text_.data() + text_.size()) {
        text_ = std::string(text); // a part of itself
        return *this;
    }
    // Wiped first: assigning a longer text reallocates and frees the old buffer.
    Wipe(text_);
    text_.assign(text.data(), text.size());
    return *this;
}

} // namespace velmar
