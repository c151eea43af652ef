/*
 * Writes and reads the length-prefixed frames that carry selectors, arguments and replies between
 * two processes. Encoders add up the framed sizes first, because an outer frame's length line must
 * come before its contents. Decoders go through one head reader, which the process channel's
 * framer also uses, so both accept the same length lines. Decoded texts are views into the input,
 * which must outlive them.
 */
#include "mailclient/ScriptObjectWire.h"

#include <charconv>

namespace quillary::scriptwire {

namespace {

constexpr std::size_t kLongestLengthLine = 19;  // digits, without the line feed

void appendFrameLine(std::string& into, std::size_t length) {
    // A 64-bit count has at most 20 digits, so the conversion cannot run out of room and its error
    // needs no check.
    char digits[24];
    auto [end, error] = std::to_chars(digits, digits + sizeof digits, length);
    into.append(digits, end);
    into += '\n';
}

// Must agree with what appendFrameLine writes, because outer lengths are built from it. A length
// of 0 takes 2 bytes and 120 takes 4, line feed included.
std::size_t frameLineSize(std::size_t length) {
    std::size_t digits = 1;
    for (; length >= 10; length /= 10) ++digits;
    return digits + 1;
}

}  // namespace

std::optional<Selector> findSelector(std::string_view name) {
    for (const Selector& selector : kSelectors) {
        if (selector.name == name) return selector;
    }
    return std::nullopt;
}

std::optional<std::size_t> parseFrameLength(std::string_view line) {
    // At most 19 digits keeps the count inside std::size_t without overflow checks.
    if (line.empty() || line.size() > kLongestLengthLine) return std::nullopt;
    // One spelling per count, as the encoder writes it: no leading zeros.
    if (line[0] == '0' && line.size() > 1) return std::nullopt;
    std::size_t count = 0;
    // from_chars stops quietly at the first character that is not a digit, so "12x" would pass as
    // 12 without the check that the whole line was used.
    auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), count);
    if (error != std::errc() || end != line.data() + line.size()) return std::nullopt;
    return count;
}

platform::Framer::Head readFrameHead(std::string_view received) {
    using State = platform::Framer::Head::State;
    // Searches only the first 20 bytes, the longest length line with its line feed, so a large
    // body is never scanned.
    const std::size_t newline = received.substr(0, kLongestLengthLine + 1).find('\n');
    // Up to 19 bytes without a line feed may still become a valid line; with 20 they cannot.
    // Characters other than digits are noticed only once the line feed is there.
    if (newline == std::string_view::npos)
        return {received.size() > kLongestLengthLine ? State::broken : State::incomplete};
    auto count = parseFrameLength(received.substr(0, newline));
    if (!count) return {State::broken};
    // Complete refers to the head alone: "5\nhel" gives a head of 2 bytes and a body of 5, though
    // only 3 of them have arrived.
    return {State::complete, newline + 1, *count};
}

const platform::Framer& framer() {
    struct LengthLineFramer final : platform::Framer {
        Head readHead(std::string_view received) const override { return readFrameHead(received); }
    };
    static const LengthLineFramer instance;
    return instance;
}

// The texts "ab" and "" become "2\nab0\n": nothing separates frames, and an empty text still has
// its length line.
std::string encodeArguments(std::span<const std::string_view> arguments) {
    std::size_t size = 0;
    for (std::string_view argument : arguments)
        size += frameLineSize(argument.size()) + argument.size();
    std::string framed;
    framed.reserve(size);
    for (std::string_view argument : arguments) {
        appendFrameLine(framed, argument.size());
        framed += argument;
    }
    return framed;
}

std::optional<std::vector<std::string_view>> decodeArguments(std::string_view input) {
    std::vector<std::string_view> arguments;
    while (!input.empty()) {
        const platform::Framer::Head head = readFrameHead(input);
        // The input is all there is, so a head that is merely incomplete counts as broken too.
        if (head.state != platform::Framer::Head::State::complete) return std::nullopt;
        input.remove_prefix(head.headSize);
        // Needed because substr would silently shorten a body that is cut off.
        if (head.bodySize > input.size()) return std::nullopt;
        arguments.push_back(input.substr(0, head.bodySize));
        input.remove_prefix(head.bodySize);
    }
    return arguments;
}

// For "getSignature:" with the argument "Work" the inner length is (3 + 13) + (2 + 4) = 22, and
// the pieces are "22\n", "13\n", the selector, "4\n" and "Work". Selector and arguments must also
// stay alive until the pieces are written.
std::vector<std::string_view> frameRequest(std::string_view selector,
                                           std::span<const std::string_view> arguments,
                                           std::string& frames) {
    std::size_t inner = frameLineSize(selector.size()) + selector.size();
    for (std::string_view argument : arguments)
        inner += frameLineSize(argument.size()) + argument.size();
    // Every frame line first, so that no view into `frames` moves afterwards.
    frames.clear();
    // 21 bytes cover the longest possible line, 20 digits and a line feed, for the selector and
    // each argument.
    frames.reserve(frameLineSize(inner) + 21 * (arguments.size() + 1));
    appendFrameLine(frames, inner);
    // Offsets where each line ends: first the outer line, then the selector's, then argument i's
    // at index i + 2.
    std::vector<std::size_t> ends{frames.size()};
    appendFrameLine(frames, selector.size());
    ends.push_back(frames.size());
    for (std::string_view argument : arguments) {
        appendFrameLine(frames, argument.size());
        ends.push_back(frames.size());
    }
    const std::string_view lines = frames;
    std::vector<std::string_view> pieces;
    pieces.reserve(2 * arguments.size() + 3);
    pieces.push_back(lines.substr(0, ends[0]));
    pieces.push_back(lines.substr(ends[0], ends[1] - ends[0]));
    pieces.push_back(selector);
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        pieces.push_back(lines.substr(ends[i + 1], ends[i + 2] - ends[i + 1]));
        pieces.push_back(arguments[i]);
    }
    return pieces;
}

// Success with the result "ok" and no notes has an inner length of 3 + 4 = 7 and gives
// "7\n1\n02\nok".
std::string encodeReply(bool success, std::string_view result, std::span<const std::string> notes) {
    std::vector<std::string_view> texts{success ? "0" : "1", result};
    texts.insert(texts.end(), notes.begin(), notes.end());
    std::size_t inner = 0;
    for (std::string_view text : texts) inner += frameLineSize(text.size()) + text.size();
    std::string framed;
    framed.reserve(frameLineSize(inner) + inner);
    appendFrameLine(framed, inner);
    for (std::string_view text : texts) {
        appendFrameLine(framed, text.size());
        framed += text;
    }
    return framed;
}

std::optional<Reply> decodeReply(std::string_view payload) {
    auto texts = decodeArguments(payload);
    // The count is tested before the status is read, so an empty payload is rejected without
    // indexing into an empty list.
    if (!texts || texts->size() < 2 || ((*texts)[0] != "0" && (*texts)[0] != "1"))
        return std::nullopt;
    Reply reply{(*texts)[0] == "0", (*texts)[1], {}};
    reply.notes.assign(texts->begin() + 2, texts->end());
    return reply;
}

}  // namespace quillary::scriptwire
