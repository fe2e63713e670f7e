/*
 * Runs the registered benchmarks and keeps one time per benchmark name for later comparison. A
 * reporter collects the times as runs are reported and still hands the runs on to the console;
 * RunAll returns the collected map, and PrintRatio looks up two of its names to set one time
 * against the other. Peak memory comes from the kernel's own count for the process.
 */
#include "bench_support.h"

#include <sys/resource.h>

#include <cstdio>

namespace velmar::bench {

namespace {
class Collector : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> times;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            // With repetitions the library also reports mean, median and deviation rows; those are
            // not runs and must not compete for the minimum. The iteration check guards the
            // division below.
            if (r.run_type != Run::RT_Iteration || r.iterations <= 0)
                continue;
            // Over repetitions the fastest counts: noise of a shared machine
            // only ever adds time, to the raw limit and the measured path alike.
            const double t = r.real_accumulated_time / double(r.iterations);
            // The name includes the argument, min_time and repeats suffixes, so lookups must spell
            // them out.
            const auto [at, added] = times.emplace(r.benchmark_name(), t);
            if (!added && t < at->second)
                at->second = t;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};
} // namespace

std::map<std::string, double> RunAll(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();
    return collector.times;
}

void PrintRatio(const std::string& name, const std::map<std::string, double>& times, const std::string& measured,
                const std::string& raw, double target)
{
    const auto m = times.find(measured), r = times.find(raw);
    if (m == times.end() || r == times.end() || r->second <= 0) {
        std::printf("%s=unmeasured\n", name.c_str());
        return;
    }
    const double ratio = m->second / r->second;
    std::printf("%s=%.3f (target <= %.2f, %s)\n", name.c_str(), ratio, target, ratio <= target ? "ok" : "OVER");
}

long PeakRssKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace velmar::bench
