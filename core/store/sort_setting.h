#pragma once
// How each folder class sorts its message list. The store sorts with it; the
// settings file stores it under [Sort].
#include <array>
#include <cstdint>

namespace velmar {

struct TSortSetting {
    int32_t Column = 0;
    bool Ascending = true;
};

// Indexed by folder class 0..5 (Account, Inbox, Outbox, Sent, Draft, Trash).
using TSortSettings = std::array<TSortSetting, 6>;

} // namespace velmar
