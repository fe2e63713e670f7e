#pragma once
// The pieces of a large folder the store benchmarks build alike: the account
// Home, its received message and the index entries of many such messages.
#include "core/accounts/accounts.h"
#include "core/common/iso_time.h"
#include "core/container/message_save.h"
#include "core/store/folder_index.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace velmar::bench {

// The Id of message number `i`: its number as 32 hex digits.
inline std::string BenchId(int i)
{
    char id[40];
    std::snprintf(id, sizeof id, "%032x", i);
    return id;
}

// The one account, Home (home@example.com), in memory only.
inline TAccountList HomeAccount()
{
    TAccountList list;
    auto a = std::make_unique<TAccInfo>();
    a->AccName = "Home";
    a->Username = "home@example.com";
    list.push_back(std::move(a));
    return list;
}

// A short message from bench@example.com to home@example.com saved at
// `file`; the benchmark stops when it cannot be.
inline void SaveBenchMessage(const std::filesystem::path& file, const std::string& subject, const std::string& body)
{
    MessageToSave m;
    m.Head.From = {"Bench", "bench@example.com"};
    m.Head.Addressees = {"home@example.com"};
    m.Head.Subject = subject;
    m.Bodies = {{"", body}};
    if (!SaveComposedMessage(m, file, IsoStampNow()).Ok)
        std::abort();
}

// The index entry of message number `i` of Home's large folder, addressed
// `to`: 97 senders, one message a minute, every other one read.
inline std::unique_ptr<TFileInfo> BenchEntry(int i, const std::string& to)
{
    auto e = std::make_unique<TFileInfo>();
    e->Id = BenchId(i);
    e->Account = "Home";
    e->From = {"Sender Number " + std::to_string(i % 97), "sender" + std::to_string(i % 211) + "@example.com"};
    e->PDSchecksum = i % 3 ? "00112233445566778899aabbccddeeff" : "";
    e->PDSstatus = uint8_t(i % 5);
    e->To = {"", to};
    e->Subject = "Re: minutes of the meeting & the budget <" + std::to_string(i) + ">";
    e->Date = *IsoFromText("2011-05-07T14:03:22+02:00");
    e->Date.Time += i / 1440.0;
    e->Readed = i % 2;
    return e;
}

} // namespace velmar::bench
