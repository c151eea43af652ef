// The launch agent status query against stand-in launchctl programs: an ordinary listing, and a
// 300 MB one whose every line carries the job's label. Counters: the error text's size and how
// far the query raised the process's peak resident memory.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "launchd/LaunchControl.h"
#include "platform/linux/PosixProcessLauncher.h"

namespace {

namespace fs = std::filesystem;
using quillary::launchd::LaunchAgent;
using quillary::launchd::LaunchControl;

class StandIn {
  public:
    explicit StandIn(const std::string& body) {
        std::string pattern = (fs::temp_directory_path() / "quillary-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return;
        folder_ = pattern;
        std::ofstream(folder_ / "launchctl") << "#!/bin/sh\n" << body;
        fs::permissions(folder_ / "launchctl", fs::perms::owner_all);
    }
    ~StandIn() {
        std::error_code error;
        if (!folder_.empty()) fs::remove_all(folder_, error);
    }
    LaunchControl::ToolPaths tools() const {
        LaunchControl::ToolPaths tools;
        tools.launchctl = folder_ / "launchctl";
        return tools;
    }

  private:
    fs::path folder_;
};

long peakKilobytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void run(benchmark::State& state, const std::string& body) {
    StandIn standIn(body);
    LaunchControl control(std::make_shared<quillary::platform::PosixProcessLauncher>(),
                          standIn.tools());
    const LaunchAgent agent("com.corvane.bench", {});
    const long before = peakKilobytes();
    std::size_t errorBytes = 0;
    for (auto _ : state) {
        auto status = control.status(agent);
        errorBytes = status ? 0 : status.error().text().size();
        benchmark::DoNotOptimize(status);
    }
    state.counters["error_text_bytes"] = static_cast<double>(errorBytes);
    state.counters["peak_rss_growth_kb"] = static_cast<double>(peakKilobytes() - before);
}

// 500 jobs, the one asked for among them.
void BM_StatusOfAnOrdinaryListing(benchmark::State& state) {
    run(state,
        "i=0; while [ $i -lt 500 ]; do printf '%s\\t0\\tcom.other.job%s\\n' - $i; i=$((i+1)); "
        "done\n"
        "printf '512\\t0\\tcom.corvane.bench\\n'\n");
}
BENCHMARK(BM_StatusOfAnOrdinaryListing)->Unit(benchmark::kMillisecond);

// 300 MB in which every line is the job's (a broken or hostile launchctl).
void BM_StatusOfA300MBListing(benchmark::State& state) {
    run(state, "yes \"$(printf '1\\t0\\tcom.corvane.bench')\" | head -c 300000000\n");
}
BENCHMARK(BM_StatusOfA300MBListing)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
