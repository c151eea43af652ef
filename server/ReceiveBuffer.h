#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillary {

/// The bytes of one answer as they arrive, in segments of a fixed even size that are filled in
/// order: growing never copies what arrived or fills memory that a read overwrites anyway, and
/// a UTF-16 code unit never lies across two segments. Only the last segment has room left.
class ReceiveBuffer {
  public:
    static constexpr std::size_t kDefaultSegmentSize = std::size_t{1} << 20;

    /// `segmentSize` must be even and not 0.
    explicit ReceiveBuffer(std::size_t segmentSize = kDefaultSegmentSize);

    /// The number of bytes received.
    std::size_t size() const { return size_; }

    /// Room at the end for at most `wanted` more bytes, within one segment (a new one when the
    /// last is full); write into it, then commit what was written. Never fails (an allocation
    /// failure throws, as every allocation of the agent does).
    std::span<char> room(std::size_t wanted);

    /// Counts `count` bytes written into the last room as received.
    void commit(std::size_t count);

    /// The received bytes as consecutive pieces, one per segment.
    std::vector<std::string_view> pieces() const;

    /// Whether `needle` lies in the bytes at an even offset and ends after `from`: only the bytes
    /// from `from` on and the needle-long stretch before them are searched.
    bool containsAtEvenOffsetAfter(std::string_view needle, std::size_t from) const;

    /// The bytes from `from` up to `to` (or the end), copied into one text. Never fails.
    std::string copy(std::size_t from, std::size_t to) const;

    /// Frees segment `index` (the bytes of piece `index`) early; the pieces handed out before
    /// stay valid but for that one. Never fails.
    void releaseSegment(std::size_t index);

    /// Frees every segment.
    void clear();

  private:
    std::size_t segmentSize_;
    std::vector<std::unique_ptr<char[]>> segments_;
    std::size_t size_ = 0;
};

}  // namespace quillary
