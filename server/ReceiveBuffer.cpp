#include "server/ReceiveBuffer.h"

#include <algorithm>

namespace quillary {

ReceiveBuffer::ReceiveBuffer(std::size_t segmentSize)
    : segmentSize_(std::max<std::size_t>(2, segmentSize & ~std::size_t{1})) {}

std::span<char> ReceiveBuffer::room(std::size_t wanted) {
    const std::size_t used = size_ % segmentSize_;
    if (used == 0 && size_ == segments_.size() * segmentSize_)
        segments_.push_back(std::make_unique_for_overwrite<char[]>(segmentSize_));
    const std::size_t free = segmentSize_ - used;
    return {segments_.back().get() + used, std::min(wanted, free)};
}

void ReceiveBuffer::commit(std::size_t count) { size_ += count; }

std::vector<std::string_view> ReceiveBuffer::pieces() const {
    std::vector<std::string_view> result;
    result.reserve(segments_.size());
    for (std::size_t i = 0; i < segments_.size(); ++i) {
        const std::size_t start = i * segmentSize_;
        if (start >= size_) break;
        result.emplace_back(segments_[i].get(), std::min(segmentSize_, size_ - start));
    }
    return result;
}

std::string ReceiveBuffer::copy(std::size_t from, std::size_t to) const {
    std::string out;
    for (std::size_t at = from; at < std::min(to, size_);) {
        const std::size_t offset = at % segmentSize_;
        const std::size_t count = std::min(segmentSize_ - offset, std::min(to, size_) - at);
        out.append(segments_[at / segmentSize_].get() + offset, count);
        at += count;
    }
    return out;
}

bool ReceiveBuffer::containsAtEvenOffsetAfter(std::string_view needle, std::size_t from) const {
    if (needle.empty() || size_ < needle.size()) return false;
    from = std::min(from, size_);
    const std::size_t begin = (from > needle.size() ? from - needle.size() : 0) & ~std::size_t{1};
    // Occurrences in `text`, which starts at `start` of the whole, beginning at `at` or later.
    const auto found = [&](std::string_view text, std::size_t start, std::size_t at) {
        for (at = text.find(needle, at); at != std::string_view::npos;
             at = text.find(needle, at + 1)) {
            if ((start + at) % 2 == 0) return true;
        }
        return false;
    };
    const auto all = pieces();
    for (std::size_t i = begin / segmentSize_; i < all.size(); ++i) {
        const std::size_t start = i * segmentSize_;
        if (found(all[i], start, begin > start ? begin - start : 0)) return true;
        // An occurrence across the seam to the next segment: copy the seam alone.
        const std::size_t seam = start + all[i].size();
        if (seam >= size_) break;
        const std::size_t seamFrom =
            std::max(begin, seam >= needle.size() - 1 ? seam - (needle.size() - 1) : 0);
        if (found(copy(seamFrom, seam + needle.size() - 1), seamFrom, 0)) return true;
    }
    return false;
}

void ReceiveBuffer::releaseSegment(std::size_t index) {
    if (index < segments_.size()) segments_[index].reset();
}

void ReceiveBuffer::clear() {
    segments_.clear();
    segments_.shrink_to_fit();
    size_ = 0;
}

}  // namespace quillary
