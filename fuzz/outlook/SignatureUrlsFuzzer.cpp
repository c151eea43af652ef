// Arbitrary bytes as a signature's HTML, scanned for the first URL without a scheme: what it
// finds lies in the HTML, and found again in a tag of its own it is found the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "outlook/SignatureUrls.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view html(reinterpret_cast<const char*>(data), size);
    const auto url = quillary::firstRelativeUrl(html);
    if (!url) return 0;
    if (html.find(*url) == std::string_view::npos) std::abort();
    if (url->find('"') == std::string::npos) {
        const auto again = quillary::firstRelativeUrl("<img src=\"" + *url + "\">");
        if (again != url) std::abort();
    }
    return 0;
}
