// A folder index of 10,000 entries: loading and saving it against a bare
// pugixml parse and serialise of the same file, and receiving 1,000 messages
// into it (index saved after each) against 1,000 bare serialisations.
#include "bench_support.h"
#include "index_fixture.h"

#include "core/accounts/accounts.h"
#include "core/common/temp_file.h"
#include "core/container/message_save.h"
#include "core/mailbox/message_store.h"
#include "core/store/store_layout.h"

#include <pugixml.hpp>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
constexpr int kEntries = 10000;
constexpr int kReceived = 1000;

// The state the benchmarks share. The process id in the directory name keeps two runs at once
// apart. The index text is built once here and only written back later, so benchmarks that call
// ResetIndex start from the same 10,000 entries.
struct Fixture {
    fs::path root;
    fs::path accounts;
    velmar::TAccountList list;
    std::string indexText;
    fs::path message; // one received message, copied in under new names
    Fixture()
    {
        root = fs::temp_directory_path() / ("velmar-store-bench-" + std::to_string(::getpid()));
        accounts = root / "Accounts";
        fs::create_directories(accounts);
        list = velmar::bench::HomeAccount();
        velmar::CreateAccountDirectory(accounts, "Home");
        velmar::TFolderEntries entries;
        for (int i = 0; i < kEntries; ++i)
            entries.Items.push_back(velmar::bench::BenchEntry(i, "home@example.com,\"Other Person\""));
        indexText = velmar::FolderIndexXml(entries);
        message = root / "message.dat";
        velmar::bench::SaveBenchMessage(message, "received", "a short body");
    }
    ~Fixture() { std::error_code ec; fs::remove_all(root, ec); }
    fs::path Inbox() const { return accounts / "Home" / "Inbox"; }
    // Brings the Inbox back to its starting state. The message files have to go as well as the
    // index, because fs::copy_file throws when the target name exists, and the receive benchmark
    // copies in the same names every round.
    void ResetIndex() const
    {
        for (const fs::path& f : velmar::ListFiles(Inbox()))
            if (f.extension() == ".dat")
                fs::remove(f);
        FILE* out = std::fopen((Inbox() / "index.xml").c_str(), "wb");
        std::fwrite(indexText.data(), 1, indexText.size(), out);
        std::fclose(out);
    }
};

// The fixture is built on the first call. main makes that call before the benchmarks run, so no
// benchmark pays for the setup. The destructor, which deletes the directory, runs at a normal exit
// but not after std::abort.
Fixture& TheFixture()
{
    static Fixture f;
    return f;
}

// A new record with its own empty entry list, so a load never adds to the entries of an earlier
// one.
velmar::TFolderInfo InboxRecord()
{
    velmar::TFolderInfo f;
    f.Name = "Inbox";
    f.Path = "Home\\Inbox\\";
    f.Owner = velmar::kClassInbox;
    f.Entries = std::make_shared<velmar::TFolderEntries>();
    return f;
}

void BM_RawParse(benchmark::State& state)
{
    Fixture& f = TheFixture();
    f.ResetIndex();
    for (auto _ : state) {
        pugi::xml_document doc;
        if (!doc.load_file((f.Inbox() / "index.xml").c_str()))
            std::abort();
        // Without this the compiler could drop work whose result is never read.
        benchmark::DoNotOptimize(doc.document_element());
    }
}

void BM_IndexLoad(benchmark::State& state)
{
    Fixture& f = TheFixture();
    f.ResetIndex();
    for (auto _ : state) {
        velmar::TFolderInfo inbox = InboxRecord();
        velmar::LoadFolderIndex(f.accounts, inbox, velmar::LocalTimeNow());
        // A load that lost or duplicated entries would give a meaningless time, so the count is
        // checked in each round.
        if (inbox.Entries->Items.size() != kEntries)
            std::abort();
    }
}

