// The session the test server runs on every connection, fed whatever a
// client sends, in reads of any size, after a valid log-in or without one,
// under the server's fault options. Never a crash; what it answers always
// frames as replies; and it writes nothing outside its spool.
#include "core/container/message_save.h"
#include "core/protocol/server_session.h"
#include "fuzz_support.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace fs = std::filesystem;
namespace vlmp = velmar::vlmp;

namespace {

using velmar::fuzz::Check;

const std::vector<vlmp::ServerUser> kUsers = {
    {"alice@example.org", "alice-pw", "Alice Archer", "2011-05-07T14:03:22+02:00"},
    {"bob@example.org", "bob-pw", "Bob Baker", "2012-01-02T03:04:05Z"},
};

struct Setup {
    velmar::fuzz::ScratchDir scratch;
    fs::path message;
    fs::path spool;
    Setup()
    {
        velmar::MessageToSave m;
        m.Head.From = {"Alice", "alice@example.org"};
        m.Head.Addressees = {"bob@example.org", "alice@example.org"};
        m.Head.Subject = "Spooled";
        m.Head.Id = "0123456789abcdef0123456789abcdef"; // the seeds ask for it
        m.Bodies = {{"", "A body for the spool."}};
        message = scratch.path() / "message.dat";
        Check(velmar::SaveComposedMessage(m, message, velmar::IsoStampNow()).Ok);
        spool = scratch.path() / "spool";
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Setup setup;
    if (size < 2)
        return 0;
    const uint8_t mode = data[0];
    const size_t piece = 1 + data[1] % 31;
    std::string stream;
    if (mode & 1)
        stream = vlmp::LoginPacket(kUsers[(mode >> 1) & 1].address, kUsers[(mode >> 1) & 1].password);
    stream.append(reinterpret_cast<const char*>(data) + 2, size - 2);

    vlmp::ServerFaults faults;
    faults.fragmentSize = (mode & 4) ? 7 : 0;
    faults.failSends = (mode >> 3) & 1;
    faults.missingIndex = (mode >> 4) & 3;
    faults.cutAfter = (mode & 0x40) ? 100 : 0;
    faults.silent = (mode & 0x80) && (mode & 0x20);
    {
        fs::create_directories(setup.spool);
        vlmp::MailSpool spool(setup.spool, kUsers);
        Check(spool.Deliver(setup.message).value_or(0) == 2);
        vlmp::ServerSession session(spool, faults);
        vlmp::PacketReader replies(vlmp::Direction::Replies);
        for (size_t at = 0; at < stream.size() && !session.CloseRequested(); at += piece) {
            session.OnBytesReceived(std::string_view(stream).substr(at, piece));
            while (auto out = session.NextOutgoing()) {
                Check(!out->empty());
                replies.Feed(*out);
                while (auto item = replies.Next())
                    Check(item->kind != vlmp::PacketReader::Item::Kind::Garbage &&
                          item->kind != vlmp::PacketReader::Item::Kind::BadSize);
            }
            (void)session.TakeLogLines();
        }
    }
    // Only the message and the spool are there: nothing escaped the spool.
    for (const auto& entry : fs::directory_iterator(setup.scratch.path()))
        Check(entry.path() == setup.message || entry.path() == setup.spool);
    std::error_code ec;
    fs::remove_all(setup.spool, ec);
    return 0;
}
