#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "server/Framing.h"
#include "server/Utf16.h"

namespace quillary {

/// One answer as it arrives: every read lands in the same small area and is decoded from UTF-16
/// little-endian at once (one pass; the raw bytes are not kept) onto the end of one text, sized
/// once for the largest answer expected, so it never moves. The markers and the declaration's
/// encoding are found where they arrive: a start marker at the very beginning is dropped and each
/// encoding="utf-16" is written as encoding="utf-8" as the text is stored, so the usual frame
/// is unwrapped without searching or moving the body again.
class ReceiveBuffer {
  public:
    static constexpr std::size_t kDefaultReadSize = 102'400;

    /// `readSize` (not 0) is the most bytes one read may bring; `textCapacity` the text's room
    /// to start with (address space only until it is written; more is taken when needed).
    explicit ReceiveBuffer(std::size_t readSize = kDefaultReadSize, std::size_t textCapacity = 0);

    /// The area for the next read, `readSize` bytes; write into it, then commit what was
    /// written. The same area every time, so reading touches no fresh memory. Never fails.
    std::span<char> room() { return {area_.data(), area_.size()}; }

    /// Decodes the `count` bytes written into the room and looks for the markers in them.
    void commit(std::size_t count);

    /// The same for bytes from elsewhere (any amount). Never fails.
    void append(std::string_view bytes);

    /// The number of bytes received.
    std::size_t size() const { return received_; }

    /// Whether the end marker has arrived (it may lie across reads) in bytes that decode.
    bool endMarkerArrived() const { return !ends_.empty(); }

    /// Whether every byte so far was UTF-16 (an odd byte or a half pair at the end still is).
    bool decodable() const { return decodable_; }

    /// The answer unwrapped: every marker removed and encoding="utf-16" rewritten to
    /// encoding="utf-8", with the outcome of plain text replacement in that order. The buffer
    /// is empty afterwards. Never fails.
    framing::Unwrapped unwrap();

  private:
    struct Pattern {
        std::string_view text;
        std::vector<std::size_t>* found;
        std::size_t most;  // occurrences worth recording
    };
    void scan(std::string_view fresh);
    // Makes the edits of the markers and declarations found in the text decoded by this read,
    // which `text_` holds after its first `stored` bytes.
    void edit(std::size_t stored, std::size_t firstNewDeclaration);
    std::string original() const;

    std::vector<char> area_;
    utf16::Decoder decoder_;
    bool decodable_ = true;
    std::size_t received_ = 0;
    std::string text_;          // the decoded text, with the edits below made
    std::size_t textSize_ = 0;  // the decoded text's size before the edits
    bool startDropped_ = false;
    std::string tail_;  // the last decoded bytes, for a pattern across two reads
    // Offsets in the decoded text of the occurrences (overlapping ones too) of each pattern.
    std::vector<std::size_t> starts_;
    std::vector<std::size_t> ends_;
    std::vector<std::size_t> declarations_;
};

}  // namespace quillary
