// Backup and restore of a store against tar on the same tree, same run.
//   VELMAR_BENCH_BACKUP_MB  size of the store in MiB (default 1024), in 20,000 files
#include "bench_support.h"

#include "core/backup/backup_archive.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 20000;

// Builds the shared source tree in a temporary directory of this process, and removes it with the
// archives and outputs when destroyed.
struct Fixture {
    fs::path root;
    fs::path accounts;
    uint64_t bytes = 0;

    Fixture()
    {
        root = fs::temp_directory_path() / ("velmar-backup-bench-" + std::to_string(::getpid()));
        accounts = root / "src" / "Accounts";
        const char* env = std::getenv("VELMAR_BENCH_BACKUP_MB");
        // Shifting by 20 turns MiB into bytes: 1024 becomes 1,073,741,824.
        const uint64_t total = (env ? std::strtoull(env, nullptr, 10) : 1024) << 20;
        // A fixed seed gives the same sizes and contents on each run.
        std::mt19937_64 random(7);
        // At the default the mean is 53,687 bytes and sizes run from 26,843 to 80,529, so a block
        // of 107,375 covers the largest write.
        std::string block(total / kFiles * 2 + 1, '\0');
        for (char& c : block)
            c = static_cast<char>(random());
        for (int i = 0; i < kFiles; ++i) {
            // Ten accounts, five folders each; sizes spread around the mean.
            const fs::path dir = accounts / ("Acc" + std::to_string(i % 10)) / ("Folder" + std::to_string(i % 5));
            fs::create_directories(dir);
            const size_t size = total / kFiles / 2 + random() % (total / kFiles);
            std::ofstream(dir / (std::to_string(i) + ".dat"), std::ios::binary).write(block.data(), size);
            bytes += size;
        }
        std::printf("backup_bench_store_bytes=%llu files=%d\n", static_cast<unsigned long long>(bytes), kFiles);
    }
    ~Fixture() { fs::remove_all(root); }
    // Runs args inside root, so they can use relative paths; && stops them if cd fails.
    std::string Shell(const std::string& args) const { return "cd '" + root.string() + "' && " + args; }
};

// Built on the first call, which main makes before the benchmarks so that writing the files isn't
// timed.
Fixture& TheFixture()
{
    static Fixture f;
    return f;
}

// A failed command ends the run, since its time would mean nothing.
void Run(const std::string& command)
{
    if (std::system(command.c_str()) != 0)
        std::abort();
}

void BM_TarCreate(benchmark::State& state)
{
    Fixture& f = TheFixture();
    for (auto _ : state)
        Run(f.Shell("tar -cf raw.tar -C src Accounts"));
}

void BM_MakeBackup(benchmark::State& state)
{
    Fixture& f = TheFixture();
    for (auto _ : state)
        if (!velmar::MakeBackup(f.accounts, f.root / "made.vlb"))
            std::abort();
}

void BM_TarExtract(benchmark::State& state)
{
    Fixture& f = TheFixture();
    for (auto _ : state) {
        // Clearing the last output isn't timed, and each round extracts into an empty directory.
        state.PauseTiming();
        fs::remove_all(f.root / "tar-out");
        fs::create_directories(f.root / "tar-out");
        state.ResumeTiming();
        Run(f.Shell("tar -xf raw.tar -C tar-out"));
    }
}

void BM_RestoreBackup(benchmark::State& state)
{
    Fixture& f = TheFixture();
    for (auto _ : state) {
        state.PauseTiming();
        // Unlike tar-out, vlb-out isn't made again here: RestoreBackup gets a path that doesn't
        // exist yet.
        fs::remove_all(f.root / "vlb-out");
        state.ResumeTiming();
        const auto restored = velmar::RestoreBackup(f.root / "made.vlb", f.root / "vlb-out");
        // A restore that succeeds but lists problems also ends the run.
        if (!restored || !restored->problems.empty())
            std::abort();
    }
}

// Creations first: the extractions read their archives.
BENCHMARK(BM_TarCreate)->Unit(benchmark::kMillisecond)->Iterations(3);
// The fixed count adds "/iterations:3" to the benchmark's name, and main looks results up by that
// full name.
BENCHMARK(BM_MakeBackup)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TarExtract)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RestoreBackup)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    TheFixture();
    const auto times = velmar::bench::RunAll(argc, argv);
    using velmar::bench::PrintRatio;
    PrintRatio("backup_ratio", times, "BM_MakeBackup/iterations:3", "BM_TarCreate/iterations:3", 1.3);
    PrintRatio("restore_ratio", times, "BM_RestoreBackup/iterations:3", "BM_TarExtract/iterations:3", 1.5);
    std::printf("backup_bench_peak_rss_kib=%ld\n", velmar::bench::PeakRssKiB());
    return 0;
}
