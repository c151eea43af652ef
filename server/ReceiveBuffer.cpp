#include "server/ReceiveBuffer.h"

#include <algorithm>
#include <cstring>

namespace quillary {

namespace {
constexpr std::string_view kUtf16Encoding = R"(encoding="utf-16")";
constexpr std::string_view kUtf8Encoding = R"(encoding="utf-8")";
// The longest pattern, less one: what a read must keep of the text before it.
constexpr std::size_t kTailSize = framing::kStartMarker.size() - 1;
}  // namespace

ReceiveBuffer::ReceiveBuffer(std::size_t readSize) : area_(std::max<std::size_t>(1, readSize)) {}

void ReceiveBuffer::commit(std::size_t count) {
    received_ += count;
    if (!decodable_ || count == 0) return;
    const std::string_view bytes(area_.data(), count);
    std::optional<std::size_t> written;
    decodedArea_.resize_and_overwrite(utf16::Decoder::maxOutput(count), [&](char* out, std::size_t) {
        written = decoder_.decode(bytes, out);
        return written.value_or(0);
    });
    if (!written) {
        // Not UTF-16: nothing of it can be used, so nothing more is kept.
        decodable_ = false;
        segments_.clear();
        segments_.shrink_to_fit();
        return;
    }
    scan(decodedArea_);
    store(decodedArea_);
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
    const Pattern patterns[] = {{framing::kStartMarker, &starts_},
                                {framing::kEndMarker, &ends_},
                                {kUtf16Encoding, &declarations_}};
    // Occurrences that begin in the tail and end in the fresh text, then those inside it.
    const std::size_t base = textSize_;
    if (!tail_.empty()) {
        std::string seam = tail_;
        seam.append(fresh.substr(0, kTailSize));
        for (const Pattern& p : patterns) {
            for (std::size_t at = seam.find(p.text); at != std::string::npos && at < tail_.size();
                 at = seam.find(p.text, at + 1)) {
                if (at + p.text.size() > tail_.size())
                    p.found->push_back(base - tail_.size() + at);
            }
        }
    }
    for (const Pattern& p : patterns) {
        const auto* data = fresh.data();
        std::size_t at = 0;
        while (at + p.text.size() <= fresh.size()) {
            const void* hit =
                ::memmem(data + at, fresh.size() - at, p.text.data(), p.text.size());
            if (!hit) break;
            const auto offset = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
            p.found->push_back(base + offset);
            at = offset + 1;
        }
    }
    if (fresh.size() >= kTailSize) {
        tail_.assign(fresh.substr(fresh.size() - kTailSize));
    } else {
        tail_.append(fresh);
        if (tail_.size() > kTailSize) tail_.erase(0, tail_.size() - kTailSize);
    }
}

void ReceiveBuffer::store(std::string_view fresh) {
    textSize_ += fresh.size();
    while (!fresh.empty()) {
        if (segments_.empty() || segments_.back().size() == segments_.back().capacity()) {
            segments_.emplace_back();
            segments_.back().reserve(kSegmentSize);
        }
        std::string& last = segments_.back();
        const std::size_t count = std::min(fresh.size(), last.capacity() - last.size());
        last.append(fresh.substr(0, count));
        fresh.remove_prefix(count);
    }
}

std::string ReceiveBuffer::joined() {
    std::string text;
    text.resize_and_overwrite(textSize_, [&](char* out, std::size_t) {
        for (std::string& segment : segments_) {
            std::memcpy(out, segment.data(), segment.size());
            out += segment.size();
            std::string().swap(segment);
        }
        return textSize_;
    });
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
        segments_.clear();
        result.status = Status::notDecodable;
        return result;
    }
    if (starts_.empty() || ends_.empty()) {
        result = {Status::unsupported, joined()};
        return result;
    }
    const std::size_t bodyEnd = textSize_ - framing::kEndMarker.size();
    if (starts_.size() == 1 && ends_.size() == 1 && starts_.front() == 0 &&
        ends_.front() == bodyEnd) {
        // The usual frame, nothing outside the markers and none inside: cut both by offset and
        // rewrite each declaration while copying the body once.
        const std::size_t size = bodyEnd - framing::kStartMarker.size() -
                                 declarations_.size() * (kUtf16Encoding.size() - kUtf8Encoding.size());
        std::string body;
        body.resize_and_overwrite(size, [&](char* out, std::size_t) {
            std::size_t segment = 0;
            std::size_t segmentStart = 0;
            // Copies text [from, to) to `out`, freeing each segment once it is passed.
            const auto copy = [&](std::size_t from, std::size_t to) {
                while (from < to) {
                    while (from >= segmentStart + segments_[segment].size()) {
                        segmentStart += segments_[segment].size();
                        std::string().swap(segments_[segment++]);
                    }
                    const std::string& s = segments_[segment];
                    const std::size_t count = std::min(to, segmentStart + s.size()) - from;
                    std::memcpy(out, s.data() + (from - segmentStart), count);
                    out += count;
                    from += count;
                }
            };
            std::size_t at = framing::kStartMarker.size();
            for (const std::size_t declaration : declarations_) {
                copy(at, declaration);
                std::memcpy(out, kUtf8Encoding.data(), kUtf8Encoding.size());
                out += kUtf8Encoding.size();
                at = declaration + kUtf16Encoding.size();
            }
            copy(at, bodyEnd);
            return size;
        });
        segments_.clear();
        result = {Status::ok, std::move(body)};
        return result;
    }
    // Anything else (text outside the markers, more markers) by plain replacement, in order.
    std::string text = joined();
    replaceInPlace(text, framing::kStartMarker, "");
    replaceInPlace(text, framing::kEndMarker, "");
    replaceInPlace(text, kUtf16Encoding, kUtf8Encoding);
    result = {Status::ok, std::move(text)};
    return result;
}

}  // namespace quillary
