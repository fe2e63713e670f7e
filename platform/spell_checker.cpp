#include "platform/spell_checker.h"

#include <enchant.h>

#include <algorithm>
#include <map>
#include <mutex>

namespace velmar::platform {

namespace {

// Enchant wants its broker alive as long as any dictionary it handed out, and
// loading a dictionary costs tens of milliseconds: both stay for the run.
struct Registry {
    std::mutex lock;
    EnchantBroker* broker = nullptr;
    std::map<std::string, std::unique_ptr<SpellChecker>> checkers; // null: no dictionary
};

Registry& TheRegistry()
{
    // Never destroyed: Enchant's provider modules must not be unloaded while
    // other static objects may still be shutting down.
    static Registry* registry = new Registry;
    return *registry;
}

// "de-DE" and "de_DE.UTF-8" both name Enchant's "de_DE".
std::string NormalTag(std::string tag)
{
    tag = tag.substr(0, tag.find_first_of(".@"));
    std::replace(tag.begin(), tag.end(), '-', '_');
    return tag;
}

} // namespace

struct SpellChecker::Dict {
    EnchantBroker* broker = nullptr;
    EnchantDict* dict = nullptr;
};

SpellChecker::SpellChecker(std::string tag, std::unique_ptr<Dict> dict) : tag_(std::move(tag)), dict_(std::move(dict)) {}

SpellChecker::~SpellChecker()
{
    if (dict_ && dict_->dict)
        enchant_broker_free_dict(dict_->broker, dict_->dict);
}

SpellChecker* SpellChecker::ForLocale(const std::string& tag)
{
    const std::string name = NormalTag(tag);
    // "C" and "POSIX" carry no language.
    if (name.empty() || name == "C" || name == "POSIX")
        return nullptr;
    Registry& r = TheRegistry();
    std::lock_guard guard(r.lock);
    if (auto it = r.checkers.find(name); it != r.checkers.end())
        return it->second.get();
    if (!r.broker)
        r.broker = enchant_broker_init();
    std::unique_ptr<SpellChecker> checker;
    if (r.broker && enchant_broker_dict_exists(r.broker, name.c_str())) {
        if (EnchantDict* d = enchant_broker_request_dict(r.broker, name.c_str()))
            checker.reset(new SpellChecker(name, std::make_unique<Dict>(Dict{r.broker, d})));
    }
    SpellChecker* result = checker.get();
    r.checkers.emplace(name, std::move(checker));
    return result;
}

bool SpellChecker::Check(std::string_view word)
{
    if (word.empty())
        return true;
    // 0: correct, positive: misspelled, negative: Enchant failed.
    return enchant_dict_check(dict_->dict, word.data(), static_cast<ssize_t>(word.size())) <= 0;
}

std::vector<std::string> SpellChecker::Suggest(std::string_view word, size_t limit)
{
    std::vector<std::string> out;
    if (word.empty())
        return out;
    size_t count = 0;
    char** list = enchant_dict_suggest(dict_->dict, word.data(), static_cast<ssize_t>(word.size()), &count);
    if (!list)
        return out;
    for (size_t i = 0; i < count && out.size() < limit; ++i)
        if (list[i])
            out.emplace_back(list[i]);
    enchant_dict_free_string_list(dict_->dict, list);
    return out;
}

} // namespace velmar::platform
