/*
 * Reads, merges and rewrites Thunderbird preference files as text. parsePrefs() lets Parser turn
 * the text into statements that carry name, value, kind and their place in the text. mergePrefs()
 * and addPrefs() reduce statements to one value per name, whereas editPrefs() uses the places to
 * change single statements and copy everything between them untouched, comments included.
 * formatPref() writes the lines that editPrefs() inserts, escaped in a form that Parser reads
 * back.
 */
#include "mailclient/thunderbird/Prefs.h"

#include <charconv>
#include <limits>

#include "platform/Text.h"

namespace quillary::mailclient::thunderbird {

namespace {

// A recursive-descent reader of the preference syntax; every read returns false on text that
// Thunderbird would refuse, and the caller then skips to the next semicolon.
class Parser {
  public:
    explicit Parser(std::string_view text) : text_(text) {}

    std::vector<PrefStatement> statements() {
        std::vector<PrefStatement> all;
        for (;;) {
            // Skipping space and comments before noting the start keeps a comment above a
            // statement out of its range, so editPrefs() leaves it standing when it removes the
            // statement.
            skipSpace();
            if (at_ >= text_.size()) return all;
            PrefStatement statement;
            statement.begin = at_;
            if (readStatement(statement)) {
                // The end lies just past the semicolon; begin and end form a half-open range.
                statement.end = at_;
                all.push_back(std::move(statement));
            } else {
                const std::size_t semicolon = text_.find(';', at_ + 1);
                at_ = semicolon == std::string_view::npos ? text_.size() : semicolon + 1;
            }
        }
    }

  private:
    // Fills the statement piece by piece, so after a false return it may be half filled and has to
    // be thrown away, as statements() does. User and locked are separate marks: a plain pref()
    // sets neither.
    bool readStatement(PrefStatement& statement) {
        std::string_view keyword = readWord();
        if (keyword == "user_pref")
            statement.user = true;
        else if (keyword == "lockPref")
            statement.locked = true;
        else if (keyword != "pref" && keyword != "sticky_pref" && keyword != "defaultPref")
            return false;
        if (!punctuation('(')) return false;
        skipSpace();
        if (!readString(statement.name) || !punctuation(',')) return false;
        skipSpace();
        if (!readValue(statement.value)) return false;
        // pref() and sticky_pref() may carry attributes; `locked` is the one the agent needs.
        while (punctuation(',')) {
            skipSpace();
            const std::string_view attribute = readWord();
            // A comma with no word after it, as in pref("a", 1,), refuses the whole statement.
            if (attribute.empty()) return false;
            if (attribute == "locked") statement.locked = true;
        }
        return punctuation(')') && punctuation(';');
    }

    bool readValue(PrefValue& value) {
        if (at_ < text_.size() && (text_[at_] == '"' || text_[at_] == '\'')) {
            std::string text;
            if (!readString(text)) return false;
            value = std::move(text);
            return true;
        }
        const std::size_t start = at_;
        // Reads the whole word before comparing, so "truest" is not taken for true. The position
        // is then set back, because the word may have been the digits of a number.
        std::string_view word = readWord();
        if (word == "true" || word == "false") {
            value = word == "true";
            return true;
        }
        at_ = start;
        bool negative = false;
        if (at_ < text_.size() && (text_[at_] == '-' || text_[at_] == '+')) {
            negative = text_[at_] == '-';
            ++at_;
        }
        const std::size_t digits = at_;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
        if (at_ == digits) return false;
        // Parsing into 64 bits lets the sign be applied before the range check: -2147483648 passes
        // although 2147483648 is refused. A number too long even for 64 bits is reported by
        // from_chars.
        std::int64_t number = 0;
        auto [end, error] = std::from_chars(text_.data() + digits, text_.data() + at_, number);
        if (error != std::errc() || end != text_.data() + at_) return false;
        if (negative) number = -number;
        if (number < std::numeric_limits<std::int32_t>::min() ||
            number > std::numeric_limits<std::int32_t>::max())
            return false;
        value = static_cast<std::int32_t>(number);
        return true;
    }

