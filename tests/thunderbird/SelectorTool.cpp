// Answers one selector on a Thunderbird profile, as the script object does, for the tests that
// drive the real Thunderbird: thunderbird_selector SELECTOR < framed arguments, the profile in
// $QUILLARY_THUNDERBIRD_PROFILE.

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>

#include "outlook/OutlookHandler.h"
#include "outlook/ScriptObjectWire.h"
#include "tools/scriptobject/thunderbird/ThunderbirdStore.h"

// Returns 2 when the call itself is wrong (profile, selector or arguments), 1 when the store
// reports an error and 0 otherwise. Standard output carries nothing but the answer.
int main(int argc, char** argv) {
    using namespace quillary;
    using namespace quillary::scriptwire;
    const char* profile = std::getenv("QUILLARY_THUNDERBIRD_PROFILE");
    if (argc != 2 || profile == nullptr) return 2;
    // Takes all of standard input unchanged, blanks and zero bytes included. The extra parentheses
    // keep the line from being parsed as a function declaration.
    std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    auto arguments = decodeArguments(input);
    auto selector = findSelector(argv[1]);
    // The branches below index a[0] and a[1] without a check of their own and rely on this count.
    if (!arguments || !selector || arguments->size() != selector->arity) return 2;
    // The store's log lines go to standard error, so they cannot mix with the answer.
    thunderbird::ThunderbirdStore store(profile, thunderbird::installedApplicationIni(),
                                        [](std::string_view line) { std::cerr << line << '\n'; });
    const auto& a = *arguments;
    const std::string_view name = argv[1];
    const std::string_view fixedNew = OutlookHandler::kNewEmailSignatureName;
    const std::string_view fixedReply = OutlookHandler::kReplyEmailSignatureName;
    platform::Result<void> done;
    if (name == kGetVersion) {
        // A failed call prints an empty text, and only its error is passed on to `done`, which
        // decides the exit code.
        auto version = store.version();
        std::cout << version.value_or("");
        done = version ? platform::Result<void>() : std::unexpected(version.error());
    } else if (name == kGetDefaultAccount) {
        auto account = store.defaultAccount();
        std::cout << account.value_or("");
        done = account ? platform::Result<void>() : std::unexpected(account.error());
    } else if (name == kGetSignature) {
        auto content = store.signature(a[0]);
        // The result wraps an optional: an error ends in exit code 1, while a signature that is
        // absent prints nothing and still ends in 0.
        if (content && *content) std::cout << **content;
        done = content ? platform::Result<void>() : std::unexpected(content.error());
    } else if (name == kCreateSignature) {
        done = store.createSignature(a[0], a[1]);
    } else if (name == kDeleteSignature) {
        done = store.deleteSignature(a[0]);
    } else if (name == kDeleteSignatures) {
        done = store.deleteSignatures();
    } else if (name == kApplySignaturesFor) {
        // The second argument is for new messages, the third for replies. The None selectors pass
        // an empty name, and the selectors for a single default pass std::nullopt for the one they
        // do not name.
        done = store.applyDefaults(a[0], fixedNew, fixedReply);
    } else if (name == kApplyNoneSignaturesFor) {
        done = store.applyDefaults(a[0], "", "");
    } else if (name == kApplyDefaultNewSignatureFor) {
        done = store.applyDefaults(a[0], fixedNew, std::nullopt);
    } else if (name == kApplyNoneDefaultNewSignatureFor) {
        done = store.applyDefaults(a[0], "", std::nullopt);
    } else if (name == kApplyDefaultReplySignatureFor) {
        done = store.applyDefaults(a[0], std::nullopt, fixedReply);
    } else if (name == kApplyNoneDefaultReplySignatureFor) {
        done = store.applyDefaults(a[0], std::nullopt, "");
    }
    if (!done) {
        std::cerr << done.error().describe() << '\n';
        return 1;
    }
    return 0;
}
