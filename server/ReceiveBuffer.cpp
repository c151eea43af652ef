#include "server/ReceiveBuffer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

namespace quillary {

namespace {
constexpr std::string_view kUtf16Encoding = R"(encoding="utf-16")";
constexpr std::string_view kUtf8Encoding = R"(encoding="utf-8")";
// What both markers begin with.
constexpr std::string_view kMarkerStem = "##!! DATA BLOCK ";
// The longest pattern, less one: what a read must keep of the text before it.
constexpr std::size_t kTailSize = framing::kStartMarker.size() - 1;
}  // namespace

ReceiveBuffer::ReceiveBuffer(std::size_t readSize, std::size_t textCapacity)
    : area_(std::max<std::size_t>(1, readSize)) {
    try {
        text_.reserve(textCapacity);
    } catch (const std::bad_alloc&) {
        // No address space to spare (strict overcommit): the text grows as it arrives instead.
    }
}

void ReceiveBuffer::commit(std::size_t count) {
    received_ += count;
    if (!decodable_ || count == 0) return;
    const std::string_view bytes(area_.data(), count);
    // Decoded straight onto the end of the text, which then is searched and edited where it is.
    const std::size_t stored = text_.size();
    std::optional<std::size_t> written;
    text_.resize_and_overwrite(stored + utf16::Decoder::maxOutput(count),
                               [&](char* out, std::size_t) {
                                   written = decoder_.decode(bytes, out + stored);
                                   return stored + written.value_or(0);
                               });
    if (!written) {
        // Not UTF-16: nothing of it can be used, so nothing more is kept.
        decodable_ = false;
        std::string().swap(text_);
        return;
    }
    const std::size_t firstNewDeclaration = declarations_.size();
    scan(std::string_view(text_).substr(stored));
    edit(stored, firstNewDeclaration);
}

void ReceiveBuffer::append(std::string_view bytes) {
    while (!bytes.empty()) {
        const std::size_t count = std::min(bytes.size(), area_.size());
        std::memcpy(area_.data(), bytes.data(), count);
        commit(count);
        bytes.remove_prefix(count);
    }
}

void ReceiveBuffer::scan(std::string_view fresh) {
    // Of the markers only the first two matter (one is the usual frame, two are not).
    const Pattern patterns[] = {{framing::kStartMarker, &starts_, 2},
                                {framing::kEndMarker, &ends_, 2},
                                {kUtf16Encoding, &declarations_, SIZE_MAX}};
    const std::size_t base = textSize_;
    // Occurrences that begin in the tail and end in the fresh text.
    if (!tail_.empty()) {
        std::string seam = tail_;
        seam.append(fresh.substr(0, kTailSize));
        for (const Pattern& p : patterns) {
            for (std::size_t at = seam.find(p.text);
                 p.found->size() < p.most && at != std::string::npos && at < tail_.size();
                 at = seam.find(p.text, at + 1)) {
                if (at + p.text.size() > tail_.size()) p.found->push_back(base - tail_.size() + at);
            }
        }
    }
    // Those inside it: both markers in one search for what they begin with.
    const auto each = [&](std::string_view text, auto&& take) {
        const char* data = fresh.data();
        std::size_t at = 0;
        while (at + text.size() <= fresh.size()) {
            const void* hit = ::memmem(data + at, fresh.size() - at, text.data(), text.size());
            if (!hit) break;
            const auto offset = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
            if (!take(offset)) break;
            at = offset + 1;
        }
    };
    static_assert(framing::kStartMarker.starts_with(kMarkerStem) &&
                  framing::kEndMarker.starts_with(kMarkerStem));
    each(kMarkerStem, [&](std::size_t offset) {
        const std::string_view rest = fresh.substr(offset);
        for (const Pattern& p : {patterns[0], patterns[1]})
            if (p.found->size() < p.most && rest.starts_with(p.text))
                p.found->push_back(base + offset);
        return starts_.size() < 2 || ends_.size() < 2;
    });
    each(kUtf16Encoding, [&](std::size_t offset) {
        declarations_.push_back(base + offset);
        return true;
    });
    if (fresh.size() >= kTailSize) {
        tail_.assign(fresh.substr(fresh.size() - kTailSize));
    } else {
        tail_.append(fresh);
        if (tail_.size() > kTailSize) tail_.erase(0, tail_.size() - kTailSize);
    }
}

void ReceiveBuffer::edit(std::size_t stored, std::size_t firstNewDeclaration) {
    struct Edit {
        std::size_t at;  // in the decoded text
        std::size_t length;
        std::string_view replacement;  // never longer than what it replaces
    };
    std::vector<Edit> edits;
    const std::size_t base = textSize_;
    const std::size_t fresh = text_.size() - stored;
    if (!startDropped_ && starts_.size() == 1 && starts_.front() == 0 &&
        base < framing::kStartMarker.size()) {
        edits.push_back({0, framing::kStartMarker.size(), {}});
        startDropped_ = true;
    }
    for (std::size_t i = firstNewDeclaration; i < declarations_.size(); ++i)
        edits.push_back({declarations_[i], kUtf16Encoding.size(), kUtf8Encoding});
    textSize_ += fresh;
    if (edits.empty()) return;
    // An edit may begin in the text stored before this read, whose last bytes are still the
    // decoded ones (no two edits overlap): where a decoded offset lies in the text.
    const auto place = [&](std::size_t at) { return stored + at - base; };
    // Moved left to right, each byte once: no replacement is longer than what it replaces.
    char* data = text_.data();
    std::size_t write = place(edits.front().at);
    std::size_t read = write;
    for (const Edit& e : edits) {
        const std::size_t from = place(e.at);
        std::memmove(data + write, data + read, from - read);
        write += from - read;
        e.replacement.copy(data + write, e.replacement.size());
        write += e.replacement.size();
        read = from + e.length;
    }
    std::memmove(data + write, data + read, text_.size() - read);
    text_.resize(write + text_.size() - read);
}

std::string ReceiveBuffer::original() const {
    std::string text;
    text.reserve(textSize_);
    if (startDropped_) text.append(framing::kStartMarker);
    std::size_t at = 0;  // in text_
    for (std::size_t i = 0; i < declarations_.size(); ++i) {
        const std::size_t stored = declarations_[i] - text.size() + at;
        text.append(text_, at, stored - at);
        text.append(kUtf16Encoding);
        at = stored + kUtf8Encoding.size();
    }
    text.append(text_, at);
    return text;
}

namespace {
// Replaces every `from` by the shorter or equal `to`, left to right, moving each byte once.
void replaceInPlace(std::string& text, std::string_view from, std::string_view to) {
    std::size_t at = text.find(from);
    if (at == std::string::npos) return;
    char* data = text.data();
    std::size_t write = at;
    std::size_t read = at;
    while (at != std::string::npos) {
        std::memmove(data + write, data + read, at - read);
        write += at - read;
        std::memcpy(data + write, to.data(), to.size());
        write += to.size();
        read = at + from.size();
        at = text.find(from, read);
    }
    const std::size_t rest = text.size() - read;
    std::memmove(data + write, data + read, rest);
    text.resize(write + rest);
}
}  // namespace

framing::Unwrapped ReceiveBuffer::unwrap() {
    using Status = framing::Unwrapped::Status;
    framing::Unwrapped result;
    if (!decodable_ || !decoder_.complete()) {
        std::string().swap(text_);
        result.status = Status::notDecodable;
        return result;
    }
    if (starts_.empty() || ends_.empty()) {
        result = {Status::unsupported, original()};
        std::string().swap(text_);
        return result;
    }
    if (startDropped_ && starts_.size() == 1 && ends_.size() == 1 &&
        ends_.front() >= framing::kStartMarker.size() &&
        ends_.front() == textSize_ - framing::kEndMarker.size()) {
        // The usual frame, nothing outside the markers and none inside: the start marker and
        // the declarations were dealt with as they arrived; the end marker is the last thing.
        text_.resize(text_.size() - framing::kEndMarker.size());
        result = {Status::ok, std::move(text_)};
        text_.clear();
        return result;
    }
    // Anything else (text outside the markers, more markers) by plain replacement, in order.
    std::string text = original();
    replaceInPlace(text, framing::kStartMarker, "");
    if (text.find(framing::kEndMarker) == std::string::npos) {
        // Every end marker shared its "##" with a start marker: there is no frame to unwrap.
        std::string().swap(text);
        result = {Status::unsupported, original()};
        std::string().swap(text_);
        return result;
    }
    std::string().swap(text_);
    replaceInPlace(text, framing::kEndMarker, "");
    replaceInPlace(text, kUtf16Encoding, kUtf8Encoding);
    result = {Status::ok, std::move(text)};
    return result;
}

}  // namespace quillary
