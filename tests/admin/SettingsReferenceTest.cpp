// The code's key table, docs/settings.md, the JSON Schema and the sample files say the same.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "admin/ConfigCheck.h"
#include "admin/SettingsReference.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

namespace quillary::admin {
namespace {

using testing::readFile;
using testing::Sandbox;
using testing::writeFile;

// Compares the settings documents in the source tree with the key table in the code, and the
// documented values with what the configuration check makes of them. The first tests require the
// generated text to be identical, then take the table, schema and man page apart and compare them
// key by key, so an error in the generators shows as well. The later tests write settings files
// into a sandbox and run the check on them inside the test process. A new or altered key therefore
// has to agree in all these places at once.
const std::filesystem::path kSource = QUILLARY_SOURCE_DIR;

// Strips spaces only, not tabs, and turns a cell of nothing but spaces into an empty one. The
// result points into the caller's text and must not outlive it.
std::string_view trim(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    // The view has only been narrowed; no characters were copied.
    return text;
}

// Removes one pair of backticks, so `30m` in backticks becomes plain 30m. Other text comes back
// unchanged.
std::string unquote(std::string_view cell) {
    // The length check keeps a lone backtick from counting as both the opening and the closing
    // one, which would make the length below wrap around.
    if (cell.size() >= 2 && cell.front() == '`' && cell.back() == '`')
        return std::string(cell.substr(1, cell.size() - 2));
    return std::string(cell);
}

// The rows of the reference's key table: the cells of every line that starts with "| `".
std::vector<std::vector<std::string>> referenceRows() {
    // The rows keep the order of the document, because the caller compares them with the key table
    // by position.
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(readFile(kSource / "docs" / "settings.md"));
    bool inTable = false;
    for (std::string line; std::getline(lines, line);) {
        // Other tables may also have rows that start with a code cell, so collecting begins only
        // at this exact heading.
        if (line.starts_with("| Key | Text file | Property list |")) inTable = true;
        if (!inTable) continue;
        // A blank line ends a Markdown table, so later tables are not read.
        if (line.empty()) break;
        if (!line.starts_with("| `")) continue;
        std::vector<std::string> cells;
        std::string_view rest(line);
        // Drops the leading bar, so that each cell ends at the next one. A row of two cells, | `A`
        // | port |, gives `A` and port, and whatever follows the last bar is ignored. A bar inside
        // a cell would split it and fail the caller's check for seven cells.
        rest.remove_prefix(1);
        for (auto bar = rest.find('|'); bar != rest.npos; bar = rest.find('|')) {
            cells.emplace_back(trim(rest.substr(0, bar)));
            rest.remove_prefix(bar + 1);
        }
        rows.push_back(std::move(cells));
    }
    return rows;
}

// Both files are made from the key table by quillary-settings-docs; a key changed in the code
// and not in them (or edited in them by hand) fails here.
TEST(SettingsReference, TheReferenceTableAndTheSchemaAreMadeFromTheKeyTable) {
    // Added to each failure message, so that whoever changed a key sees the command that renews
    // the files.
    constexpr std::string_view kMend = ": run `cmake --build build --target settings-docs`";
    const std::string reference = readFile(kSource / "docs" / "settings.md");
    // The line feeds on both sides require the table to stand on lines of its own.
    EXPECT_NE(reference.find("\n" + settingsReferenceTable() + "\n"), std::string::npos)
        << "docs/settings.md" << kMend;
    // Putting the table in again must give back the same document. This also ties the table to the
    // place where the function puts it, not just to somewhere in the file.
    EXPECT_EQ(withSettingsReferenceTable(reference), reference) << "docs/settings.md" << kMend;
    EXPECT_EQ(readFile(kSource / "docs" / "settings.schema.json"), settingsSchema())
        << "docs/settings.schema.json" << kMend;
}

TEST(SettingsReference, TheReferenceListsEveryKeyAsTheCodeDoes) {
    const auto rows = referenceRows();
    const auto keys = settingsKeys();
    // Fatal, because the loop uses one index for both lists.
    ASSERT_EQ(rows.size(), keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const auto& key = keys[i];
        const auto& row = rows[i];
        // The columns are name, text file type, property list type, default, range, example and
        // meaning. A shorter row has to stop the test before the cells are read by number.
        ASSERT_EQ(row.size(), 7u) << key.name;
        EXPECT_EQ(unquote(row[0]), key.name);
        EXPECT_EQ(row[1], textFileType(key.kind)) << key.name;
        EXPECT_EQ(row[2], propertyListType(key.kind)) << key.name;
        // The document writes the word empty, without backticks, for a key that has no default;
        // the code holds an empty string there.
        EXPECT_EQ(row[3] == "empty" ? "" : unquote(row[3]), key.defaultValue) << key.name;
        EXPECT_EQ(row[4], settingRange(key)) << key.name;
        EXPECT_EQ(unquote(row[5]), key.example) << key.name;
        EXPECT_EQ(row[6], key.meaning) << key.name;
    }
}

TEST(SettingsReference, TheSchemaListsEveryKeyWithItsTypeAndDefault) {
    const auto schema = nlohmann::json::parse(readFile(kSource / "docs" / "settings.schema.json"));
    EXPECT_EQ(schema["type"], "object");
    EXPECT_EQ(schema["additionalProperties"], false) << "profile editors flag unknown keys";
    const auto& properties = schema["properties"];
    // Equal counts together with the check for each key below mean that the schema has no extra
    // properties either.
    ASSERT_EQ(properties.size(), settingsKeys().size());
    for (const auto& key : settingsKeys()) {
        const std::string name(key.name);
        // Has to be fatal: looking up a missing key in a constant JSON object is not allowed.
        ASSERT_TRUE(properties.contains(name)) << name;
        const auto& property = properties[name];
        EXPECT_EQ(property["type"], propertyListType(key.kind)) << name;
        // The code keeps defaults as text, but the schema must give them in the type of the key.
        // The text true becomes a JSON boolean and a port such as 8080 a number; the rest stay
        // strings. A port key needs a numeric default, or the conversion throws.
        nlohmann::json expected;
        switch (key.kind) {
            case SettingKind::boolean:
                expected = key.defaultValue == "true";
                break;
            case SettingKind::port:
                expected = std::stoi(std::string(key.defaultValue));
                break;
            default:
                expected = std::string(key.defaultValue);
        }
        EXPECT_EQ(property["default"], expected) << name;
        // A missing description reads as an empty string here, so it fails in the same way as a
        // blank one.
        EXPECT_FALSE(property.value("description", "").empty()) << name;
    }
}

// The man page's SETTINGS section names every key, with its default where it has one.
TEST(SettingsReference, TheManPageListsEveryKeyWithItsDefault) {
    std::string man = readFile(kSource / "packaging" / "quillary-agent.1");
    const auto start = man.find("\n.SH SETTINGS");
    ASSERT_NE(start, std::string::npos);
    // The search for the next heading starts one character on, so it does not find this one again.
    // If SETTINGS is the last section, the length becomes very large and the section runs to the
    // end of the page.
    const std::string section = man.substr(start, man.find("\n.SH ", start + 1) - start);
    for (const auto& key : settingsKeys()) {
        const std::string name(key.name);
        // Matches the page's source, where the name is followed by a closing quote and the default
        // in parentheses. A key without a default is looked for with a space on both sides, so
        // that it is not found inside a longer name.
        const std::string withDefault = name + " \" (" + std::string(key.defaultValue);
        EXPECT_NE(section.find(key.defaultValue.empty() ? " " + name + " " : withDefault),
                  std::string::npos)
            << name;
    }
}

// Runs the configuration check on files in a sandbox, so that no settings of the machine running
// the tests take part.
class SettingsFilesTest : public ::testing::Test {
  protected:
    ConfigReport check() {
        return checkConfig(
            ConfigSources{sandbox.machineLibrary(),
                          sandbox.home() / "Library" / "Application Support", "Quillary Agent"},
            sandbox.home() / "Library" / "Preferences" / "defaults.plist", sandbox.home());
    }
    // The extension includes its dot. The text file and the property list differ only in that, so
    // both can lie side by side.
    std::filesystem::path machineFile(std::string_view extension) const {
        return sandbox.machineLibrary() / "Corvane" / "Quillary Agent" /
               ("Corvane Quillary Agent" + std::string(extension));
    }
    // Requires that the files were read in full: no read error, no unknown key, no ignored line
    // and no setting that fell back to another value.
    static void expectClean(const ConfigReport& report, const std::string& context) {
        EXPECT_EQ(report.readError(), "") << context;
        // The first unknown key is read only when the expectation fails, and then there is at
        // least one.
        EXPECT_TRUE(report.evaluation.unknownKeys().empty())
            << context << ": " << report.evaluation.unknownKeys()[0].name;
        EXPECT_TRUE(report.evaluation.ignoredLines().empty()) << context;
        for (const auto& setting : report.settings)
            EXPECT_EQ(setting.fallback, "") << context << " " << setting.key->name;
        EXPECT_EQ(report.exitStatus(), 0) << context << ": " << report.problem;
    }

