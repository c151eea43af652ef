// What the bridge waits for on the Linux script object: one process per selector against one
// served process per bridge, and the store's own cost of a full set of signatures.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <thread>

#include "mailclient/ScriptObjectWire.h"
#include "mailclient/sandbox/SandboxMailStore.h"
#include "platform/linux/PosixProcessLauncher.h"

namespace {

using quillary::mailclient::sandbox::SandboxMailStore;
using quillary::platform::ChannelOutcome;
using quillary::platform::PosixProcessLauncher;
namespace wire = quillary::scriptwire;

class ScratchFolder {
  public:
    ScratchFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "quillary-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code error;
        if (!path_.empty()) std::filesystem::remove_all(path_, error);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

const std::filesystem::path kProgram =
    std::filesystem::path(QUILLARY_BUNDLE_DIR) / "OutlookScriptObj";

std::string signatureOf(std::size_t bytes, int seed) {
    std::string content =
        "<p>Signature " + std::to_string(seed) + "</p><img src=\"data:image/png;base64,";
    while (content.size() < bytes)
        content += "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4";
    content.resize(bytes);
    return content;
}

// Sends selectors to the program: a fresh process for each, or one served process for all.
class Script {
  public:
    Script(bool served) : served_(served) {
        if (served_) {
            auto channel = launcher_.startChannel({kProgram, {std::string(wire::kServeOption)}},
                                                  wire::framer());
            if (channel) channel_ = std::move(*channel);
        }
    }
    // Whether the selector succeeded.
    bool send(std::string_view selector, std::vector<std::string_view> arguments) {
        if (!served_) {
            auto result = launcher_.run({kProgram, {std::string(selector)}},
                                        wire::encodeArguments(arguments), std::chrono::seconds(60));
            return result && result->exitStatus == 0;
        }
        if (!channel_) return false;
        std::string frames;
        auto reply = channel_->exchange(wire::frameRequest(selector, arguments, frames),
                                        std::chrono::seconds(60));
        if (!reply || reply->outcome != ChannelOutcome::replied) return false;
        auto decoded = wire::decodeReply(reply->reply);
        return decoded && decoded->success;
    }

  private:
    bool served_;
    PosixProcessLauncher launcher_;
    std::unique_ptr<quillary::platform::ProcessChannel> channel_;
};

// Waits until no script object has the store open any more (its journal goes with the last
// one), so that removing it cannot pull the journal from under the next one.
void waitUntilClosed(const std::filesystem::path& store) {
    auto journal = store;
    journal += "-wal";
    for (int i = 0; i < 10'000 && std::filesystem::exists(journal); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Sets the store up with `count` signatures of `bytes` each, through the store itself.
bool seed(const std::filesystem::path& store, int count, std::size_t bytes) {
    SandboxMailStore mail(store);
    for (int i = 0; i < count; ++i) {
        if (!mail.createSignature("Signature " + std::to_string(i), signatureOf(bytes, i)))
            return false;
    }
    return true;
}

// One selector, start to finish. Arguments: served (0 or 1), read a 20 KB signature (0 or 1).
void BM_Selector(benchmark::State& state) {
    ScratchFolder folder;
    const auto store = folder.path() / "MailStore.sqlite";
    ::setenv("QUILLARY_MAILSTORE", store.c_str(), 1);
    if (!seed(store, 1, 20'000)) {
        state.SkipWithError("cannot seed the mail store");
        return;
    }
    Script script(state.range(0) != 0);
    const bool readSignature = state.range(1) != 0;
    for (auto _ : state) {
        const bool ok = readSignature ? script.send(wire::kGetSignature, {"Signature 0"})
                                      : script.send(wire::kGetVersion, {});
        if (!ok) {
            state.SkipWithError("the script object failed");
            break;
        }
    }
}
BENCHMARK(BM_Selector)
    ->ArgNames({"served", "getSignature"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

// An update's creates of 60 signatures of 300 KB. Arguments: served (0 or 1), steady (1: the
// store holds them already, so nothing is written; 0: a fresh store).
void BM_Create60x300KB(benchmark::State& state) {
    ScratchFolder folder;
    const auto store = folder.path() / "Support" / "MailStore.sqlite";
    ::setenv("QUILLARY_MAILSTORE", store.c_str(), 1);
    const bool served = state.range(0) != 0;
    const bool steady = state.range(1) != 0;
    std::vector<std::string> contents;
    for (int i = 0; i < 60; ++i) contents.push_back(signatureOf(300 * 1024, i));
    for (auto _ : state) {
        state.PauseTiming();
        waitUntilClosed(store);
        std::filesystem::remove_all(store.parent_path());
        if (steady && !seed(store, 60, 300 * 1024)) state.SkipWithError("cannot seed");
        state.ResumeTiming();
        Script script(served);
        for (int i = 0; i < 60; ++i) {
            if (!script.send(wire::kCreateSignature,
                             {"Signature " + std::to_string(i), contents[i]})) {
                state.SkipWithError("a create failed");
                return;
            }
        }
    }
}
BENCHMARK(BM_Create60x300KB)
    ->ArgNames({"served", "steady"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// The store alone, in process: 60 creates of 300 KB into a fresh store (each its own durable
// transaction).
void BM_StoreCreate60x300KB(benchmark::State& state) {
    ScratchFolder folder;
    const auto store = folder.path() / "Support" / "MailStore.sqlite";
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove_all(store.parent_path());
        state.ResumeTiming();
        if (!seed(store, 60, 300 * 1024)) {
            state.SkipWithError("cannot write the mail store");
            return;
        }
    }
}
BENCHMARK(BM_StoreCreate60x300KB)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