    // Reads a string in either kind of quotes and leaves the position after the closing one. An
    // unknown escape, a zero character or a missing closing quote refuses it, with part of the
    // text possibly already in out.
    bool readString(std::string& out) {
        if (at_ >= text_.size() || (text_[at_] != '"' && text_[at_] != '\'')) return false;
        const char quote = text_[at_++];
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == quote) return true;
            if (c == '\0') return false;  // preferences are C strings
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= text_.size()) return false;
            const char escape = text_[at_++];
            switch (escape) {
                case '"':
                case '\'':
                case '\\':
                    out += escape;
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'x': {
                    std::uint32_t code = 0;
                    if (!readHex(2, code) || code == 0) return false;
                    // The two digits name a character, not a raw byte: \xe9 is U+00E9, which takes
                    // two bytes in UTF-8.
                    platform::appendUtf8(out, code);
                    break;
                }
                case 'u': {
                    std::uint32_t code = 0;
                    if (!readHex(4, code) || code == 0) return false;
                    if (code >= 0xD800 && code <= 0xDBFF) {
                        std::uint32_t low = 0;
                        if (!text_.substr(at_).starts_with("\\u")) return false;
                        at_ += 2;
                        if (!readHex(4, low) || low < 0xDC00 || low > 0xDFFF) return false;
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    } else if (code >= 0xDC00 && code <= 0xDFFF) {
                        return false;
                    }
                    platform::appendUtf8(out, code);
                    break;
                }
                default:
                    return false;
            }
        }
        return false;
    }

    bool readHex(std::size_t count, std::uint32_t& code) {
        if (text_.size() - at_ < count) return false;
        auto [end, error] =
            std::from_chars(text_.data() + at_, text_.data() + at_ + count, code, 16);
        // from_chars also succeeds on fewer digits, so the end is compared too: "4g" stops after
        // one digit and is refused.
        if (error != std::errc() || end != text_.data() + at_ + count) return false;
        at_ += count;
        return true;
    }

    std::string_view readWord() {
        const std::size_t start = at_;
        while (at_ < text_.size()) {
            const char c = text_[at_];
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
                  (c >= '0' && c <= '9')))
                break;
            ++at_;
        }
        return text_.substr(start, at_ - start);
    }

    // Steps over space and comments first, so they may stand before a bracket, comma or semicolon.
    // On a mismatch the wanted character is not consumed, which lets the attribute loop try for a
    // comma and then go on to the bracket.
    bool punctuation(char wanted) {
        skipSpace();
        if (at_ >= text_.size() || text_[at_] != wanted) return false;
        ++at_;
        return true;
    }

    void skipSpace() {
        while (at_ < text_.size()) {
            const char c = text_[at_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
                ++at_;
            } else if (c == '#' || text_.substr(at_).starts_with("//")) {
                const std::size_t end = text_.find('\n', at_);
                at_ = end == std::string_view::npos ? text_.size() : end + 1;
            } else if (text_.substr(at_).starts_with("/*")) {
                const std::size_t end = text_.find("*/", at_ + 2);
                // A block comment that is never closed swallows the rest of the text;
                // endsBetweenStatements() relies on this.
                at_ = end == std::string_view::npos ? text_.size() : end + 2;
            } else {
                return;
            }
        }
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

void appendEscaped(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            // Line ends must be escaped so that a statement stays on one line. Other control
            // characters become two hex digits, a tab for example \x09, which readString() turns
            // back into the same character.
            out += "\\r";
        } else if (byte < 0x20 || byte == 0x7F) {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        } else {
            out += c;  // other bytes, UTF-8 included, stand as they are, as Thunderbird writes them
        }
    }
}

}  // namespace

std::vector<PrefStatement> parsePrefs(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) {
        auto statements = Parser(text.substr(3)).statements();
        for (PrefStatement& statement : statements) {
            // Parser saw the text without its three-byte mark, so the places are moved by 3 to fit
            // the caller's text, which editPrefs() cuts by them.
            statement.begin += 3;
            statement.end += 3;
        }
        return statements;
    }
    return Parser(text).statements();
}

// Within each kind the last statement wins, across texts too. Between kinds order does not count:
// user_pref("a", 1) followed by pref("a", 2) leaves 1.
PrefMap mergePrefs(const std::vector<std::string_view>& texts) {
    PrefMap user;
    PrefMap defaults;
    for (const std::string_view text : texts)
        for (PrefStatement& statement : parsePrefs(text))
            (statement.user ? user : defaults)
                .insert_or_assign(std::move(statement.name), std::move(statement.value));
    user.merge(defaults);  // a name set by user_pref keeps that value
    return user;
}