void BM_RawSerialise(benchmark::State& state)
{
    Fixture& f = TheFixture();
    // The document is parsed once outside the loop, so only writing it out is timed.
    pugi::xml_document doc;
    doc.load_string(f.indexText.c_str());
    // A separate file name, so that index.xml stays as ResetIndex wrote it.
    const fs::path out = f.Inbox() / "raw.xml";
    for (auto _ : state)
        doc.save_file(out.c_str(), "  ");
}

void BM_IndexSave(benchmark::State& state)
{
    Fixture& f = TheFixture();
    f.ResetIndex();
    velmar::TFolderInfo inbox = InboxRecord();
    // Fills the record before timing starts, so that each save writes the full index.
    velmar::LoadFolderIndex(f.accounts, inbox, velmar::LocalTimeNow());
    for (auto _ : state)
        velmar::SaveFolderIndex(f.accounts, inbox);
}

void BM_RawSerialise1000(benchmark::State& state)
{
    Fixture& f = TheFixture();
    pugi::xml_document doc;
    doc.load_string(f.indexText.c_str());
    const fs::path out = f.Inbox() / "raw.xml";
    for (auto _ : state)
        for (int i = 0; i < kReceived; ++i)
            doc.save_file(out.c_str(), "  ");
}

// Only the AddMessageFile calls are timed. Resetting the Inbox, copying the files, building the
// tree and the first load of the folder happen while the timer is paused.
void BM_IndexReceive1000(benchmark::State& state)
{
    Fixture& f = TheFixture();
    const velmar::TSortSettings sort{};
    for (auto _ : state) {
        state.PauseTiming();
        f.ResetIndex();
        std::vector<fs::path> files;
        for (int i = 0; i < kReceived; ++i) {
            // A name takes 36 characters, the f, 31 hex digits and .dat, plus the terminator, so
            // 48 is enough. For i = 10 the f is followed by thirty zeros and an a.
            char name[48];
            // Message files are named by their hex id; "f..." stays clear of the
            // entries' ids, which count up from zero.
            std::snprintf(name, sizeof name, "f%031x.dat", i);
            files.push_back(f.Inbox() / name);
            fs::copy_file(f.message, files.back());
        }
        velmar::FolderTree tree(f.accounts, f.list);
        tree.RebuildFolderTree({}, true);
        velmar::MessageStore store(tree, sort, {}, velmar::LocalTimeNow);
        // The tree must be rebuilt first, since the result of FindFolder is dereferenced
        // unchecked. Loading here keeps the first read of the index out of the timing.
        store.EnsureFolderLoaded(*tree.FindFolder("Home", "Home\\Inbox\\"));
        state.ResumeTiming();
        for (const fs::path& file : files)
            if (!store.AddMessageFile("Home", "Home\\Inbox\\", file))
                std::abort();
    }
}

// MinTime becomes part of the registered name, as /min_time:1.000, and main looks the times up by
// that full name.
BENCHMARK(BM_RawParse)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_IndexLoad)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_RawSerialise)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_IndexSave)->Unit(benchmark::kMillisecond)->MinTime(1);
// One iteration already holds 1,000 saves, so a single one is run, and its time is that of the
// whole batch.
BENCHMARK(BM_RawSerialise1000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_IndexReceive1000)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    TheFixture();
    const auto times = velmar::bench::RunAll(argc, argv);
    using velmar::bench::PrintRatio;
    // These strings must match the registered names with their suffixes. A change to MinTime or
    // Iterations above has to be repeated here.
    PrintRatio("index_load_ratio", times, "BM_IndexLoad/min_time:1.000", "BM_RawParse/min_time:1.000", 1.5);
    PrintRatio("index_save_ratio", times, "BM_IndexSave/min_time:1.000", "BM_RawSerialise/min_time:1.000", 1.5);
    PrintRatio("index_receive_1000_ratio", times, "BM_IndexReceive1000/iterations:1", "BM_RawSerialise1000/iterations:1", 1.5);
    // A benchmark that did not run has no entry, so the total is printed only when one is found.
    const auto r = times.find("BM_IndexReceive1000/iterations:1");
    if (r != times.end())
        std::printf("index_receive_1000_total_s=%.3f\n", r->second);
    return 0;
}
