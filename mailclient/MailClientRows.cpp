#include "mailclient/MailClientRow.h"
#include "mailclient/evolution/EvolutionRow.h"
#include "mailclient/kmail/KMailRow.h"
#include "mailclient/sandbox/SandboxRow.h"
#include "mailclient/thunderbird/ThunderbirdRow.h"
#include "platform/Text.h"

namespace quillary::mailclient {

namespace {

// The one list of mail clients: each row is defined in its client's folder. The sandbox comes
// first; "auto" tries the others in this order.
const MailClientRow* const kRows[] = {
    &sandbox::kRow,
    &thunderbird::kRow,
    &evolution::kRow,
    &kmail::kRow,
};

}  // namespace

std::span<const MailClientRow* const> mailClientRows() { return kRows; }

const MailClientRow* findMailClientRow(std::string_view word) {
    for (const MailClientRow* row : kRows)
        if (platform::equalsIgnoringAsciiCase(word, row->word)) return row;
    return nullptr;
}

std::string mailClientWords() {
    // "auto" first and the sandbox, which stands in for none, last.
    std::string words = "auto";
    for (std::size_t i = 1; i < std::size(kRows); ++i) words += ", " + std::string(kRows[i]->word);
    return words + " or " + std::string(kRows[0]->word);
}

std::string mailClientWordsPattern() {
    const auto anyCase = [](std::string_view word) {
        std::string out;
        for (const char c : word) {
            const char lower = platform::asciiLower(c);
            if (lower >= 'a' && lower <= 'z')
                out += std::string("[") + static_cast<char>(lower - 32) + lower + "]";
            else
                out += c;
        }
        return out;
    };
    std::string pattern = "^(" + anyCase("auto");
    for (std::size_t i = 1; i < std::size(kRows); ++i) pattern += "|" + anyCase(kRows[i]->word);
    return pattern + "|" + anyCase(kRows[0]->word) + ")$";
}

}  // namespace quillary::mailclient
