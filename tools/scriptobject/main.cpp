// The Linux script object: answers the selectors of the mail client bridge on the mail store its
// environment names. "OutlookScriptObj SELECTOR" answers one, its arguments framed on standard
// input; "OutlookScriptObj --serve" answers framed requests until its standard input ends.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "mailclient/MailClientStoreFactory.h"
#include "mailclient/ScriptObjectCommands.h"
#include "mailclient/ScriptObjectWire.h"
#include "platform/Files.h"

namespace {

using namespace quillary;
namespace wire = quillary::scriptwire;

// Reads from standard input: whole, or one frame at a time.
class Input {
  public:
    // Everything up to the end; false on a read error.
    bool readAll(std::string& into) {
        into = std::move(buffer_);
        while (fill(into)) {
        }
        return !failed_;
    }

    // The next frame's bytes; nothing at the clean end of input. `broken` is set (and nothing
    // returned) on a read error, a bad length line, or input that ends inside a frame.
    std::optional<std::string> nextFrame(bool& broken) {
        using State = platform::Framer::Head::State;
        platform::Framer::Head head;
        while ((head = wire::readFrameHead(buffer_)).state == State::incomplete) {
            if (!fill(buffer_)) {
                broken = failed_ || !buffer_.empty();
                return std::nullopt;
            }
        }
        if (head.state == State::broken) {
            broken = true;
            return std::nullopt;
        }
        const std::size_t length = head.bodySize;
        std::string frame = buffer_.substr(head.headSize, length);
        buffer_.erase(0, std::min(buffer_.size(), head.headSize + length));
        frame.reserve(length);
        while (frame.size() < length) {
            if (!fill(frame, length - frame.size())) {
                broken = true;
                return std::nullopt;
            }
        }
        return frame;
    }

  private:
    // Appends at most `most` bytes read from standard input; false at its end or on an error.
    bool fill(std::string& into, std::size_t most = 1 << 16) {
        char chunk[1 << 16];
        for (;;) {
            const ssize_t n = ::read(STDIN_FILENO, chunk, std::min(sizeof chunk, most));
            if (n < 0 && errno == EINTR) continue;
            failed_ = n < 0;
            if (n <= 0) return false;
            into.append(chunk, static_cast<std::size_t>(n));
            return true;
        }
    }

    std::string buffer_;
    bool failed_ = false;
};

bool writeAll(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string problem(const platform::Error& error) { return mailclient::failureNote(error); }

std::filesystem::path executableFolder(const char* argv0) {
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) self = std::filesystem::absolute(argv0, error);
    return self.parent_path();
}

// One selector, its arguments on standard input: the result on standard output, the notes and
// any failure on standard error.
int answerOne(std::string_view selector, const std::filesystem::path& folder) {
    Input input;
    std::string bytes;
    if (!input.readAll(bytes)) {
        std::fprintf(stderr, "OutlookScriptObj: cannot read the arguments\n");
        return 1;
    }
    auto arguments = wire::decodeArguments(bytes);
    if (!arguments) {
        std::fprintf(stderr,
                     "OutlookScriptObj: the arguments on standard input are not framed "
                     "correctly\n");
        return 1;
    }
    auto note = [](std::string_view line) {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    };
    auto store = mailclient::makeMailClientStore(folder, note);
    auto result = store ? mailclient::runSelector(**store, selector, *arguments)
                        : platform::Result<std::string>(std::unexpected(store.error()));
    if (!result) {
        std::fprintf(stderr, "%s\n", problem(result.error()).c_str());
        return 1;
    }
    if (!writeAll(*result)) {
        std::fprintf(stderr, "OutlookScriptObj: cannot write the answer\n");
        return 1;
    }
    return 0;
}

// Requests until standard input ends, each answered by one reply carrying its notes.
int serve(const std::filesystem::path& folder) {
    std::vector<std::string> notes;
    auto store = mailclient::makeMailClientStore(
        folder, [&notes](std::string_view line) { notes.emplace_back(line); });
    Input input;
    for (;;) {
        bool broken = false;
        auto request = input.nextFrame(broken);
        if (!request) {
            if (!broken) return 0;
            std::fprintf(stderr,
                         "OutlookScriptObj: a request on standard input is not framed "
                         "correctly\n");
            return 1;
        }
        notes.clear();
        auto texts = wire::decodeArguments(*request);
        platform::Result<std::string> result =
            std::unexpected(platform::Error{0, "", "the request is not framed correctly"});
        if (texts && !texts->empty()) {
            const std::span<const std::string_view> arguments(texts->begin() + 1, texts->end());
            result = store ? mailclient::runSelector(**store, texts->front(), arguments)
                           : platform::Result<std::string>(std::unexpected(store.error()));
        }
        if (!result) notes.push_back(problem(result.error()));
        if (!writeAll(wire::encodeReply(result.has_value(), result ? *result : "", notes)))
            return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr,
                     "usage: OutlookScriptObj SELECTOR < framed-arguments\n"
                     "       OutlookScriptObj --serve < framed-requests\n");
        return 2;
    }
    // The agent logs the lines of standard error that begin "Warning: " as they are.
    platform::setFileWarningSink(
        [](const std::string& warning) { std::fprintf(stderr, "%s\n", warning.c_str()); });
    const auto folder = executableFolder(argv[0]);
    if (argv[1] == wire::kServeOption) return serve(folder);
    return answerOne(argv[1], folder);
}