// The text is merged by itself first and then overrides what prefs held, so here even a plain
// pref() replaces an earlier user value.
void addPrefs(PrefMap& prefs, std::string_view text) {
    for (auto& [name, value] : mergePrefs({text})) prefs.insert_or_assign(name, std::move(value));
}

// Appends a probe statement with an empty name and checks that it is read as the last one,
// starting beyond the original text. An open block comment, string or statement would swallow it.
// The line feed in front ends a line comment, so a text that closes with one still passes.
bool endsBetweenStatements(std::string_view text) {
    const auto statements = parsePrefs(std::string(text) + "\nuser_pref(\"\", 0);\n");
    return !statements.empty() && statements.back().begin > text.size() &&
           statements.back().name.empty();
}

// prefValueText() cuts its result out of this line by length, so the opening and the closing ");"
// with its line feed must change in both places together.
std::string formatPref(std::string_view name, const PrefValue& value) {
    std::string line = "user_pref(\"";
    appendEscaped(line, name);
    line += "\", ";
    if (const bool* flag = std::get_if<bool>(&value)) {
        line += *flag ? "true" : "false";
    } else if (const std::int32_t* number = std::get_if<std::int32_t>(&value)) {
        line += std::to_string(*number);
    } else {
        line += '"';
        appendEscaped(line, std::get<std::string>(value));
        line += '"';
    }
    line += ");\n";
    return line;
}

// An empty optional in changes means removing the name. Only user_pref statements are touched;
// each name is either kept as it is, replaced in place, or removed and, if it has a new value,
// appended at the end.
std::string editPrefs(std::string_view text,
                      const std::map<std::string, std::optional<PrefValue>, std::less<>>& changes) {
    const auto statements = parsePrefs(text);
    // A preference whose every user_pref already holds its new value keeps its lines.
    std::map<std::string_view, bool> settled;
    for (const PrefStatement& statement : statements) {
        auto change = changes.find(statement.name);
        if (!statement.user || change == changes.end()) continue;
        auto at = settled.emplace(change->first, true).first;
        // One differing statement is enough to unsettle the name, and so is a removal, which has
        // no value to match.
        at->second = at->second && change->second && *change->second == statement.value;
    }
    // A preference set once gets its new value in its place, so that a change and its undoing
    // give back the same bytes.
    std::map<std::string_view, int> counts;
    for (const PrefStatement& statement : statements)
        if (statement.user && changes.contains(statement.name)) ++counts[statement.name];
    std::string result;
    std::size_t copied = 0;
    std::map<std::string_view, bool> placed;
    for (const PrefStatement& statement : statements) {
        if (!statement.user || !changes.contains(statement.name) || settled.at(statement.name))
            continue;
        const auto& value = changes.find(statement.name)->second;
        if (value && counts.at(statement.name) == 1) {
            std::string line = formatPref(statement.name, *value);
            // The line feed is dropped because the one after the old statement is still in the
            // text and gets copied later.
            line.pop_back();
            result.append(text.substr(copied, statement.begin - copied)).append(line);
            copied = statement.end;
            placed.emplace(statement.name, true);
            continue;
        }
        // Reached for a removal and for a name set more than once. With "a" set to 1 and then 3, a
        // change to 3 removes both lines and appends a single new one below.
        std::size_t begin = statement.begin;
        std::size_t end = statement.end;
        // Take the whole line when the statement is alone on it.
        std::size_t from = begin;
        while (from > copied && (text[from - 1] == ' ' || text[from - 1] == '\t')) --from;
        std::size_t to = end;
        while (to < text.size() && (text[to] == ' ' || text[to] == '\t' || text[to] == '\r')) ++to;
        // With another statement or a comment on the same line, only the statement itself is cut
        // out; otherwise the line feed goes too, so that no blank line remains.
        if ((from == 0 || text[from - 1] == '\n') && (to == text.size() || text[to] == '\n')) {
            begin = from;
            end = to == text.size() ? to : to + 1;
        }
        result.append(text.substr(copied, begin - copied));
        copied = end;
    }
    result.append(text.substr(copied));
    bool appended = false;
    for (const auto& [name, value] : changes) {
        if (!value || (settled.contains(name) && settled.at(name)) || placed.contains(name))
            continue;
        // Without this line feed, a new statement could land on the end of an unfinished last
        // line, and be lost if that line is a comment.
        if (!appended && !result.empty() && result.back() != '\n') result += '\n';
        appended = true;
        result += formatPref(name, *value);
    }
    return result;
}

}  // namespace quillary::mailclient::thunderbird
