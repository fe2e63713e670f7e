// The client session fed whatever a server answers, in reads of any size,
// while it logs in, lists, fetches, removes, asks for personal information
// or sends a file. Never a crash; listed identifiers are 32 hex digits; a
// received message is handed over as a checked file with the received code
// and a zero CRC field; and once the session is gone, no file it made is
// left behind in the temporary folder.
#include "core/common/file_util.h"
#include "core/protocol/session.h"
#include "core/store/folder_index.h"
#include "fuzz_support.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

namespace fs = std::filesystem;
namespace vlmp = velmar::vlmp;

namespace {

using velmar::fuzz::Check;

struct Setup {
    velmar::fuzz::ScratchDir scratch;
    fs::path tmp;
    fs::path outgoing;
    Setup()
    {
        // Reception files go to the temporary folder: make it ours.
        tmp = scratch.UseAsTemporaryDirectory();
        outgoing = scratch.path() / "outgoing.dat";
        velmar::FilePtr f = velmar::OpenFile(outgoing, "wb");
        Check(f != nullptr);
        const std::string body(5000, 'm');
        std::fwrite(body.data(), 1, body.size(), f.get());
    }
};

enum class Plan : uint8_t { List, Fetch, Remove, PersonalInfo, SendFile, End };

struct Driver {
    vlmp::Session& session;
    Plan plan;
    const fs::path& outgoing;
    bool closed = false;
    bool sent = false; // something was written and awaits OnAllSent

    void Command()
    {
        if (!session.Connected())
            return;
        switch (plan) {
        case Plan::List: session.RequestList(); break;
        case Plan::Fetch: session.RequestMessage("0123456789abcdef0123456789abcdef"); break;
        case Plan::Remove: session.RemoveMessage("0123456789abcdef0123456789abcdef"); break;
        case Plan::PersonalInfo: session.RequestPersonalInfo(); break;
        case Plan::SendFile: session.SendMessageFile(outgoing); break;
        case Plan::End: session.EndSession(); break;
        }
    }

    void OnEvent(vlmp::SessionEvent& e)
    {
        using K = vlmp::EventKind;
        switch (e.kind) {
        case K::LoginAccepted: Command(); break;
        case K::ListReceived:
            for (const vlmp::ListEntry& entry : e.entries)
                Check(velmar::IsHexMessageId(entry.id));
            if (!e.entries.empty() && session.Connected())
                session.RequestMessage(e.entries.front().id);
            break;
        case K::MessageReceived: {
            Check(!e.file.empty());
            {
                velmar::FilePtr f = velmar::OpenFile(e.file, "rb");
                Check(f != nullptr);
                unsigned char head[13];
                Check(std::fread(head, 1, sizeof head, f.get()) == sizeof head);
                Check(head[4] == vlmp::kReplyMessage);
                Check(head[9] == 0 && head[10] == 0 && head[11] == 0 && head[12] == 0);
            }
            velmar::RemoveQuietly(e.file); // it is ours now
            if (session.Connected() && !e.id.empty())
                session.RemoveMessage(e.id);
            break;
        }
        case K::Removed:
        case K::NoNewMessages:
        case K::MessageSent:
            if (session.Connected())
                session.EndSession();
            break;
        default: break;
        }
    }

    void Drain()
    {
        while (auto out = session.NextOutput()) {
            if (std::holds_alternative<vlmp::SendAction>(*out))
                sent = true;
            else if (std::holds_alternative<vlmp::CloseAction>(*out))
                closed = true;
            else if (auto* e = std::get_if<vlmp::SessionEvent>(&*out))
                OnEvent(*e);
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Setup setup;
    if (size < 2)
        return 0;
    const Plan plan = static_cast<Plan>(data[0] % 6);
    const size_t piece = 1 + data[1] % 29;
    const bool tick = data[0] & 0x80;
    const std::string_view replies(reinterpret_cast<const char*>(data) + 2, size - 2);
    {
        vlmp::Session::Options options;
        options.localDateTimeText = [] { return std::string("01/02/2011 03:04"); };
        options.maxListHeaderSize = 1u << 16;
        vlmp::Session session(options);
        Driver driver{session, plan, setup.outgoing};
        session.ConnectSession({"Fuzz", "127.0.0.1", "7000", "ann@example.org", "secret"}, velmar::TProxy{});
        driver.Drain();
        session.OnConnected(0);
        driver.Drain();
        for (size_t at = 0; at < replies.size() && !driver.closed; at += piece) {
            session.OnBytesReceived(replies.substr(at, piece));
            driver.Drain();
            while (driver.sent && !driver.closed) {
                driver.sent = false;
                session.OnAllSent();
                driver.Drain();
            }
            if (tick)
                session.Tick();
            driver.Drain();
        }
        if (!driver.closed)
            session.OnClosed();
        driver.Drain();
    }
    std::error_code ec;
    Check(fs::is_empty(setup.tmp, ec) && !ec);
    return 0;
}
