/*
 * Hands both addresses unchanged to the platform's comparison, without trimming or parsing them
 * first.
 */
#include "mailclient/common/AddressMatch.h"

#include "platform/Text.h"

namespace quillary::mailclient::common {

bool sameAddress(std::string_view a, std::string_view b) {
    return platform::equalsIgnoringAsciiCase(a, b);
}

}  // namespace quillary::mailclient::common
