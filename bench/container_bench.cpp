// Writing and reading back a message with one 16 MiB attachment of mixed
// data, against the raw zlib (and AES-CTR + HMAC-SHA1) work on the same bytes.
#include "bench_support.h"

#include "core/common/temp_file.h"
#include "core/container/container.h"
#include "core/container/message_save.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr size_t kSize = 16u << 20;
const char* kPassword = "benchmark password";

// Half of the payload is random and barely compresses, the other half is text that does, so the
// deflate work is neither trivial nor hopeless.
const std::string& Payload()
{
    static const std::string data = [] {
        std::string s(kSize, '\0');
        // The fixed seed gives the same bytes in every run, which keeps the results comparable.
        std::mt19937_64 rng(42);
        for (size_t i = 0; i < kSize / 2; i += 8) {
            const uint64_t v = rng();
            std::memcpy(&s[i], &v, 8);
        }
        static const char text[] = "Minutes of the meeting: the budget was approved and the schedule moved. ";
        // The index moves 7 characters at a time through the 72 of the text and slips one more
        // every 97 bytes, so the half is not one plain repeated block. The first byte, i =
        // 8388608, takes character 16. The - 1 leaves out the closing NUL.
        for (size_t i = kSize / 2; i < kSize; ++i)
            s[i] = text[(i * 7 + i / 97) % (sizeof text - 1)];
        return s;
    }();
    return data;
}

// Holds the attachment as a file and one finished container of each kind for the read benchmarks.
// The container index is 0 for plain and 1 for protected, so a bool can select it.
struct Fixture {
    velmar::TempFile source;
    velmar::TempFile container[2]; // plain, protected
    Fixture()
    {
        // The stream is a temporary and closes at the end of this statement, so the bytes are in
        // the file before Write() attaches it.
        std::ofstream(source.path(), std::ios::binary).write(Payload().data(), long(kSize));
        for (int p = 0; p < 2; ++p)
            Write(container[p].path(), p == 1);
    }
    void Write(const std::filesystem::path& out, bool protect)
    {
        velmar::MessageToSave m;
        m.Head.From = {"Bench", "bench@example.com"};
        m.Head.Addressees = {"to@example.com"};
        m.Head.Subject = "benchmark";
        m.Attachments = {{source.path(), "data.bin", std::nullopt}};
        if (protect) {
            m.Password = kPassword;
            m.Head.Password = "External";
        }
        if (!velmar::SaveComposedMessage(m, out, velmar::IsoStampNow()).Ok)
            std::abort();
    }
};

Fixture& TheFixture()
{
    static Fixture f;
    return f;
}

// compressBound() gives the worst-case size, so compress2() cannot run out of room. It takes the
// capacity in n and leaves the true length there, to which the buffer is then cut.
std::vector<uint8_t> RawDeflate(const std::string& in)
{
    std::vector<uint8_t> out(compressBound(uLong(in.size())));
    uLongf n = uLongf(out.size());
    compress2(out.data(), &n, reinterpret_cast<const Bytef*>(in.data()), uLong(in.size()), 9);
    out.resize(n);
    return out;
}

// Compressed once on the first call and shared; callers that change the bytes work on a copy.
const std::vector<uint8_t>& Deflated()
{
    static const std::vector<uint8_t> d = RawDeflate(Payload());
    return d;
}

// AES-128-CTR and HMAC-SHA1 over the buffer, in place.
void RawCrypt(std::vector<uint8_t>& data)
{
    static const uint8_t key[16] = {1, 2, 3};
    uint8_t iv[16] = {};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // Key and starting counter are the same in each call. Counter mode XORs the data with a key
    // stream, so a second call over the result gives the original bytes back; BM_RawRead relies on
    // this.
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, key, iv);
    int n = 0;
    // Counter mode needs no padding: the output is as long as the input, may overwrite it, and
    // leaves nothing for a final call to write.
    EVP_EncryptUpdate(ctx, data.data(), &n, data.data(), int(data.size()));
    EVP_CIPHER_CTX_free(ctx);
    unsigned char mac[20];
    unsigned len = 0;
    HMAC(EVP_sha1(), key, 16, data.data(), data.size(), mac, &len);
    benchmark::DoNotOptimize(mac);
}

void BM_RawWrite(benchmark::State& state)
{
    for (auto _ : state) {
        std::vector<uint8_t> d = RawDeflate(Payload());
        // The benchmark argument: 0 measures deflate alone, 1 adds the encryption and the HMAC.
        if (state.range(0))
            RawCrypt(d);
        benchmark::DoNotOptimize(d.data());
    }
}

void BM_ContainerWrite(benchmark::State& state)
{
    Fixture& f = TheFixture();
    // One output path serves the whole run, so creating the temporary file is not timed.
    velmar::TempFile out;
    for (auto _ : state)
        f.Write(out.path(), state.range(0) != 0);
}

