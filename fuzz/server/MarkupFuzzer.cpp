// Arbitrary text as an answer's markup, counted before the XML reader sees it: whatever the count
// lets through must be within its limits as the reader itself builds the document, so no answer
// slips past the bound. The first two bytes choose small limits, so the fuzzer reaches them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <pugixml.hpp>
#include <string>
#include <string_view>

#include "server/MarkupBounds.h"

namespace {

struct Counted {
    std::size_t items = 0;
    std::size_t depth = 0;
};

void count(const pugi::xml_node& node, std::size_t depth, Counted& counted) {
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        switch (child.type()) {
            case pugi::node_element:
                ++counted.items;
                counted.depth = std::max(counted.depth, depth + 1);
                for (auto attribute = child.first_attribute(); attribute;
                     attribute = attribute.next_attribute())
                    ++counted.items;
                count(child, depth + 1, counted);
                break;
            case pugi::node_comment:
            case pugi::node_pi:
            case pugi::node_cdata:
            case pugi::node_declaration:
            case pugi::node_doctype:
                ++counted.items;
                break;
            default:
                break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t itemLimit = 1 + data[0] % 64;
    const std::size_t depthLimit = 1 + data[1] % 16;
    const std::string_view xml(reinterpret_cast<const char*>(data) + 2, size - 2);

    const quillary::MarkupBounds bounds = quillary::markupBounds(xml, itemLimit, depthLimit);
    // The count stops past a limit (the attributes of the tag at hand still counted).
    if (bounds.depth > depthLimit + 1) std::abort();
    if (bounds.refusal()) return 0;

    // Let through: what the reader builds (as the agent parses, and with every node kept) is
    // within both limits.
    for (const unsigned options :
         {pugi::parse_default | pugi::parse_ws_pcdata_single,
          pugi::parse_full & ~static_cast<unsigned>(pugi::parse_ws_pcdata)}) {
        std::string text(xml);
        pugi::xml_document document;
        if (!document.load_buffer_inplace(text.data(), text.size(), options, pugi::encoding_utf8))
            continue;
        Counted counted;
        count(document, 0, counted);
        if (counted.items > itemLimit || counted.depth > depthLimit) std::abort();
    }
    return 0;
}
