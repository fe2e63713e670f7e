#pragma once
#include <benchmark/benchmark.h>

#include <map>
#include <string>

namespace velmar::bench {

// Runs every registered benchmark and returns the mean real time per
// iteration of each, in seconds, by benchmark name; with repetitions, the
// lowest of their means.
std::map<std::string, double> RunAll(int argc, char** argv);

// Prints "name=value" with the ratio of two measured times.
void PrintRatio(const std::string& name, const std::map<std::string, double>& times, const std::string& measured,
                const std::string& raw, double target);

// Peak resident memory of this process so far, in KiB.
long PeakRssKiB();

} // namespace velmar::bench
