// Work on many messages of a folder of 50,000, each as one `velmar` command
// (the process, its one load and its saves): deleting to Trash, moving to a
// folder of one's own and marking 1,000 of them, against one bare pugixml
// parse plus one fsync'd bare save of the indexes the command changes; and
// emptying a Trash of 50,000 against unlinking its files in a loop plus one
// bare save of the emptied index.
#include "bench_support.h"
#include "index_fixture.h"

#include "core/accounts/accounts.h"
#include "core/container/message_save.h"
#include "core/store/folder_index.h"
#include "core/store/folder_ini.h"
#include "core/store/store_layout.h"

#include <pugixml.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr int kEntries = 50000;
constexpr int kBatch = 1000;

using velmar::bench::BenchId;

void WriteBytes(const fs::path& path, const std::string& bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        std::abort();
    ::close(fd);
}

std::string ReadBytes(const fs::path& path)
{
    std::string bytes;
    FILE* in = std::fopen(path.c_str(), "rb");
    if (!in)
        std::abort();
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;)
        bytes.append(buf, n);
    std::fclose(in);
    return bytes;
}

// The raw save: the document serialised, written beside the file, synced,
// renamed over it and the directory synced, as any crash-safe save must.
void RawSave(const pugi::xml_document& doc, const fs::path& target)
{
    struct Writer : pugi::xml_writer {
        std::string out;
        void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
    } writer;
    doc.save(writer, "  ");
    const fs::path temp = target.string() + ".raw";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, writer.out.data(), writer.out.size()) != static_cast<ssize_t>(writer.out.size()) ||
        ::fsync(fd) != 0)
        std::abort();
    ::close(fd);
    if (std::rename(temp.c_str(), target.c_str()) != 0)
        std::abort();
    const int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::fsync(dir);
    ::close(dir);
}

void RawParseAndSave(const std::vector<fs::path>& indexes)
{
    std::vector<pugi::xml_document> docs(indexes.size());
    for (size_t i = 0; i < indexes.size(); ++i)
        if (!docs[i].load_file(indexes[i].c_str()))
            std::abort();
    for (size_t i = 0; i < indexes.size(); ++i)
        RawSave(docs[i], indexes[i]);
}

// Runs `velmar --data-root ROOT args...` and waits for it; any failure ends the run.
void RunCli(const fs::path& root, const std::vector<std::string>& args)
{
    std::vector<std::string> all = {VELMAR_CLI_PATH, "--data-root", root.string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (posix_spawn(&pid, VELMAR_CLI_PATH, &actions, nullptr, argv.data(), environ) != 0)
        std::abort();
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "velmar %s failed\n", args.front().c_str());
        std::abort();
    }
}

struct Fixture {
    fs::path root, accounts, raw;
    std::string message;   // the bytes of one message file
    std::string fullIndex; // the index of the 50,000
    std::string emptyIndex;
    std::vector<std::string> batch; // the Ids of 1,000 spread over the folder

