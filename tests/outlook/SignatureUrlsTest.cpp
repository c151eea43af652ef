/*
 * Pins which attribute value firstRelativeUrl picks from signature HTML: the first one in a tag
 * that names no scheme, exactly as written, or nullopt when there is none.
 */
#include <gtest/gtest.h>

#include "outlook/SignatureUrls.h"

namespace quillary {
namespace {

TEST(SignatureUrls, FindsTheFirstUrlWithoutAScheme) {
    struct Case {
        const char* html;
        std::optional<std::string> relative;
    };
    // A value starting with "//" counts as relative, while "#top" does not although it has no
    // scheme either. Look-alikes such as data-src, text between tags and "a=b" inside a title must
    // not match, and an unterminated quote runs to the end of the input.
    const Case cases[] = {
        {"<img src=\"logo.png\">", "logo.png"},
        {"<IMG SRC='images/logo.png' alt=x>", "images/logo.png"},
        {"<img alt=\"a\" src=logo.png>", "logo.png"},
        {"<img src = \"/logo.png\">", "/logo.png"},
        {"<img src=\"//cdn.example/logo.png\">", "//cdn.example/logo.png"},
        {"<td background=\"bg.gif\">", "bg.gif"},
        {"<a href=\"../x.html\">x</a>", "../x.html"},
        {"<img src=\"data:image/png;base64,AAAA\"><img src=\"https://x.example/a.png\">"
         "<img src=\"HTTP://x.example/b.png\"><img src=\"cid:part1\"><img src=\"file:///tmp/a\">"
         "<a href=\"mailto:a@x.example\">m</a><a href=\"#top\">t</a><a href=\"tel:+4912\">t</a>",
         std::nullopt},
        {"<img data-src=\"lazy.png\" src=\"https://x.example/a.png\">", std::nullopt},
        {"<p>src=\"text.png\" is text, not an attribute</p>", std::nullopt},
        {"<p title=\"a=b\" style=\"x\">x</p><img src=\"late.png\">", "late.png"},
        {"<img src=\"https://x.example/a.png\"><img src=\"second.png\">", "second.png"},
        {"<img src=\"unterminated.png", "unterminated.png"},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.html);
        EXPECT_EQ(firstRelativeUrl(c.html), c.relative);
    }
}

}  // namespace
}  // namespace quillary
