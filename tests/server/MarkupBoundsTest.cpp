// The quick count of an answer's markup before it is parsed.
#include <gtest/gtest.h>

#include <string>

#include "server/MarkupBounds.h"

namespace quillary {
namespace {

TEST(MarkupBounds, CountsElementsAttributesAndNestingButNotWhatTextHolds) {
    const struct {
        const char* what;
        // Markup characters inside quotes, CDATA sections and comments must not count, so several
        // rows hide "<" or ">" there to catch a scan that looks only for those characters.
        std::string xml;
        // More than elements and attributes count: a CDATA section, comment, doctype, declaration
        // or instruction adds one each, so the element holding a CDATA section and a comment gives
        // 3. A declaration's own attributes add nothing.
        std::size_t items;
        // The deepest level reached, not the level at the end; an empty element is itself one
        // level.
        std::size_t depth;
    } cases[] = {
        {"nothing", "", 0, 0},
        {"one empty element", "<a/>", 1, 1},
        {"siblings", "<r><a/><b></b><c x='1'/></r>", 5, 2},
        {"attributes, one quoting '>' and '='", "<a x=\"1>2\" y='a=b' z=\"\"/>", 4, 1},
        {"markup inside CDATA and comments is text", "<a><![CDATA[<b><c><d>]]><!-- <e> <f> --></a>",
         3, 1},
        {"declaration, doctype with a subset, instruction",
         "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e \"<x>\">]><?pi "
         "<y>?><r/>",
         4, 1},
        {"escaped markup in text", "<HTML>&lt;p&gt;&lt;b&gt;hi&lt;/b&gt;</HTML>", 1, 1},
        {"closing tags end nesting", "<a><b><c></c></b><b><c/></b></a>", 5, 3},
        {"not well-formed: a tag never closed", "<a x=\"", 2, 1},
        // The reader ends a doctype at the ">" of its "<!", whatever "[" and "]"
        // it holds.
        {"a doctype whose subset never closes", "<!DOCTYPE a[<!E a>x><b/><c/>", 3, 1},
        {"a doctype's quoted \"]>\"", "<!DOCTYPE a [<!ENTITY e \"]>\">]><b/>", 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const MarkupBounds bounds = markupBounds(c.xml);
        EXPECT_EQ(bounds.items, c.items);
        EXPECT_EQ(bounds.depth, c.depth);
        // Even the row with an unclosed tag is not refused, since only size and depth matter here.
        EXPECT_EQ(bounds.refusal(), std::nullopt);
    }
}

TEST(MarkupBounds, StopsOnePastEitherLimitWithItsEntry) {
    // The root and its 100 children make 101 items, which is the exact limit used further down.
    std::string wide = "<r>";
    for (int i = 0; i < 100; ++i) wide += "<a/>";
    wide += "</r>";
    const MarkupBounds many = markupBounds(wide, 10, 64);
    // The count stops at the first item past 10 and never reaches 101.
    EXPECT_EQ(many.items, 11u);
    EXPECT_EQ(many.refusal(),
              "Error: server response holds more than 10 "
              "elements and attributes; it is not read");
    // Exactly at the limit is within it.
    EXPECT_EQ(markupBounds(wide, 101, 64).refusal(), std::nullopt);

    std::string deep;
    for (int i = 0; i < 1000; ++i) deep += "<a>";
    const MarkupBounds nested = markupBounds(deep, 200'000, 5);
    EXPECT_EQ(nested.depth, 6u);
    EXPECT_EQ(nested.items, 6u);
    EXPECT_EQ(nested.refusal(),
              "Error: server response nests elements more than 5 deep; it is not read");
    // Fifteen characters are five opening tags, so the depth is exactly 5 and still accepted.
    EXPECT_EQ(markupBounds(deep.substr(0, 15), 200'000, 5).refusal(), std::nullopt);
}

}  // namespace
}  // namespace quillary