    Fixture()
    {
        root = fs::temp_directory_path() / ("velmar-batch-bench-" + std::to_string(::getpid()));
        accounts = root / "Accounts";
        raw = root / "raw";
        fs::create_directories(accounts);
        fs::create_directories(raw);
        velmar::TAccountList list = velmar::bench::HomeAccount();
        if (!velmar::CreateAccountDirectory(accounts, "Home") || !velmar::SaveAccounts(list, accounts, nullptr))
            std::abort();
        fs::create_directory(Dir("Inbox/Archive"));
        velmar::WriteFolderIni(accounts, "Home\\Inbox\\Archive\\", "Archive", velmar::kClassInbox, 6, velmar::kKindUser);

        velmar::bench::SaveBenchMessage(root / "message.dat", "minutes of the meeting", "a short body of a few words");
        message = ReadBytes(root / "message.dat");

        velmar::TFolderEntries entries;
        for (int i = 0; i < kEntries; ++i) {
            entries.Items.push_back(velmar::bench::BenchEntry(i, "home@example.com"));
            if (i % (kEntries / kBatch) == 7)
                batch.push_back(BenchId(i));
        }
        fullIndex = velmar::FolderIndexXml(entries);
        emptyIndex = velmar::FolderIndexXml(velmar::TFolderEntries{});
        for (int i = 0; i < kEntries; ++i)
            WriteBytes(Dir("Inbox") / (BenchId(i) + ".dat"), message);
    }
    ~Fixture()
    {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path Dir(const char* folder) const { return accounts / "Home" / folder; }

    // The Inbox of 50,000 again, with every message file back in it, and
    // Trash and Archive empty.
    void ResetInbox() const
    {
        for (const char* target : {"Trash", "Inbox/Archive"}) {
            for (const fs::path& f : velmar::ListFiles(Dir(target)))
                if (f.extension() == ".dat")
                    fs::rename(f, Dir("Inbox") / f.filename());
            WriteBytes(Dir(target) / "index.xml", emptyIndex);
        }
        WriteBytes(Dir("Inbox") / "index.xml", fullIndex);
    }
    // `folder` holding 50,000 message files and, with an index, naming them.
    void FillFolder(const fs::path& folder, bool withIndex) const
    {
        for (int i = 0; i < kEntries; ++i)
            WriteBytes(folder / (BenchId(i) + ".dat"), message);
        if (withIndex)
            WriteBytes(folder / "index.xml", fullIndex);
    }
    std::vector<std::string> Args(std::string command, std::string folder) const
    {
        std::vector<std::string> args = {std::move(command), std::move(folder)};
        args.insert(args.end(), batch.begin(), batch.end());
        return args;
    }
};

Fixture& TheFixture()
{
    static Fixture f;
    return f;
}

// Each case sets its files up before the one timed iteration of a repetition.

void BM_RawInboxAndTarget(benchmark::State& state)
{
    Fixture& f = TheFixture();
    f.ResetInbox();
    for (auto _ : state)
        RawParseAndSave({f.Dir("Inbox") / "index.xml", f.Dir("Trash") / "index.xml"});
}

void BM_RawInbox(benchmark::State& state)
{
    Fixture& f = TheFixture();
    f.ResetInbox();
    for (auto _ : state)
        RawParseAndSave({f.Dir("Inbox") / "index.xml"});
}

void BM_CliDelete1000(benchmark::State& state)
{
    Fixture& f = TheFixture();
    f.ResetInbox();
    // Deleting in the Inbox moves to Trash, as the window's Delete does.
    for (auto _ : state)
        RunCli(f.root, f.Args("delete", "Home/Inbox"));
    if (velmar::ListFiles(f.Dir("Trash")).size() < kBatch) // the files went to Trash
        std::abort();
}

void BM_CliMove1000(benchmark::State& state)
{
    Fixture& f = TheFixture();
    f.ResetInbox();
    std::vector<std::string> args = f.Args("move", "Home/Inbox");
    args.insert(args.end(), {"--to", "Inbox/Archive"});
    for (auto _ : state)
        RunCli(f.root, args);
    if (velmar::ListFiles(f.Dir("Inbox/Archive")).size() < kBatch)
        std::abort();
    f.ResetInbox();
}

void BM_CliMarkRead1000(benchmark::State& state)
{
    Fixture& f = TheFixture();
    f.ResetInbox();
    for (auto _ : state)
        RunCli(f.root, f.Args("mark-read", "Home/Inbox"));
}

void BM_RawUnlinkAll(benchmark::State& state)
{
    Fixture& f = TheFixture();
    f.FillFolder(f.raw, false);
    WriteBytes(f.raw / "index.xml", f.emptyIndex);
    for (auto _ : state) {
        for (int i = 0; i < kEntries; ++i)
            if (::unlink((f.raw / (BenchId(i) + ".dat")).c_str()) != 0)
                std::abort();
        pugi::xml_document doc;
        doc.load_string(f.emptyIndex.c_str());
        RawSave(doc, f.raw / "index.xml");
    }
}

void BM_CliEmptyTrash(benchmark::State& state)
{
    Fixture& f = TheFixture();
    f.ResetInbox();
    f.FillFolder(f.Dir("Trash"), true);
    for (auto _ : state)
        RunCli(f.root, {"empty", "Home/Trash", "--yes"});
    if (velmar::ListFiles(f.Dir("Trash")).size() > 2) // folder.ini and the index
        std::abort();
}

// Spawned processes and disk syncs: wall-clock time is what a user waits.
#define BATCH_BENCH(fn) BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3)
BATCH_BENCH(BM_RawInboxAndTarget);
BATCH_BENCH(BM_RawInbox);
BATCH_BENCH(BM_CliDelete1000);
BATCH_BENCH(BM_CliMove1000);
BATCH_BENCH(BM_CliMarkRead1000);
BATCH_BENCH(BM_RawUnlinkAll);
BATCH_BENCH(BM_CliEmptyTrash);

} // namespace

int main(int argc, char** argv)
{
    TheFixture();
    const auto times = velmar::bench::RunAll(argc, argv);
    using velmar::bench::PrintRatio;
    const auto name = [](const char* fn) { return std::string(fn) + "/iterations:1/repeats:3/real_time"; };
    PrintRatio("batch_delete_ratio", times, name("BM_CliDelete1000"), name("BM_RawInboxAndTarget"), 3);
    PrintRatio("batch_move_ratio", times, name("BM_CliMove1000"), name("BM_RawInboxAndTarget"), 3);
    PrintRatio("batch_mark_ratio", times, name("BM_CliMarkRead1000"), name("BM_RawInbox"), 3);
    PrintRatio("empty_folder_ratio", times, name("BM_CliEmptyTrash"), name("BM_RawUnlinkAll"), 2);
    return 0;
}