// The compressed bytes as a protected part holds them: AES-CTR applied.
const std::vector<uint8_t>& Encrypted()
{
    static const std::vector<uint8_t> e = [] {
        std::vector<uint8_t> d = Deflated();
        RawCrypt(d);
        return d;
    }();
    return e;
}

void BM_RawRead(benchmark::State& state)
{
    std::vector<uint8_t> plain(kSize);
    // Sized outside the loop, which also makes sure the compressed bytes exist before timing
    // starts. The assignment from Encrypted() below then has the same length and reuses this
    // storage.
    std::vector<uint8_t> work(Deflated().size());
    for (auto _ : state) {
        const std::vector<uint8_t>* in = &Deflated();
        if (state.range(0)) {
            work = Encrypted();
            RawCrypt(work); // decrypt: the same counter-mode pass plus the HMAC
            in = &work;
        }
        uLongf n = uLongf(plain.size());
        // n goes in as the capacity and comes back as the length written; both the status and the
        // length must be right for the pass to count.
        if (uncompress(plain.data(), &n, in->data(), uLong(in->size())) != Z_OK || n != kSize)
            std::abort();
        benchmark::DoNotOptimize(plain.data());
    }
}

void BM_ContainerRead(benchmark::State& state)
{
    Fixture& f = TheFixture();
    const bool protect = state.range(0) != 0;
    for (auto _ : state) {
        velmar::THead head;
        velmar::ReadContainerHeader(f.container[protect].path(), head);
        // What the reading window does: bodies opened to files, attachments checked.
        velmar::OpenedParts parts =
            velmar::OpenAllParts(f.container[protect].path(), protect ? kPassword : "", velmar::PartFiles::Bodies);
        // A failed open would end early and look fast, so it stops the program instead.
        if (parts.result != velmar::kOpenOk)
            std::abort();
    }
}

// Each Arg makes a benchmark of its own with /0 or /1 in its name. Without Repetitions there is no
// repeats suffix, and the stored time is the mean of the one run.
BENCHMARK(BM_RawWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_ContainerWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_RawRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_ContainerRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1);

// A fresh process that only reads, so its peak memory is the read's own.
int MeasureReadPeak(const char* path, const char* password)
{
    // The peak never falls, so the difference is how far the read raised it above what starting
    // the process had already used.
    const long before = velmar::bench::PeakRssKiB();
    velmar::THead head;
    velmar::ReadContainerHeader(path, head);
    velmar::OpenedParts parts = velmar::OpenAllParts(path, password, velmar::PartFiles::Bodies);
    std::printf("%ld\n", velmar::bench::PeakRssKiB() - before);
    return parts.result;
}

} // namespace

int main(int argc, char** argv)
{
    // Comes before the fixture is made: the payload and the benchmarks would otherwise raise the
    // child's peak before it reads anything.
    if (argc == 4 && std::strcmp(argv[1], "--read-peak") == 0)
        return MeasureReadPeak(argv[2], argv[3]);
    Fixture& f = TheFixture();
    const auto times = velmar::bench::RunAll(argc, argv);
    using velmar::bench::PrintRatio;
    PrintRatio("container_write_ratio", times, "BM_ContainerWrite/0/min_time:2.000", "BM_RawWrite/0/min_time:2.000", 1.15);
    PrintRatio("container_read_ratio", times, "BM_ContainerRead/0/min_time:1.000", "BM_RawRead/0/min_time:1.000", 1.15);
    PrintRatio("container_write_ratio_protected", times, "BM_ContainerWrite/1/min_time:2.000", "BM_RawWrite/1/min_time:2.000", 1.15);
    PrintRatio("container_read_ratio_protected", times, "BM_ContainerRead/1/min_time:1.000", "BM_RawRead/1/min_time:1.000", 1.15);
    // For each container this program starts itself again with --read-peak and reads the number
    // the child prints.
    for (int p = 0; p < 2; ++p) {
        // The quotes keep a path with spaces in one piece and pass the empty password of the plain
        // container as an argument of its own; without them the child would not see the four
        // arguments it checks for.
        const std::string cmd = std::string("'") + argv[0] + "' --read-peak '" + f.container[p].path().string() + "' '" +
                                (p ? kPassword : "") + "'";
        if (FILE* pipe = popen(cmd.c_str(), "r")) {
            long kib = -1;
            // -1 marks a child that printed no number, as opposed to a read that raised the peak
            // by 0.
            if (std::fscanf(pipe, "%ld", &kib) != 1)
                kib = -1;
            pclose(pipe);
            std::printf("container_read_peak_kib%s=%ld (attachment %zu KiB)\n", p ? "_protected" : "", kib, kSize / 1024);
        }
    }
    return 0;
}
