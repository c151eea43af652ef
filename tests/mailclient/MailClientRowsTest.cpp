// Every mail client's row is whole: its words reach the settings reference and the schema, its
// texts exist, and its report says something. A new client's row that lacks one fails here.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "mailclient/ClientReport.h"
#include "mailclient/MailClientChoice.h"
#include "mailclient/MailClientRow.h"
#include "platform/Text.h"
#include "tests/support/TestSupport.h"

namespace quillary::mailclient {
namespace {

using ::testing::HasSubstr;

// The build supplies this path. The documents are read from the source tree while the tests run,
// so the tree has to be there then too.
const std::filesystem::path kSource = QUILLARY_SOURCE_DIR;

// A file that cannot be opened gives an empty text instead of an error. For the schema the JSON
// parser then throws, and for the reference no line matches, so either way the test fails.
std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool blank(std::string_view text) { return platform::trimWhitespace(text).empty(); }

// Walks the table of rows itself, so a new client is covered as soon as it is listed there.
TEST(MailClientRows, EveryRowHasItsWordsTextsAndReport) {
    testing::TempDir home;
    testing::ScopedEnv noXdg("XDG_CONFIG_HOME", std::nullopt);
    std::set<std::string_view> words;
    const auto rows = mailClientRows();
    for (const MailClientRow* row : rows) {
        SCOPED_TRACE(row->word);
        EXPECT_TRUE(words.insert(row->word).second) << "one row per word";
        // Words have to be stored in lower case, because the lookup below is given the lowered
        // word and must come back to this same row.
        EXPECT_EQ(platform::asciiLowerCase(row->word), row->word);
        // This word is taken: it asks for the client to be picked by what is found.
        EXPECT_NE(row->word, "auto");
        EXPECT_EQ(findMailClientRow(platform::asciiLowerCase(row->word)), row);

        const MailClientTexts& texts = row->texts;
        for (const std::string_view text : {texts.name, texts.scriptObjectName, texts.unchangedText,
                                            texts.updatedText, texts.automationText})
            EXPECT_FALSE(blank(text)) << "every text the agent shows for the client";
        EXPECT_THAT(std::string(texts.unchangedText), HasSubstr(std::string(texts.name)));
        EXPECT_THAT(std::string(texts.updatedText), HasSubstr(std::string(texts.name)));

        EXPECT_NE(row->makeStore, nullptr) << "the script object's store";
        EXPECT_NE(row->choiceEntry, nullptr) << "the log entry of the choice";
        // An assertion that ends the test, since the function is called a few lines below and a
        // null pointer would crash the run.
        ASSERT_NE(row->report, nullptr) << "--check-config's line";
        // The home is empty, so the report is asked about a client with no files at all. It must
        // still give a line and the JSON members.
        const auto choice = MailClientChoice::resolve(row->word, "", home.path());
        EXPECT_EQ(choice.row, row);
        ClientReport report;
        row->report(choice, "", report);
        EXPECT_FALSE(blank(report.line));
        for (const char* member : {"profile", "applicationIni", "version"})
            EXPECT_TRUE(report.json.contains(member)) << member << ": the JSON report's layout";

        // Relies on the sandbox being the first row. A row put before it would be excused from the
        // checks below, and the sandbox would then fail them.
        if (row == rows.front()) continue;  // the sandbox is what auto takes when it finds none
        EXPECT_NE(row->found, nullptr) << "auto finds it";
        EXPECT_NE(row->looksIn, nullptr) << "auto says where it looked";
        EXPECT_FALSE(blank(row->lookedFor)) << "auto says what it looked for";
    }
}

// The two documents are files of their own and do not follow the table by themselves; adding a
// client's word means updating both.
TEST(MailClientRows, TheSettingsReferenceAndTheSchemaTakeTheRowsWords) {
    const std::string words = mailClientWords();
    for (const MailClientRow* row : mailClientRows())
        EXPECT_THAT(words, HasSubstr(std::string(row->word)));

    const auto schema = nlohmann::json::parse(readFile(kSource / "docs" / "settings.schema.json"));
    EXPECT_EQ(schema["properties"]["MailClient"]["pattern"], mailClientWordsPattern())
        << "docs/settings.schema.json";
    std::istringstream reference(readFile(kSource / "docs" / "settings.md"));
    std::string line;
    bool listed = false;
    // Finds the table row by how its line starts and requires the words as a complete cell, so a
    // cell with one word too many fails as well. If no such line exists, the flag stays false.
    while (std::getline(reference, line))
        if (line.starts_with("| `MailClient` |"))
            listed = line.find("| " + words + " |") != line.npos;
    EXPECT_TRUE(listed) << "docs/settings.md lists " << words;
}

// Ties the text of whereLooked() and the list lookedIn to the rows, so that a new client is named
// in both.
TEST(MailClientRows, AutoSaysWhatItLookedForInEachPlace) {
    testing::TempDir home;
    testing::ScopedEnv noXdg("XDG_CONFIG_HOME", std::nullopt);
    const auto none = MailClientChoice::resolve("auto", "", home.path());
    ASSERT_TRUE(none.noneFound);
    std::string expected;
    std::size_t places = 0;
    for (const MailClientRow* row : mailClientRows()) {
        // A row without this function has no places to add, so it takes no part in the text or in
        // the count.
        if (row->looksIn == nullptr) continue;
        // Just the first place of a client has to appear in the text; its further places are
        // covered by the count below.
        EXPECT_THAT(none.whereLooked(), HasSubstr("no " + std::string(row->lookedFor) + " in " +
                                                  row->looksIn(home.path()).front().string()));
        places += row->looksIn(home.path()).size();
    }
    EXPECT_EQ(none.lookedIn.size(), places);
}

}  // namespace
}  // namespace quillary::mailclient
