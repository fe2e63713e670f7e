/*
 * Defines the key format for password entries, a default move between keys built from Get, Set and
 * Remove, and a store that keeps its entries in a map. The map store tests its unavailable flag
 * first in Get, Set and Remove, so they can be made to fail without losing entries.
 */
#include "core/accounts/password_store.h"

#include <string.h>

namespace velmar {

PasswordStore::Result PasswordStore::Rename(std::string_view oldAccName, std::string_view oldUsername,
                                            std::string_view newAccName, std::string_view newUsername)
{
    if (oldAccName == newAccName && oldUsername == newUsername)
        return Result::Ok;
    std::string password;
    const Result got = Get(oldAccName, oldUsername, password);
    if (got != Result::Ok)
        return got;
    // The new entry is written before the old one goes, so a refused Set leaves the old password
    // where it was. If the final Remove fails, both entries exist.
    const Result set = Set(newAccName, newUsername, password);
    explicit_bzero(password.data(), password.size());
    if (set != Result::Ok)
        return set;
    return Remove(oldAccName, oldUsername);
}

std::string PasswordEntryKey(std::string_view accName, std::string_view username)
{
    // "<" cannot occur in a cleaned account name, so the split is unambiguous.
    std::string key(accName);
    // "Home" and "ann" give the key "Home <ann>".
    key += " <";
    key += username;
    key += ">";
    return key;
}

std::string MemoryPasswordStore::KeyOf(std::string_view accName, std::string_view username)
{
    return PasswordEntryKey(accName, username);
}

MemoryPasswordStore::~MemoryPasswordStore()
{
    // The map frees its strings without erasing them, so the bytes are overwritten first.
    for (auto& [key, value] : entries_)
        explicit_bzero(value.data(), value.size());
}

PasswordStore::Result MemoryPasswordStore::Get(std::string_view accName, std::string_view username, std::string& password)
{
    if (unavailable_)
        return Result::Unavailable;
    const auto it = entries_.find(KeyOf(accName, username));
    if (it == entries_.end())
        return Result::NotFound;
    password = it->second;
    return Result::Ok;
}

PasswordStore::Result MemoryPasswordStore::Set(std::string_view accName, std::string_view username, std::string_view password)
{
    if (unavailable_)
        return Result::Unavailable;
    entries_[KeyOf(accName, username)] = std::string(password);
    return Result::Ok;
}

PasswordStore::Result MemoryPasswordStore::Remove(std::string_view accName, std::string_view username)
{
    if (unavailable_)
        return Result::Unavailable;
    return entries_.erase(KeyOf(accName, username)) ? Result::Ok : Result::NotFound;
}

} // namespace velmar