    Sandbox sandbox;
};

TEST_F(SettingsFilesTest, EveryExampleValueIsReadFromATextFile) {
    for (const auto& key : settingsKeys()) {
        // Removes the file of the previous key, so that each example is read on its own.
        std::filesystem::remove_all(sandbox.machineLibrary());
        // The second line supplies a server address for keys that do not bring one. For
        // SignatureServerAddress itself the key appears twice, which is why only source and
        // fallback are checked, not the value.
        writeFile(machineFile(".txt"), std::string(key.name) + "=" + std::string(key.example) +
                                           "\nSignatureServerAddress=s.example\n");
        const ConfigReport report = check();
        const SettingReport* setting = report.setting(key.name);
        EXPECT_EQ(setting->source, SettingSource::file) << key.name;
        EXPECT_EQ(setting->fallback, "") << key.name;
    }
}

TEST_F(SettingsFilesTest, TheSampleFilesAreReadWithoutAFallback) {
    const auto samples = kSource / "examples" / "settings";
    writeFile(machineFile(".txt"), readFile(samples / "Corvane Quillary Agent.txt"));
    const ConfigReport text = check();
    // The number is the position of the file that was used: the property list is 0 and the text
    // file 1. Once the property list lies beside the text file, it takes precedence and the number
    // below becomes 0.
    ASSERT_EQ(text.evaluation.used(), 1u);
    expectClean(text, "text sample");

    writeFile(machineFile(".plist"), readFile(samples / "Corvane Quillary Agent.plist"));
    const ConfigReport xml = check();
    ASSERT_EQ(xml.evaluation.used(), 0u);
    expectClean(xml, "property-list sample");
    // A value with commas, spaces and equals signs has to arrive whole.
    EXPECT_EQ(std::get<std::string>(xml.setting("LDAPUser")->value),
              "cn=Signature Agent,ou=Services,dc=example,dc=com");

    // The documented command turns it into a binary property list that reads the same.
    const auto binary = sandbox.home() / "binary.plist";
    testing::ChildProcess convert(
        "/usr/bin/python3",
        {"-c",
         "import plistlib, sys; plistlib.dump(plistlib.load(open(sys.argv[1], 'rb')), "
         "open(sys.argv[2], 'wb'), fmt=plistlib.FMT_BINARY)",
         (samples / "Corvane Quillary Agent.plist").string(), binary.string()},
        {}, sandbox.home() / "out", sandbox.home() / "err");
    ASSERT_EQ(convert.wait(std::chrono::seconds(10)), 0) << readFile(sandbox.home() / "err");
    // Makes sure that the conversion really gave the binary form; otherwise the comparison below
    // would read XML twice and prove nothing.
    ASSERT_TRUE(readFile(binary).starts_with("bplist00"));
    // The XML sample is already at this path, and without the option the copy would fail.
    std::filesystem::copy_file(binary, machineFile(".plist"),
                               std::filesystem::copy_options::overwrite_existing);
    const ConfigReport fromBinary = check();
    expectClean(fromBinary, "binary sample");
    // Both reports list the settings in the same order, so they can be compared by position.
    for (std::size_t i = 0; i < xml.settings.size(); ++i)
        EXPECT_EQ(fromBinary.settings[i].value, xml.settings[i].value) << xml.settings[i].key->name;
}

// The schema accepts the values the agent reads as they are meant, and refuses those it reads
// otherwise; it cannot say "between a minute and a year", which --check-config warns about.
TEST_F(SettingsFilesTest, TheSchemaPatternsAcceptWhatTheAgentReads) {
    const auto schema = nlohmann::json::parse(readFile(kSource / "docs" / "settings.schema.json"));
    struct Case {
        std::string_view key;
        std::string value;
        bool accepted;
    };
    // Client names match in any case, but the m for minutes must be small, so 30M is refused. 1e1m
    // is ten minutes in exponent form. 0m is accepted because a pattern checks only the form, not
    // the range.
    const Case cases[] = {
        {"MailClient", "auto", true},          {"MailClient", "Thunderbird", true},
        {"MailClient", "SANDBOX", true},       {"MailClient", "outlook", false},
        {"MailClient", "thunder bird", false}, {"MailClient", "auto2", false},
        {"UpdateFrequency", "30m", true},      {"UpdateFrequency", "1.5", true},
        {"UpdateFrequency", "+.5", true},      {"UpdateFrequency", "1e1m", true},
        {"UpdateFrequency", "0m", true},       {"UpdateFrequency", "30M", false},
        {"UpdateFrequency", "m", false},       {"UpdateFrequency", "5 m", false},
        {"UpdateFrequency", "", false},        {"UpdateFrequency", "abc", false},
    };
    for (const auto& c : cases) {
        const auto& property = schema["properties"][std::string(c.key)];
        ASSERT_TRUE(property.contains("pattern")) << c.key;
        EXPECT_FALSE(property.contains("enum")) << c.key << ": an enum is case-sensitive";
        // Schema patterns are not anchored, and a search treats them the same way. The pattern
        // must therefore mark its own start and end, or auto2 would pass because it contains auto.
        const std::regex pattern(property["pattern"].get<std::string>());
        EXPECT_EQ(std::regex_search(c.value, pattern), c.accepted) << c.key << "=" << c.value;

        std::filesystem::remove_all(sandbox.machineLibrary());
        writeFile(machineFile(".txt"),
                  std::string(c.key) + "=" + c.value + "\nSignatureServerAddress=s.example\n");
        const ConfigReport report = check();
        const SettingReport* setting = report.setting(c.key);
        // The agent can show that it read a value otherwise through a fallback or through a note
        // marked as a warning; either will do.
        bool warned = !setting->fallback.empty();
        for (const auto& note : setting->notes) warned = warned || note.warning;
        // An accepted value may still bring a warning about its range, as with 0m, so only the
        // fallback is checked here.
        if (c.accepted)
            EXPECT_EQ(setting->fallback, "") << c.key << "=" << c.value;
        else
            EXPECT_TRUE(warned) << c.key << "=" << c.value << ": the agent reads it otherwise";
    }
}

}  // namespace
}  // namespace quillary::admin
