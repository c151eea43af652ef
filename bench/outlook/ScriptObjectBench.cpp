// How long the bridge waits on the Linux script object, and how fast the mail store takes
// a full set of signatures.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "outlook/ProcessScriptObject.h"
#include "platform/linux/PosixProcessLauncher.h"
#include "settings/Log.h"
#include "tools/scriptobject/MailStore.h"

namespace {

using quillary::scriptobject::MailStore;

// The folder is created on construction and deleted with its contents on destruction, so each
// benchmark that declares one works on files of its own.
class ScratchFolder {
  public:
    ScratchFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "quillary-bench-XXXXXX").string();
        // mkdtemp overwrites the six X's in place, which is why the pattern is a writable local
        // string. If it fails, path_ stays empty and the destructor removes nothing.
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~ScratchFolder() {
        // The error_code overload reports a failed removal through `error` instead of throwing out
        // of a destructor.
        std::error_code error;
        if (!path_.empty()) std::filesystem::remove_all(path_, error);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

const std::filesystem::path kProgram =
    std::filesystem::path(QUILLARY_BUNDLE_DIR) / "OutlookScriptObj";

// Appends whole phrases until the size is reached, then cuts to exactly `bytes`. With 20000 and
// seed 0, a 21-byte opening plus 769 phrases of 26 bytes gives 20015, cut back to 20000. The seed
// makes the contents differ between signatures.
std::string signatureOf(std::size_t bytes, int seed) {
    std::string content = "<p>Signature " + std::to_string(seed) + "</p><p>";
    while (content.size() < bytes) content += "Gr\u00fc\u00dfe aus der Zentrale. ";
    content.resize(bytes);
    return content;
}

// One selector, start to finish: start the program, frame the argument, read the answer.
void BM_SelectorThroughProcess(benchmark::State& state) {
    ScratchFolder folder;
    const auto store = folder.path() / "MailStore.plist";
    ::setenv("QUILLARY_MAILSTORE", store.c_str(), 1);
    quillary::setLogFilePath(folder.path() / "bench.log");
    {
        // The inner block destroys this store object before any program run is timed.
        auto mail = MailStore::open(store);
        if (!mail || !mail->setVersion("16.78") ||
            !mail->setSignature("Team", signatureOf(20000, 0)) || !mail->save()) {
            state.SkipWithError("cannot seed the mail store");
            return;
        }
    }
    quillary::platform::PosixProcessLauncher launcher;
    quillary::ProcessScriptObject script(launcher, kProgram, std::chrono::seconds(60));
    // Argument 0 times getVersion with its short answer, argument 1 times getSignature with the
    // 20000-byte one seeded above.
    const bool readSignature = state.range(0) != 0;
    for (auto _ : state) {
        std::string answer = readSignature ? script.getSignature("Team") : script.getVersion();
        // An empty answer counts as a failure, so a run that got nothing back is not reported as a
        // fast one.
        if (answer.empty()) {
            state.SkipWithError("the script object gave no answer");
            break;
        }
        benchmark::DoNotOptimize(answer);
    }
}
BENCHMARK(BM_SelectorThroughProcess)
    ->ArgName("getSignature")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5);

// 50 signatures of 20 KB, each written as the program writes it: read the store, change it,
// rewrite it atomically.
void BM_Write50Signatures(benchmark::State& state) {
    ScratchFolder folder;
    // The store sits in a subfolder so that deleting its parent resets it without deleting the
    // scratch folder itself.
    const auto store = folder.path() / "Support" / "MailStore.plist";
    std::vector<std::string> contents;
    for (int i = 0; i < 50; ++i) contents.push_back(signatureOf(20 * 1024, i));
    for (auto _ : state) {
        state.PauseTiming();
        // Each iteration starts with no store, and the deletion is kept out of the timing.
        std::filesystem::remove_all(store.parent_path());
        state.ResumeTiming();
        for (int i = 0; i < 50; ++i) {
            // The store is reopened for each signature, so the work grows within an iteration: the
            // first open finds none, the last finds 49, about 1 MB of content.
            auto mail = MailStore::open(store);
            if (!mail || !mail->setSignature("Signature " + std::to_string(i), contents[i]) ||
                !mail->save()) {
                state.SkipWithError("cannot write the mail store");
                return;
            }
        }
    }
}
BENCHMARK(BM_Write50Signatures)->Unit(benchmark::kMillisecond)->Repetitions(5);

// The same 50 signatures end to end, one program run per createSignature:content:.
void BM_Write50SignaturesThroughProcess(benchmark::State& state) {
    ScratchFolder folder;
    const auto store = folder.path() / "Support" / "MailStore.plist";
    ::setenv("QUILLARY_MAILSTORE", store.c_str(), 1);
    quillary::setLogFilePath(folder.path() / "bench.log");
    quillary::platform::PosixProcessLauncher launcher;
    quillary::ProcessScriptObject script(launcher, kProgram, std::chrono::seconds(60));
    std::vector<std::string> contents;
    for (int i = 0; i < 50; ++i) contents.push_back(signatureOf(20 * 1024, i));
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove_all(store.parent_path());
        state.ResumeTiming();
        for (int i = 0; i < 50; ++i)
            script.createSignature("Signature " + std::to_string(i), contents[i]);
    }
    // The loop does not look at single results, so the count is checked here, outside the timing.
    // It covers the last iteration only, because each one deletes the store of the one before.
    auto mail = MailStore::open(store);
    if (!mail || mail->signatures().size() != 50) state.SkipWithError("signatures went missing");
}
BENCHMARK(BM_Write50SignaturesThroughProcess)->Unit(benchmark::kMillisecond)->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
