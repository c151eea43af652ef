// Speed and memory of the answer path, the idle read and the deployment log.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <new>
#include <pugixml.hpp>
#include <string>
#include <string_view>

#include "platform/Bundle.h"
#include "platform/testing/VirtualClockQueue.h"
#include "server/Framing.h"
#include "server/NetworkService.h"
#include "settings/Config.h"
#include "settings/Log.h"
#include "tests/support/LoopbackServer.h"

namespace {

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // the counting pair owns its blocks

// Every allocation of the process (operator new and pugixml) is counted, to find the peak.
std::atomic<std::size_t> liveBytes{0};
std::atomic<std::size_t> peakBytes{0};

void* countedAllocate(std::size_t size) {
    void* block = std::malloc(size + 16);
    if (block == nullptr) return nullptr;
    *static_cast<std::size_t*>(block) = size;
    const std::size_t now = liveBytes += size;
    std::size_t peak = peakBytes.load();
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
    }
    return static_cast<char*>(block) + 16;
}
void countedFree(void* pointer) {
    if (pointer == nullptr) return;
    void* block = static_cast<char*>(pointer) - 16;
    liveBytes -= *static_cast<std::size_t*>(block);
    std::free(block);
}

}  // namespace

void* operator new(std::size_t size) {
    if (void* p = countedAllocate(size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { countedFree(p); }
void operator delete(void* p, std::size_t) noexcept { countedFree(p); }

namespace quillary {
namespace {

// The parts of a NetworkService the benchmarks need; the log goes nowhere.
struct Service {
    Service() { setLogFilePath("/dev/null"); }
    platform::testing::VirtualClockQueue queue;
    Config config{ConfigSources{"/nonexistent", "/nonexistent", "", nullptr}};
    platform::Bundle bundle{"/nonexistent"};
    NetworkService service{queue, config, bundle};
};

// An answer with `count` templates holding `html` each.
std::string answerDocument(bool utf16Declaration, int count, const std::string& html) {
    std::string doc =
        std::string("<?xml version=\"1.0\" encoding=\"") + (utf16Declaration ? "utf-16" : "utf-8") +
        "\"?><Response><Identifier>id</Identifier><DeploymentInformation>"
        "<DeploymentDataSource>Group</DeploymentDataSource>"
        "<DeploymentDataSourceName>All</DeploymentDataSourceName>"
        "</DeploymentInformation><DeploymentData><DefaultSignature>1</DefaultSignature>"
        "<ReplyForwardSignature>2</ReplyForwardSignature><Templates>";
    for (int i = 1; i <= count; ++i) {
        doc += "<Template><Id>" + std::to_string(i) + "</Id><Name>T" + std::to_string(i) +
               "</Name><HTML>" + html + "</HTML></Template>";
    }
    return doc + "</Templates></DeploymentData></Response>";
}

// 100 templates of about 50,000 characters of HTML each: about 10 MB as UTF-16LE.
std::string answerDocument(bool utf16Declaration) {
    std::string html;
    while (html.size() < 50'000)
        html += "&lt;p style=\"color:#333\"&gt;Kind regards &amp; thanks&lt;/p&gt;";
    return answerDocument(utf16Declaration, 100, html);
}

void BM_UnwrapAndParseAnswer(benchmark::State& state) {
    pugi::set_memory_management_functions(countedAllocate, countedFree);
    Service s;
    const std::string bytes = framing::frameRequest(answerDocument(true));
    std::size_t peakAbove = 0;
    for (auto _ : state) {
        const std::size_t before = liveBytes.load();
        peakBytes = before;
        auto unwrapped = framing::unwrapResponse(bytes);
        SignatureDescriptor d = s.service.parseResponse(std::move(unwrapped.text));
        benchmark::DoNotOptimize(d);
        peakAbove = std::max(peakAbove, peakBytes.load() - before);
    }
    state.counters["answer_bytes"] = static_cast<double>(bytes.size());
    // The collected bytes count too: a read holds them while unwrapping.
    state.counters["peak_bytes"] = static_cast<double>(peakAbove + bytes.size());
    state.counters["peak_ratio"] = static_cast<double>(peakAbove + bytes.size()) / bytes.size();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_UnwrapAndParseAnswer)->Unit(benchmark::kMillisecond);

void BM_PugixmlOnlySameDocumentUtf8(benchmark::State& state) {
    pugi::set_memory_management_functions(countedAllocate, countedFree);
    const std::string text = answerDocument(false);
    for (auto _ : state) {
        pugi::xml_document document;
        benchmark::DoNotOptimize(document.load_buffer(text.data(), text.size(), pugi::parse_default,
                                                      pugi::encoding_utf8));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PugixmlOnlySameDocumentUtf8)->Unit(benchmark::kMillisecond);

// The process's resident set now and at its peak since the last reset (Linux: VmRSS, VmHWM).
std::size_t statusKilobytes(std::string_view field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(field)) return std::strtoull(line.c_str() + field.size(), nullptr, 10);
    return 0;
}
void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// 60 signatures of about 300 KB each, as the server writes them: escaped markup around an
// embedded image. About 36 MB on the wire.
std::string largeAnswerDocument() {
    std::string html =
        "&lt;p&gt;Kind regards &amp; thanks&lt;/p&gt;&lt;img src=\"data:image/png;base64,";
    while (html.size() < 300'000)
        html += "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk";
    return answerDocument(true, 60, html + "\"&gt;");
}

// The agent's whole answer path on a real loopback connection: read, unwrap, parse. The peak
// counts every allocation of the path above what was live before it (the server's copy of the
// answer included in neither), and the resident peak of the process over its resident set.
void BM_ReceiveLargeAnswer(benchmark::State& state) {
    pugi::set_memory_management_functions(countedAllocate, countedFree);
    const std::string bytes = framing::frameRequest(largeAnswerDocument());
    testing::LoopbackServer server([&bytes](testing::LoopbackServer& self, int fd) {
        testing::LoopbackServer::sendAll(fd, bytes);
        self.holdUntilStopped(fd);
    });
    Service s;
    std::size_t peakAbove = 0;
    std::size_t residentAbove = 0;
    for (auto _ : state) {
        s.service.tcpClient = std::make_shared<TcpClient>("127.0.0.1", server.port());
        if (!s.service.tcpClient->connect(std::chrono::seconds(5))) {
            state.SkipWithError("connect failed");
            return;
        }
        const std::size_t residentBefore = statusKilobytes("VmRSS:");
        resetPeakResident();
        const std::size_t before = liveBytes.load();
        peakBytes = before;
        auto text = s.service.readResponse();
        if (!text) {
            state.SkipWithError("no answer");
            return;
        }
        SignatureDescriptor d = s.service.parseResponse(std::move(*text));
        benchmark::DoNotOptimize(d);
        peakAbove = std::max(peakAbove, peakBytes.load() - before);
        residentAbove = std::max(residentAbove,
                                 (statusKilobytes("VmHWM:") - residentBefore) * std::size_t{1024});
        if (d.additionalSignatures.size() != 58) state.SkipWithError("wrong descriptor");
    }
    state.counters["answer_bytes"] = static_cast<double>(bytes.size());
    state.counters["peak_bytes"] = static_cast<double>(peakAbove);
    state.counters["peak_ratio"] = static_cast<double>(peakAbove) / bytes.size();
    state.counters["resident_peak_ratio"] = static_cast<double>(residentAbove) / bytes.size();
}
BENCHMARK(BM_ReceiveLargeAnswer)->Iterations(3)->Unit(benchmark::kMillisecond);

double processCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU time of the whole process while a read waits on a server that never answers.
void BM_ReadFromSilentServer(benchmark::State& state) {
    testing::LoopbackServer server(
        [](testing::LoopbackServer& self, int fd) { self.holdUntilStopped(fd); });
    Service s;
    s.service.readTimeLimit = std::chrono::milliseconds(500);
    double cpu = 0;
    double wall = 0;
    for (auto _ : state) {
        s.service.tcpClient = std::make_shared<TcpClient>("127.0.0.1", server.port());
        if (!s.service.tcpClient->connect(std::chrono::seconds(5))) {
            state.SkipWithError("connect failed");
            return;
        }
        const double cpuStart = processCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(s.service.readResponse());
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu += processCpuSeconds() - cpuStart;
    }
    state.counters["cpu_percent_of_wall"] = 100.0 * cpu / wall;
}
BENCHMARK(BM_ReadFromSilentServer)->Iterations(4)->Unit(benchmark::kMillisecond);

void BM_DeploymentLogDocument(benchmark::State& state) {
    Service s;
    std::string logText;
    while (logText.size() < static_cast<std::size_t>(state.range(0))) {
        logText += "2024-03-05 14:07:09  Found signature: Sales & <Marketing>\n";
    }
    const auto now = std::chrono::system_clock::now();
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.service.deploymentLogDocument(true, logText, now));
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * logText.size()));
}
BENCHMARK(BM_DeploymentLogDocument)
    ->RangeMultiplier(4)
    ->Range(1 << 14, 1 << 22)
    ->Complexity(benchmark::oN);

}  // namespace
}  // namespace quillary

BENCHMARK_MAIN();
