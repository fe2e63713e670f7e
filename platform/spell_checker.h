#pragma once
// Spell checking through Enchant, with whatever dictionaries the system has
// (hunspell on Debian). Without a dictionary for a language there is no
// checker, and the callers leave their text unmarked.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmar::platform {

class SpellChecker {
public:
    // The checker of a language tag such as "en_US" or "de-DE"; nullptr when
    // no dictionary is installed for it. Checkers live until the program
    // ends and are shared; use them from one thread (the GUI thread).
    static SpellChecker* ForLocale(const std::string& tag);

    ~SpellChecker();
    SpellChecker(const SpellChecker&) = delete;
    SpellChecker& operator=(const SpellChecker&) = delete;

    const std::string& tag() const { return tag_; }
    // True for a correctly spelled word (UTF-8) and for anything the
    // dictionary cannot judge (empty text, a failure inside Enchant).
    bool Check(std::string_view word);
    // Corrections for a word, best first; at most `limit`.
    std::vector<std::string> Suggest(std::string_view word, size_t limit = 8);

private:
    struct Dict;
    SpellChecker(std::string tag, std::unique_ptr<Dict> dict);

    std::string tag_;
    std::unique_ptr<Dict> dict_;
};

} // namespace velmar::platform
