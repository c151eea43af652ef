// The settings check over real files, compared key by key with what Config makes of them.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>

#include "admin/ConfigCheck.h"
#include "admin/ConfigReportOutput.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "tests/support/SettingsFilesTest.h"
#include "tests/support/TestSupport.h"

namespace quillary::admin {
namespace {

using testing::writeFile;

// What a shell command prints on standard output.
std::string outputOf(const std::string& command) {
    // An empty result can mean that popen failed, that the shell did not find the command, or that
    // the command printed nothing. The exit status from pclose is dropped, so a caller that needs
    // real output must check for it, as the version test does with ASSERT_FALSE.
    std::string output;
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        // fread returns 0 at end of file and on a read error alike, which ends the loop. The
        // buffer is not null-terminated, so the append has to pass the count n.
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            output.append(buffer, n);
        ::pclose(pipe);
    }
    return output;
}

// What Config answers for each key, as text.
const std::map<std::string_view, std::function<std::string(const Config&)>> kAccessors = {
    {"UpdateFrequency",
     [](const Config& c) { return config_text::formatFloat(c.get<ConfigKey::UpdateFrequency>()); }},
    {"AllowConfigureDefaultSignatures",
     [](const Config& c) {
         // The words "true" and "false" have to match what valueOf prints for a bool, because the
         // two sides are compared as strings.
         return c.get<ConfigKey::AllowConfigureDefaultSignatures>() ? "true" : "false";
     }},
    {"ConfigureDefaultSignaturesAutomatically",
     [](const Config& c) {
         return c.get<ConfigKey::ConfigureDefaultSignaturesAutomatically>() ? "true" : "false";
     }},
    {"ShowViewLogMenu",
     [](const Config& c) { return c.get<ConfigKey::ShowViewLogMenu>() ? "true" : "false"; }},
    {"ShowExitMenu",
     [](const Config& c) { return c.get<ConfigKey::ShowExitMenu>() ? "true" : "false"; }},
    {"ShowConfigurationMenu",
     [](const Config& c) { return c.get<ConfigKey::ShowConfigurationMenu>() ? "true" : "false"; }},
    {"ShowLaunchAtLogon",
     [](const Config& c) { return c.get<ConfigKey::ShowLaunchAtLogon>() ? "true" : "false"; }},
    {"SignatureServerAutodetect",
     [](const Config& c) {
         return c.get<ConfigKey::SignatureServerAutodetect>() ? "true" : "false";
     }},
    {"SuppressErrorMessages",
     [](const Config& c) { return c.get<ConfigKey::SuppressErrorMessages>() ? "true" : "false"; }},
    {"SignatureServerAddress",
     [](const Config& c) { return c.get<ConfigKey::SignatureServerAddress>(); }},
    {"SignatureServerPort",
     [](const Config& c) { return std::to_string(c.get<ConfigKey::SignatureServerPort>()); }},
    {"UserEmailAddress", [](const Config& c) { return c.get<ConfigKey::UserEmailAddress>(); }},
    {"LDAPUser", [](const Config& c) { return c.get<ConfigKey::LDAPUser>(); }},
    {"LDAPPassword", [](const Config& c) { return c.get<ConfigKey::LDAPPassword>(); }},
    {"LDAPServer", [](const Config& c) { return c.get<ConfigKey::LDAPServer>(); }},
    {"MailClient", [](const Config& c) { return c.get<ConfigKey::MailClient>(); }},
    {"ThunderbirdProfile", [](const Config& c) { return c.get<ConfigKey::ThunderbirdProfile>(); }},
};

// Turns the variant in a report into the same text that kAccessors builds from Config: "true" or
// "false" for a bool, std::to_string for an integer and config_text::formatFloat for a float.
// Change a spelling here and in the map together, or the comparison in checkAgreeingWithConfig
// fails for values that are equal.
std::string valueOf(const SettingReport& setting) {
    return std::visit(
        [](const auto& value) -> std::string {
            using T = std::decay_t<decltype(value)>;
            // if constexpr is needed because the branches do not compile for every type: a string
            // is not a condition, and std::to_string takes no string. The last branch returns the
            // value itself, so a new alternative in the variant needs its own branch unless it
            // converts to std::string.
            if constexpr (std::is_same_v<T, bool>)
                return value ? "true" : "false";
            else if constexpr (std::is_same_v<T, std::int32_t>)
                return std::to_string(value);
            else if constexpr (std::is_same_v<T, float>)
                return config_text::formatFloat(value);
            else
                return value;
        },
        setting.value);
}

// Adds to the settings files fixture a way to store the user's address, a reset between the cases
// of a table, and a check that holds the report against Config. A test calls clearFiles first,
// then writes its files and the stored address, and then runs the check.
class ConfigCheckTest : public testing::SettingsFilesTest {
  protected:
    // ASSERT_TRUE returns from this helper only. If storing fails, the test is marked as failed
    // but the calling loop still goes on to its check.
    void storeAddress(const std::string& address) {
        platform::UserDefaults defaults(defaultsFile());
        ASSERT_TRUE(defaults.setString("UserEmailAddress", address));
    }
    // Lets a table of cases run in one test: a settings file or stored address left by one case
    // would otherwise decide the next. Files elsewhere in the sandbox home, such as .thunderbird
    // and .config, stay, so tests write mail client profiles once before their loop. Paths that do
    // not exist are no error for remove_all or remove.
    void clearFiles() {
        std::filesystem::remove_all(sandbox.machineLibrary());
        std::filesystem::remove_all(sandbox.home() / "Library" / "Application Support");
        std::filesystem::remove(defaultsFile());
    }

    // The check of the files as they stand, after asserting that every key's value agrees
    // with Config's accessor on the same files.
    ConfigReport checkAgreeingWithConfig(const std::string& context) {
        // The check gets the path of the defaults file and no UserDefaults object in its sources,
        // while Config below gets an opened UserDefaults through its own. The two therefore reach
        // the stored address by different routes, which is what makes their agreement worth
        // testing.
        ConfigReport report = checkConfig(sources(nullptr), defaultsFile(), sandbox.home());
        platform::UserDefaults defaults(defaultsFile());
        // The sources hold a pointer to defaults, so defaults is declared first and outlives
        // config.
        const Config config(sources(&defaults));
        // Catches a key that the report leaves out. The opposite, a reported key with no accessor,
        // makes kAccessors.at throw in the loop below, which also fails the test. A new settings
        // key therefore needs an entry in kAccessors.
        EXPECT_EQ(report.settings.size(), kAccessors.size());
        for (const auto& setting : report.settings)
            EXPECT_EQ(valueOf(setting), kAccessors.at(setting.key->name)(config))
                << setting.key->name << " for " << context;
        // The checks above are EXPECTs because gtest's ASSERT macros work only in functions
        // returning void. The caller thus gets its report even after a mismatch, and the failure
        // message carries the context string.
        return report;
    }
};

// One row of the value tables: what to write, and what one key should come out as. The empty
// strings do not mean "don't care": an empty fallback requires that no reason is given, and an
// empty note requires that there are no notes, except for UserEmailAddress.
struct ValueCase {
    std::string file;    // the settings text, or a property list's dictionary body
    std::string stored;  // the user's stored address; empty for none
    std::string_view key;
    std::string value;
    // Where the value in force came from, not where the key was written. A rejected file value is
    // listed as defaultValue, or as userDefaults when a stored address takes its place.
    SettingSource source;
    std::string fallback;  // a part of the expected reason; empty for none
    std::string note;      // a part of an expected note; empty for none
};

// Checks one key of a report against its row. Reasons and notes are matched by a part of their
// text, so a row can quote just the words that matter.
void expectSetting(const ConfigReport& report, const ValueCase& c) {
    const SettingReport* setting = report.setting(c.key);
    // Must be an ASSERT, since the lines below dereference the pointer.
    ASSERT_NE(setting, nullptr) << c.key;
    EXPECT_EQ(valueOf(*setting), c.value) << c.file;
    EXPECT_EQ(setting->source, c.source) << c.file;
    if (c.fallback.empty())
        EXPECT_EQ(setting->fallback, "") << c.file;
    else
        EXPECT_NE(setting->fallback.find(c.fallback), std::string::npos)
            << c.file << ": " << setting->fallback;
    // Starts as true when no note is expected, so the check after the loop passes. Otherwise one
    // matching note among several is enough.
    bool noted = c.note.empty();
    for (const auto& note : setting->notes)
        noted = noted || note.text.find(c.note) != std::string::npos;
    EXPECT_TRUE(noted) << c.file << ": no note with " << c.note;
    if (c.note.empty()) {
        // UserEmailAddress is exempt because it can carry a note about where the address comes
        // from even in rows that expect none. The message may call front(): it is evaluated only
        // on failure, and the check fails only when there is at least one note.
        EXPECT_TRUE(setting->notes.empty() || c.key == "UserEmailAddress")
            << c.file << ": " << setting->notes.front().text;
    }
}

using enum SettingSource;

TEST_F(ConfigCheckTest, SaysWhenBothMailClientsAreFoundAndHowToChoose) {
    // Where XDG_CONFIG_HOME is set it takes the place of ~/.config. The Evolution source below is
    // written under the sandbox's own .config, so the variable must be unset while the test runs.
    testing::ScopedEnv noXdg("XDG_CONFIG_HOME", std::nullopt);
    // Both clients are set up once, in folders that clearFiles leaves alone, so they are present
    // for all four cases.
    writeFile(sandbox.home() / ".thunderbird" / "profiles.ini", "[Profile0]\nPath=a.default\n");
    writeFile(sandbox.home() / ".config" / "evolution" / "sources" / "id1.source",
              "[Data Source]\nDisplayName=a\n\n[Mail Identity]\nAddress=a@example.com\n");
    // "other" is not a known client and counts as auto, so the choice is still open and the note
    // is expected. Naming either client settles it and the note goes away.
    const std::pair<const char*, bool> cases[] = {{"", true},
                                                  {"MailClient=other\n", true},
                                                  {"MailClient=evolution\n", false},
                                                  {"MailClient=thunderbird\n", false}};
    // Within the loop the name file is the settings text and hides the SettingSource enumerator of
    // the same name.
    for (const auto& [file, noted] : cases) {
        SCOPED_TRACE(file);
        clearFiles();
        writeFile(userText(), file);
        // Calls checkConfig directly, since only the notes matter here and no values are compared
        // with Config.
        const ConfigReport report = checkConfig(sources(nullptr), defaultsFile(), sandbox.home());
        const auto& notes = report.setting("MailClient")->notes;
        // Asks for both halves in the same note: the finding at its start, and the line that the
        // user can write to settle it.
        const bool found = std::any_of(notes.begin(), notes.end(), [](const SettingNote& note) {
            return note.text.starts_with("both Thunderbird and Evolution were found") &&
                   note.text.find("MailClient=evolution") != std::string::npos;
        });
        EXPECT_EQ(found, noted);
    }
}

// Values in the user's text file, which is the third place looked in. Booleans, integers and the
// interval are parsed from text here, so most rows show which spellings are accepted and what
// reason is given for the rest.
TEST_F(ConfigCheckTest, TextFileValuesTheirSourcesAndWhyTheyFallBack) {
    // A bare interval counts hours: 1 gives 60.0 minutes, and 99999 gives 99999 * 60 = 5999940.0,
    // kept as the value although the timer stops at 525600.0, which is 365 days. Port 70000 fits
    // 32 bits, so it is kept with a note, while 2147483648 is one past the largest signed 32-bit
    // integer and falls back to 5757. The LDAPPassword row expects no reason, because a line with
    // a second "=" is not taken as a setting at all; it is listed among the ignored lines.
    const ValueCase cases[] = {
        {"ShowLaunchAtLogon = true", "", "ShowLaunchAtLogon", "false", defaultValue,
         "\"true\" is not an integer; a text file writes booleans as 1 or 0", ""},
        {"ShowLaunchAtLogon = 1", "", "ShowLaunchAtLogon", "true", file, "", ""},
        {"ShowExitMenu=", "", "ShowExitMenu", "true", defaultValue, "empty; a text file", ""},
        {"ShowExitMenu=0\r\n", "", "ShowExitMenu", "false", file, "", ""},
        {"\xEF\xBB\xBFShowExitMenu=0\n", "", "ShowExitMenu", "false", file, "", ""},
        {"UpdateFrequency=1", "", "UpdateFrequency", "60.0", file, "",
         "a number without \"m\" counts hours: 60.0 minutes"},
        {"UpdateFrequency=30m", "", "UpdateFrequency", "30.0", file, "", ""},
        {"UpdateFrequency=0.5m", "", "UpdateFrequency", "0.5", file, "",
         "outside the update timer's bounds (1 minute to 1 year): the timer runs every 1.0"},
        {"UpdateFrequency=99999", "", "UpdateFrequency", "5999940.0", file, "",
         "the timer runs every 525600.0 minutes"},
        {"UpdateFrequency=abc", "", "UpdateFrequency", "60.0", defaultValue,
         "\"abc\" is not a number", ""},
        {"UpdateFrequency=", "", "UpdateFrequency", "60.0", defaultValue, "\"\" is not a number",
         ""},
        {"SignatureServerPort=70000", "", "SignatureServerPort", "70000", file, "",
         "outside 1 to 65535"},
        {"SignatureServerPort=0x16", "", "SignatureServerPort", "5757", defaultValue,
         "\"0x16\" is not an integer", ""},
        {"SignatureServerPort=2147483648", "", "SignatureServerPort", "5757", defaultValue,
         "2147483648 is outside the 32-bit range", ""},
        {"LDAPPassword=se=cret", "", "LDAPPassword", "", defaultValue, "", ""},
        {"SignatureServerAddress=one\nSignatureServerAddress=two", "", "SignatureServerAddress",
         "two", file, "", ""},
        {"SignatureServerAddress=s.example\nSignatureServerAutodetect=1", "",
         "SignatureServerAddress", "s.example", file, "",
         "not used: SignatureServerAutodetect finds the server"},
        {"LDAPUser=agent\nSignatureServerAutodetect=1", "", "LDAPUser", "agent", file, "",
         "without LDAPServer the directory lookup does not bind"},
        {"LDAPServer=ldap://127.0.0.1", "", "LDAPServer", "ldap://127.0.0.1", file, "",
         "not used: SignatureServerAutodetect is off"},
        {"UserEmailAddress=", "me@example.com", "UserEmailAddress", "me@example.com", userDefaults,
         "empty; the user's stored address applies", ""},
        {"UserEmailAddress=fixed@example.com", "me@example.com", "UserEmailAddress",
         "fixed@example.com", file, "", "the user cannot change it"},
        {"", "", "UserEmailAddress", "", defaultValue, "", "the mail client's default account"},
        {"", "", "MailClient", "auto", defaultValue, "", ""},
        {"MailClient=Thunderbird", "", "MailClient", "Thunderbird", file, "", ""},
        {"MailClient=outlook", "", "MailClient", "outlook", file, "",
         "not auto, thunderbird, evolution, kmail or sandbox: counts as auto"},
        {"MailClient=sandbox\nThunderbirdProfile=work", "", "ThunderbirdProfile", "work", file, "",
         "not used: MailClient is sandbox"},
    };
    for (const auto& c : cases) {
        clearFiles();
        // Rows with an empty text still create the file. An empty file counts as the one used,
        // which is why used() is 2 for those rows as well.
        writeFile(userText(), c.file);
        // Has to come after clearFiles, which deletes the defaults file.
        if (!c.stored.empty()) storeAddress(c.stored);
        const ConfigReport report = checkAgreeingWithConfig(c.file);
        EXPECT_EQ(report.evaluation.used(), 2u);
        // A value that cannot be parsed is a matter for that setting alone and does not make the
        // file unreadable.
        EXPECT_EQ(report.readError(), "");
        expectSetting(report, c);
    }
}

// Values in the machine's property list, where the element's type has to fit the key and nothing
// is converted: an <integer> of 0 is not false, and a <real> of 6000.0 is not a port.
TEST_F(ConfigCheckTest, PropertyListValuesTheirSourcesAndWhyTheyFallBack) {
    // 4294967296 is 2 to the power 32, so cutting it to 32 bits would give port 0; the row expects
    // the default 5757 instead. The interval has to be a <string>, read as in a text file: "2" is
    // 2 hours, or 120.0 minutes. An empty address string counts as set here and hides the stored
    // address, unlike the empty value in a text file.
    const ValueCase cases[] = {
        {"<key>ShowExitMenu</key><false/>", "", "ShowExitMenu", "false", file, "", ""},
        {"<key>ShowExitMenu</key><integer>0</integer>", "", "ShowExitMenu", "true", defaultValue,
         "an <integer>, not a boolean; a property list writes <true/> or <false/>", ""},
        {"<key>ShowExitMenu</key><string>0</string>", "", "ShowExitMenu", "true", defaultValue,
         "a <string>, not a boolean", ""},
        {"<key>SignatureServerPort</key><string>6000</string>", "", "SignatureServerPort", "5757",
         defaultValue, "a <string>, not an <integer>", ""},
        {"<key>SignatureServerPort</key><real>6000.0</real>", "", "SignatureServerPort", "5757",
         defaultValue, "a <real>, not an <integer>", ""},
        {"<key>SignatureServerPort</key><integer>4294967296</integer>", "", "SignatureServerPort",
         "5757", defaultValue, "outside the 32-bit range", ""},
        {"<key>SignatureServerPort</key><integer>6000</integer>", "", "SignatureServerPort", "6000",
         file, "", ""},
        {"<key>UpdateFrequency</key><integer>30</integer>", "", "UpdateFrequency", "60.0",
         defaultValue, "an <integer>, not a <string>; write the interval as text", ""},
        {"<key>UpdateFrequency</key><string>2</string>", "", "UpdateFrequency", "120.0", file, "",
         "counts hours"},
        {"<key>SignatureServerAddress</key><array/>", "", "SignatureServerAddress", "",
         defaultValue, "an <array>, not a <string>", ""},
        {"<key>UserEmailAddress</key><string></string>", "me@example.com", "UserEmailAddress", "",
         file, "", "an empty string in the property list overrides the user's stored"},
        {"<key>UserEmailAddress</key><true/>", "me@example.com", "UserEmailAddress",
         "me@example.com", userDefaults, "a <boolean>, not a <string>", ""},
        {"<key>UserEmailAddress</key><string>p@example.com</string>", "me@example.com",
         "UserEmailAddress", "p@example.com", file, "", ""},
    };
    for (const auto& c : cases) {
        clearFiles();
        writeFile(machinePlist(), plist(c.file));
        // A decoy that must have no effect, since files are not merged. If a rejected property
        // list value fell through to this file, ShowExitMenu would come out as false and the port
        // as 1, where the rows expect true and 5757.
        writeFile(machineText(), "ShowExitMenu=0\nSignatureServerPort=1\n");
        if (!c.stored.empty()) storeAddress(c.stored);
        const ConfigReport report = checkAgreeingWithConfig(c.file);
        EXPECT_EQ(report.evaluation.used(), 0u);
        expectSetting(report, c);
    }
}

// Follows the search through the three places, from the file it stops at to the exit status. The
// search stops at the first file that exists, even when that file cannot be read.
TEST_F(ConfigCheckTest, NamesTheFilesLookedForAndWhetherAnUpdateCouldRun) {
    struct Case {
        std::string name;
        // Runs after clearFiles, so a case lists just the files it needs.
        std::function<void()> setUp;
        // An index into the three candidates, in the order asserted in the loop; nullopt when no
        // file was found.
        std::optional<std::size_t> used;
        // One entry for each candidate. Those after the file in use are false, because the search
        // ended before them.
        std::vector<bool> looked;
        bool readError;
        // 0 when an update could run, 3 when it could not. In this table a 3 comes from having
        // neither a server address nor autodetection in what was read.
        int exitStatus;
    };
    // The malformed property list still counts as the file in use: the search does not move on to
    // a text file, and an update has no address to work with. The same holds for a property list
    // whose top element is an array, and for a text file with a byte that is not UTF-8.
    const Case cases[] = {
        {"no file", [] {}, std::nullopt, {true, true, true}, false, 3},
        {"only the user's file",
         [&] { writeFile(userText(), "SignatureServerAddress=s.example"); },
         2,
         {true, true, true},
         false,
         0},
        {"both machine files",
         [&] {
             writeFile(machinePlist(), plist("<key>SignatureServerAutodetect</key><true/>"));
             writeFile(machineText(), "SignatureServerAddress=s.example");
         },
         0,
         {true, false, false},
         false,
         0},
        {"the machine's text file, with no address",
         [&] { writeFile(machineText(), "SignatureServerPort=6000"); },
         1,
         {true, true, false},
         false,
         3},
        {"a malformed property list",
         [&] { writeFile(machinePlist(), "<plist><dict><key>x</key>"); },
         0,
         {true, false, false},
         true,
         3},
        {"a property list that is not a dictionary",
         [&] { writeFile(machinePlist(), "<plist version=\"1.0\"><array/></plist>"); },
         0,
         {true, false, false},
         true,
         3},
        {"a text file that is not UTF-8",
         [&] { writeFile(userText(), "SignatureServerAddress=s\xff.example"); },
         2,
         {true, true, true},
         true,
         3},
    };
    for (const auto& c : cases) {
        clearFiles();
        c.setUp();
        const ConfigReport report = checkAgreeingWithConfig(c.name);
        // Has to be an ASSERT because the files are indexed below.
        ASSERT_EQ(report.evaluation.files().size(), 3u);
        // The order is part of the contract: the machine's property list, the machine's text file,
        // then the user's text file. The indexes in used() and looked refer to it.
        EXPECT_EQ(report.evaluation.files()[0].candidate.path, machinePlist());
        EXPECT_EQ(report.evaluation.files()[1].candidate.path, machineText());
        EXPECT_EQ(report.evaluation.files()[2].candidate.path, userText());
        EXPECT_TRUE(report.evaluation.files()[0].candidate.propertyList);
        EXPECT_EQ(report.evaluation.used(), c.used) << c.name;
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(report.evaluation.files()[i].looked, c.looked[i]) << c.name << " file " << i;
            // exists reports what the search saw, not what is on disk. With both machine files
            // present, the text file was not looked for, so its flag stays false. When used() is
            // nullopt it equals no index, and all three flags are expected to be false.
            EXPECT_EQ(report.evaluation.files()[i].exists, report.evaluation.used() == i)
                << c.name << " file " << i;
        }
        EXPECT_EQ(!report.readError().empty(), c.readError) << c.name << ": " << report.readError();
        if (c.name == "a text file that is not UTF-8") {
            // Offsets count from 0: "SignatureServerAddress" takes bytes 0 to 21, "=" is byte 22,
            // "s" is byte 23, and the 0xff after it is byte 24.
            EXPECT_NE(report.readError().find("first invalid byte at offset 24"), std::string::npos)
                << report.readError();
        }
        EXPECT_EQ(report.exitStatus(), c.exitStatus) << c.name;
        EXPECT_EQ(report.problem.empty(), c.exitStatus == 0) << c.name;
        // A file that fails to read contributes nothing, not even the settings before the fault.
        // These cases store no address, so UserEmailAddress is at its default too.
        if (c.readError) {
            for (const auto& setting : report.settings)
                EXPECT_EQ(setting.source, defaultValue) << c.name << " " << setting.key->name;
        }
    }
}

TEST_F(ConfigCheckTest, UnknownKeysAndLinesThatAreNotSettings) {
    writeFile(userText(),
              "SignatureServerAdress = s.example\n"
              "\n"
              "# SignatureServerPort=6000\n"
              "LDAPPassword=pa=ss\n"
              "just words\n"
              "=value\n"
              "ShowExitMenu=1\n"
              "ShowExitMenu=0\n"
              "Colour=blue\n");
    const ConfigReport report = checkAgreeingWithConfig("text");
    ASSERT_EQ(report.evaluation.unknownKeys().size(), 3u);
    EXPECT_EQ(report.evaluation.unknownKeys()[0].name, "SignatureServerAdress");
    EXPECT_EQ(report.evaluation.unknownKeys()[0].line, 1);
    EXPECT_EQ(report.evaluation.unknownKeys()[0].suggestion, "SignatureServerAddress");
    EXPECT_EQ(report.evaluation.unknownKeys()[1].name, "# SignatureServerPort");
    EXPECT_EQ(report.evaluation.unknownKeys()[1].line, 3);
    EXPECT_EQ(report.evaluation.unknownKeys()[1].suggestion, "SignatureServerPort");
    EXPECT_EQ(report.evaluation.unknownKeys()[2].name, "Colour");
    EXPECT_EQ(report.evaluation.unknownKeys()[2].line, 9);
    EXPECT_EQ(report.evaluation.unknownKeys()[2].suggestion, std::nullopt);

    // Gathered into pairs so that one comparison checks the number, order, line and wording of the
    // ignored lines.
    std::vector<std::pair<int, std::string>> ignored;
    for (const auto& line : report.evaluation.ignoredLines())
        ignored.emplace_back(line.line, line.reason);
    const std::vector<std::pair<int, std::string>> expected = {
        {4, "LDAPPassword: more than one \"=\"; a value cannot hold \"=\""},
        {5, "no \"=\": not a setting"},
        {6, "no key before \"=\""},
        {7, "ShowExitMenu is set again on line 8; the later line wins"},
    };
    EXPECT_EQ(ignored, expected);
    EXPECT_EQ(report.exitStatus(), 3) << "the misspelt address counts as no address";

    // Removes the text file, so that the second half reports on the property list alone.
    clearFiles();
    // Key names are case-sensitive: the lower-case name is unknown and sets nothing, yet it still
    // leads to a suggestion.
    writeFile(machinePlist(), plist("<key>signatureserveraddress</key><string>s</string>"));
    const ConfigReport plistReport = checkAgreeingWithConfig("plist");
    ASSERT_EQ(plistReport.evaluation.unknownKeys().size(), 1u);
    // An entry in a property list has no line number to report, so the field is nullopt, not 0.
    EXPECT_EQ(plistReport.evaluation.unknownKeys()[0].line, std::nullopt);
    EXPECT_EQ(plistReport.evaluation.unknownKeys()[0].suggestion, "SignatureServerAddress");
}

// Calls the search directly and needs no files, so it does not use the fixture.
TEST(NearestSettingsKey, SuggestsTheKeyAnUnknownOneWasMeantToBe) {
    // The matches cover a dropped letter, wrong case, a wrong letter, two letters swapped, a key
    // cut short at the front (ServerPort) and a key with a word added (SignatureServerPortNumber).
    // Short names need care: "Pot" is close to a part of SignatureServerPort, and the empty name
    // is contained in every key, yet neither may give a suggestion.
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"SignatureServerAdress", "SignatureServerAddress"},
        {"signatureserveraddress", "SignatureServerAddress"},
        {"ShowLaunchAtLogin", "ShowLaunchAtLogon"},
        {"UpdateFreqeuncy", "UpdateFrequency"},
        {"LDAPPasswort", "LDAPPassword"},
        {"ServerPort", "SignatureServerPort"},
        {"SignatureServerPortNumber", "SignatureServerPort"},
        {"LDAPUsr", "LDAPUser"},
        {"Colour", std::nullopt},
        {"Pot", std::nullopt},
        {"", std::nullopt},
        {"UpdateFrequency" + std::string(200, 'x'), std::nullopt},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(nearestSettingsKey(name), expected) << name;
}

// A settings file is outside input: its size, not the suggestion's search, sets the cost.
TEST_F(ConfigCheckTest, HugeAndManyUnknownKeysAreCheckedAtTheCostOfReadingThem) {
    // 4 << 20 is 4194304, so the first key is over four million characters long. A search that
    // compared it letter by letter with the known keys would dominate the running time.
    std::string text = "UpdateFreqeuncy" + std::string(4 << 20, 'y') + "=1\n";
    // Adds 150 short keys, numbered 0 to 149, which makes 151 unknown keys with the long one.
    for (int i = 0; i < 150; ++i) text += "UpdateFreqeuncy" + std::to_string(i) + "=1\n";
    writeFile(userText(), text);
    // Started after the file is written, so the limit covers only the check and Config's own
    // reading of the same file. The steady clock is not moved by changes to the system time.
    const auto started = std::chrono::steady_clock::now();
    const ConfigReport report = checkAgreeingWithConfig("text");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    const auto& unknown = report.evaluation.unknownKeys();
    // Guards the indexes up to 100 used below.
    ASSERT_EQ(unknown.size(), 151u);
    EXPECT_EQ(unknown[0].suggestion, std::nullopt) << "far longer than any key";
    EXPECT_EQ(unknown[1].suggestion, "UpdateFrequency");
    // The long key at index 0 takes one of the hundred places, so index 99, which is
    // UpdateFreqeuncy98, is the last to get a suggestion. Index 100 holds UpdateFreqeuncy99, an
    // equally close name, and gets none only because of the limit.
    EXPECT_EQ(unknown[99].suggestion, "UpdateFrequency");
    EXPECT_EQ(unknown[100].suggestion, std::nullopt) << "no search past the first hundred";
}

TEST_F(ConfigCheckTest, TheSecretNeverReachesEitherOutput) {
    // The three ways a password can stand in the file: as a valid setting, on a line ignored for
    // its second "=", and under a misspelt key. In the last two the program does not know it as
    // the password, so the outputs must not show values of ignored lines or unknown keys either.
    const std::string cases[] = {
        "LDAPPassword=hunter2\nSignatureServerAutodetect=1\nLDAPServer=ldap://127.0.0.1\n",
        "LDAPPassword=hun=ter2\n",
        "LDAPPasswort=hunter2\n",
    };
    for (const auto& content : cases) {
        clearFiles();
        writeFile(userText(), content);
        // The report itself holds the password, since its value is compared with Config's here.
        // Hiding it is the work of the two output functions, and a new output has to do the same.
        const ConfigReport report = checkAgreeingWithConfig(content);
        for (const auto& output : {configReportText(report), configReportJson(report)})
            EXPECT_EQ(output.find("ter2"), std::string::npos) << output;
    }
}

TEST_F(ConfigCheckTest, JsonFormCarriesEveryKeyWithItsTypedValue) {
    // The six lines mix a plain value, one below the timer's floor, one that is rejected, a secret
    // and an unknown key, so that one report fills most fields of the JSON form.
    writeFile(userText(),
              "SignatureServerAddress=s.example\nSignatureServerPort=6000\nUpdateFrequency=0.1m\n"
              "ShowExitMenu=no\nLDAPPassword=x\nTypo=1\n");
    // The file does not set UserEmailAddress, so the stored address applies and the source is
    // userDefaults.
    storeAddress("me@example.com");
    const ConfigReport report = checkAgreeingWithConfig("json");
    const auto json = nlohmann::json::parse(configReportJson(report));
    EXPECT_EQ(json["used"], userText().string());
    EXPECT_EQ(json["files"][0]["state"], "notFound");
    EXPECT_EQ(json["files"][2]["state"], "used");
    EXPECT_EQ(json["files"][2]["format"], "text");
    // What is absent is written as null, not as an empty string. The same goes for problem, for a
    // missing suggestion, and for the raw text of a key that is not in the file.
    EXPECT_TRUE(json["readError"].is_null());
    ASSERT_EQ(json["settings"].size(), settingsKeys().size());
    const auto& settings = json["settings"];
    // value has the setting's own type, here a number, while raw is the text as it stood in the
    // file.
    EXPECT_EQ(settings["SignatureServerPort"]["value"], 6000);
    EXPECT_EQ(settings["SignatureServerPort"]["raw"], "6000");
    // The setting is a float, and 0.1f widened to double is about 0.1000000015, which does not
    // equal 0.1. The writer therefore has to give the short decimal form for this to hold.
    EXPECT_EQ(settings["UpdateFrequency"]["value"], 0.1);
    EXPECT_EQ(settings["UpdateFrequency"]["notes"].size(), 1u);
    // Warnings are repeated among the notes, so a reader that looks only at notes misses nothing.
    // Here the one note is a warning, because 0.1 minutes is below the floor of 1.
    EXPECT_EQ(settings["UpdateFrequency"]["warnings"], settings["UpdateFrequency"]["notes"])
        << "below the timer's floor";
    EXPECT_EQ(settings["SignatureServerPort"]["warnings"], nlohmann::json::array());
    EXPECT_EQ(settings["ShowExitMenu"]["value"], true);
    EXPECT_EQ(settings["ShowExitMenu"]["source"], "default");
    EXPECT_EQ(settings["ShowExitMenu"]["fallback"],
              "\"no\" is not an integer; a text file writes booleans as 1 or 0");
    EXPECT_EQ(settings["UserEmailAddress"]["value"], "me@example.com");
    EXPECT_EQ(settings["UserEmailAddress"]["source"], "userDefaults");
    EXPECT_EQ(settings["LDAPPassword"]["value"], "(hidden)");
    // raw has to be null as well as value hidden, or the password would show there.
    EXPECT_TRUE(settings["LDAPPassword"]["raw"].is_null());
    EXPECT_TRUE(settings["LDAPServer"]["raw"].is_null());
    ASSERT_EQ(json["unknownKeys"].size(), 1u);
    EXPECT_EQ(json["unknownKeys"][0]["key"], "Typo");
    EXPECT_EQ(json["unknownKeys"][0]["line"], 6);
    EXPECT_TRUE(json["unknownKeys"][0]["suggestion"].is_null());
    EXPECT_EQ(json["updateCanRun"], true);
    EXPECT_TRUE(json["problem"].is_null());
    // The report is not clean, because of the unknown key, the rejected ShowExitMenu and the
    // interval warning. With strict off that does not change the exit status, which stays 0.
    EXPECT_EQ(json["clean"], false);
    EXPECT_EQ(json["strict"], false);
    EXPECT_EQ(json["exitStatus"], 0);
}

TEST_F(ConfigCheckTest, TextFormShowsEachSettingWithItsSourceAndTheVerdict) {
    // Writes only the machine's text file, the second place looked in. The three states then
    // appear together: the property list not found, this file used, the user's file not looked
    // for.
    writeFile(machineText(), "SignatureServerAdress=s.example\nShowLaunchAtLogon=true\n");
    const std::string text = configReportText(checkAgreeingWithConfig("text"));
    // The elements are all std::string because a braced list in a range-based for needs a single
    // type. The fragments include the column spacing, so a change to the layout shows up here. The
    // last one stops in the middle of the verdict, which continues after "is off".
    for (const std::string& expected : {
             "  not found       " + machinePlist().string() + "\n",
             "  used            " + machineText().string() + "\n",
             "  not looked for  " + userText().string() + "\n",
             std::string("  ShowLaunchAtLogon                        false         default\n"
                         "      ignored: \"true\" is not an integer; a text file writes booleans "
                         "as 1 or 0\n"),
             std::string(
                 "  line 1: SignatureServerAdress (did you mean SignatureServerAddress?)\n"),
             std::string("\nAn update cannot run: SignatureServerAddress is empty and "
                         "SignatureServerAutodetect is off"),
         })
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\nin\n" << text;
}

TEST_F(ConfigCheckTest, NamesTheProfileAnUpdateWouldUseOrWhyThereIsNone) {
    const auto tb = sandbox.home() / ".thunderbird";
    // Creates the folder abc.default as a profile with a prefs.js. The second profile, gone.work,
    // is named in profiles.ini below but gets no folder, which gives the "does not exist" problem.
    writeFile(tb / "abc.default" / "prefs.js", "");
    writeFile(tb / "profiles.ini",
              "[Profile0]\nName=default\nPath=abc.default\nDefault=1\n"
              "[Profile1]\nName=work\nPath=gone.work\n");
    // With an address in place, the status depends on the mail client alone. The last case leaves
    // it out on purpose.
    const std::string server = "SignatureServerAddress=s.example\n";
    const std::string gone =
        (tb / "gone.work").string() + ": the Thunderbird profile does not exist";
    const auto home = sandbox.home().string();
    struct Case {
        std::string file;
        std::string line;     // the text form's mail client line
        std::string verdict;  // its last line
        // 0 when an update can run, 1 when the mail client cannot be reached, 3 when there is no
        // server to ask. The last case has both faults and expects 3, so the missing address takes
        // precedence, although the JSON form still names the profile problem.
        int status;
        // A null JSON value, written as nullptr in the table, stands for no profile; the sandbox
        // store has none either.
        nlohmann::json profile;
        nlohmann::json problem;
    };
    // ThunderbirdProfile=.. resolves from .thunderbird to the home folder, which exists but is not
    // a profile, so its problem differs from that of the missing folder. The expected line for the
    // working profile ends in " (" because what follows depends on the machine.
    const Case cases[] = {
        {server + "ThunderbirdProfile=work\n", "Mail client: Thunderbird, no profile: " + gone,
         "An update would fail: it cannot reach the mail client:\n  " + gone, 1, nullptr, gone},
        {server + "MailClient=thunderbird\nThunderbirdProfile=..\n",
         "Mail client: Thunderbird, no profile: not a Thunderbird profile: " + home,
         "An update would fail: it cannot reach the mail client:\n  not a Thunderbird profile: " +
             home,
         1, nullptr, "not a Thunderbird profile: " + home},
        {server, "Mail client: Thunderbird, profile " + (tb / "abc.default").string() + " (",
         "An update can run.", 0, (tb / "abc.default").string(), nullptr},
        {server + "MailClient=sandbox\n", "Mail client: the sandbox store (MailClient is sandbox)",
         "An update can run.", 0, nullptr, nullptr},
        {"ThunderbirdProfile=work\n", "Mail client: Thunderbird, no profile: " + gone,
         "An update cannot run: SignatureServerAddress is empty and SignatureServerAutodetect is "
         "off: an update stops with \"Missing SignatureServerAddress configuration. Unable to "
         "update signatures.\"",
         3, nullptr, gone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        clearFiles();
        writeFile(userText(), c.file);
        const ConfigReport report = checkAgreeingWithConfig(c.file);
        EXPECT_EQ(report.exitStatus(), c.status);
        const std::string text = configReportText(report);
        // The leading newline ties the match to the start of a line. Only the beginning of the
        // line is compared.
        EXPECT_NE(text.find("\n" + c.line), std::string::npos) << text;
        // The verdict has to be the very end of the text, so nothing may be printed after it.
        EXPECT_TRUE(text.ends_with("\n" + c.verdict + "\n")) << text;
        const auto json = nlohmann::json::parse(configReportJson(report));
        EXPECT_EQ(json["mailClient"]["profile"], c.profile);
        EXPECT_EQ(json["mailClient"]["problem"], c.problem);
        EXPECT_EQ(json["exitStatus"], c.status);
    }

    // Evolution and KMail: the client, where it keeps its identities, and the installed
    // program's version as the program itself says it.
    testing::ScopedEnv noXdg("XDG_CONFIG_HOME", std::nullopt);
    const struct {
        std::string word;
        std::string line;
        // Runs through the shell, so a variable can be set in front of the command and its
        // standard error discarded. Qt's offscreen platform lets kmail start without a display.
        std::string versionCommand;
    } clients[] = {
        {"evolution",
         "Mail client: Evolution, mail identities in " + home + "/.config/evolution/sources",
         "evolution --version"},
        {"kmail", "Mail client: KMail, identities in " + home + "/.config/emailidentities",
         "QT_QPA_PLATFORM=offscreen kmail --version 2>/dev/null"},
    };
    for (const auto& client : clients) {
        SCOPED_TRACE(client.word);
        // "evolution 3.46.4-2+deb12u1", "kmail2 5.22.3 (22.12.3)": the version after the name.
        std::string said = outputOf(client.versionCommand);
        // Keeps the first line only. Without a newline, find returns npos and substr keeps the
        // whole text.
        said = said.substr(0, said.find('\n'));
        while (said.ends_with(' ')) said.pop_back();
        // Cuts after the first space, so "kmail2 5.22.3 (22.12.3)" gives "5.22.3 (22.12.3)", with
        // the part in parentheses kept. Without a space, npos + 1 wraps to 0 and the text stays
        // whole.
        const std::string version = said.substr(said.find(' ') + 1);
        // The test needs both programs installed: a missing one prints nothing on standard output,
        // and the test stops here.
        ASSERT_FALSE(version.empty()) << client.versionCommand;
        writeFile(userText(), server + "MailClient=" + client.word + "\n");
        const ConfigReport report = checkAgreeingWithConfig(client.word);
        const std::string text = configReportText(report);
        EXPECT_NE(text.find("\n" + client.line + " (version " + version + ")\n"), std::string::npos)
            << text;
        // This test writes no identities for Evolution or KMail, and the verdict is still that an
        // update can run.
        EXPECT_TRUE(text.ends_with("\nAn update can run.\n")) << text;
        const auto json = nlohmann::json::parse(configReportJson(report));
        EXPECT_EQ(json["mailClient"]["client"], client.word);
        EXPECT_EQ(json["mailClient"]["version"], version);
    }

    // Takes away the last mail client. With MailClient not set in the file written next, the
    // search is automatic, finds none and settles on the sandbox store. noneFound tells this apart
    // from a user who chose the sandbox.
    std::filesystem::remove_all(tb);
    writeFile(userText(), server);
    const auto json = nlohmann::json::parse(configReportJson(checkAgreeingWithConfig("none")));
    EXPECT_EQ(json["mailClient"]["client"], "sandbox");
    EXPECT_EQ(json["mailClient"]["noneFound"], true);
    // lookedIn lists the places searched, so a user can see where a profile was expected. The
    // second is the home folder of the Thunderbird snap.
    EXPECT_EQ(json["mailClient"]["lookedIn"][1],
              home + "/snap/thunderbird/common/.thunderbird/profiles.ini");
}

TEST_F(ConfigCheckTest, AnUnreadableUserDefaultsFileIsNamed) {
    writeFile(userText(), "SignatureServerAddress=s.example\n");
    // The file exists but cannot be parsed, which has to be told apart from a user who has stored
    // no address.
    writeFile(defaultsFile(), "not a property list");
    // Config is opened on the same broken file, and its values still have to agree with the
    // report's.
    const ConfigReport report = checkAgreeingWithConfig("unreadable defaults");
    const auto& notes = report.setting("UserEmailAddress")->notes;
    // Guards the calls to front(). The message has to be in the first note and to name the file.
    ASSERT_FALSE(notes.empty());
    EXPECT_NE(notes.front().text.find("the user defaults cannot be read"), std::string::npos);
    EXPECT_NE(notes.front().text.find(defaultsFile().string()), std::string::npos);
}

// What --strict counts: unknown keys, values not used and warnings, not notes; an update that
// cannot run ends with 3 either way.
TEST_F(ConfigCheckTest, WarningsAndWhatTheStrictCheckCounts) {
    // Each case is checked twice on the same report, first without strict and then with it.
    struct Case {
        std::string file;
        std::string_view key;  // the key whose warnings are checked; empty for none
        std::string warning;   // a part of its one warning; empty for none
        // The status with strict on. The status without it follows from this one: 3 stays 3, and
        // anything else becomes 0.
        int strictStatus;
    };
    const std::string server = "SignatureServerAddress=s.example\n";
    // Ends in "LDAPServer=", so a case appends only the server and a newline. Autodetection is on,
    // which puts the password to use and makes a server address unnecessary.
    const std::string directory = "SignatureServerAutodetect=1\nLDAPPassword=pw\nLDAPServer=";
    const Case cases[] = {
        {server, "", "", 0},
        {server + "UpdateFrequency=2\nUserEmailAddress=a@example.com\n", "UpdateFrequency", "", 0},
        {server + "ConfigureDefaultSignaturesAutomatically=1\n",
         "ConfigureDefaultSignaturesAutomatically", "", 0},
        {server + "ConfigureDefaultSignaturesAutomatically=1\nAllowConfigureDefaultSignatures=0\n",
         "ConfigureDefaultSignaturesAutomatically",
         "no effect: AllowConfigureDefaultSignatures is off", kExitNotClean},
        {server + "ConfigureDefaultSignaturesAutomatically=0\nAllowConfigureDefaultSignatures=0\n",
         "ConfigureDefaultSignaturesAutomatically", "", 0},
        {directory + "ldap://dc.example\n", "LDAPPassword",
         "sent without TLS to ldap://dc.example: anyone on the network path can read it",
         kExitNotClean},
        {directory + "LDAP://DC.example:389\n", "LDAPPassword",
         "sent without TLS to LDAP://DC.example:389", kExitNotClean},
        {directory + "ldaps://dc1.example, ldap://dc2.example\n", "LDAPPassword",
         "sent without TLS to ldap://dc2.example", kExitNotClean},
        {directory + "ldaps://dc.example\n", "LDAPPassword", "", 0},
        {directory + "ldapi:///run/slapd.sock\n", "LDAPPassword", "", 0},
        {"SignatureServerAutodetect=1\nLDAPServer=ldap://dc.example\n", "LDAPServer", "", 0},
        {server + "LDAPPassword=pw\nLDAPServer=ldap://dc.example\n", "LDAPPassword",
         "not used: SignatureServerAutodetect is off", kExitNotClean},
        {server + "UpdateFrequency=1m\n", "UpdateFrequency", "", 0},
        {server + "UpdateFrequency=525600m\n", "UpdateFrequency", "", 0},
        {server + "UpdateFrequency=525601m\n", "UpdateFrequency",
         "the timer runs every 525600.0 minutes", kExitNotClean},
        {server + "UpdateFrequency=0.5m\n", "UpdateFrequency", "the timer runs every 1.0 minutes",
         kExitNotClean},
        {server + "UpdateFrequency=0m\n", "UpdateFrequency", "outside the update timer's bounds",
         kExitNotClean},
        {server + "UpdateFrequency=-5m\n", "UpdateFrequency", "the timer runs every 1.0 minutes",
         kExitNotClean},
        {server + "UpdateFrequency=nan\n", "UpdateFrequency", "the timer runs every 1.0 minutes",
         kExitNotClean},
        {server + "UpdateFrequency=inf\n", "UpdateFrequency",
         "the timer runs every 525600.0 minutes", kExitNotClean},
        {server + "SignatureServerPort=0\n", "SignatureServerPort", "outside 1 to 65535",
         kExitNotClean},
        {server + "MailClient=THUNDERBIRD\n", "MailClient", "", 0},  // the profile below
        {server + "MailClient=SandBox\nThunderbirdProfile=work\n", "ThunderbirdProfile",
         "not used: MailClient is sandbox", kExitNotClean},
        {server + "MailClient=outlook\n", "MailClient", "counts as auto", kExitNotClean},
        {server + "ShowExitMenu=yes\n", "ShowExitMenu", "", kExitNotClean},
        {server + "Typo=1\n", "", "", kExitNotClean},
        {server + "just words\n", "", "", kExitNotClean},
        {server + server, "", "", kExitNotClean},
        {"SignatureServerAdress=s.example\n", "", "", 3},
    };
    // Written once and untouched by clearFiles. The case MailClient=THUNDERBIRD needs a profile
    // that can be reached, or its status would not be 0.
    writeFile(sandbox.home() / ".thunderbird" / "a.default" / "prefs.js", "");
    writeFile(sandbox.home() / ".thunderbird" / "profiles.ini", "[Profile0]\nPath=a.default\n");
    for (const auto& c : cases) {
        clearFiles();
        writeFile(userText(), c.file);
        ConfigReport report = checkAgreeingWithConfig(c.file);
        EXPECT_EQ(report.exitStatus(), c.strictStatus == 3 ? 3 : 0) << c.file;
        // exitStatus reads strict when it is called, so the same report can answer for both modes
        // without a second check.
        report.strict = true;
        EXPECT_EQ(report.exitStatus(), c.strictStatus) << c.file;
        // The case with status 3 is not clean either, since its misspelt key is unknown.
        EXPECT_EQ(report.clean(), c.strictStatus == 0) << c.file;
        if (c.key.empty()) continue;
        std::vector<std::string> warnings;
        // Warnings are notes with a flag set. Notes without the flag are allowed here and do not
        // affect strict.
        for (const auto& note : report.setting(c.key)->notes)
            if (note.warning) warnings.push_back(note.text);
        if (c.warning.empty()) {
            EXPECT_EQ(warnings, std::vector<std::string>{}) << c.file;
        } else {
            // Exactly one, so a second warning for the same cause would fail the case.
            ASSERT_EQ(warnings.size(), 1u) << c.file;
            EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << c.file << warnings[0];
        }
    }
}

TEST_F(ConfigCheckTest, PropertyListWarningsAreTheTextFilesToo) {
    writeFile(machinePlist(), plist("<key>SignatureServerAutodetect</key><true/>"
                                    "<key>LDAPServer</key><string>ldap://dc.example</string>"
                                    "<key>LDAPPassword</key><string>pw</string>"
                                    "<key>AllowConfigureDefaultSignatures</key><false/>"
                                    "<key>ConfigureDefaultSignaturesAutomatically</key><true/>"));
    ConfigReport report = checkAgreeingWithConfig("plist");
    EXPECT_EQ(report.warnings(), 2u);
    report.strict = true;
    EXPECT_EQ(report.exitStatus(), kExitNotClean);
    const auto json = nlohmann::json::parse(configReportJson(report));
    EXPECT_EQ(json["clean"], false);
    EXPECT_EQ(json["strict"], true);
    EXPECT_EQ(json["exitStatus"], kExitNotClean);
    const auto& automatic = json["settings"]["ConfigureDefaultSignaturesAutomatically"];
    EXPECT_EQ(automatic["value"], true);
    EXPECT_EQ(automatic["warnings"],
              nlohmann::json::array({"no effect: AllowConfigureDefaultSignatures is off"}));
    // The setting has no notes besides its warning, so the two lists are the same.
    EXPECT_EQ(automatic["notes"], automatic["warnings"]);
    EXPECT_EQ(json["settings"]["LDAPPassword"]["warnings"].size(), 1u);
    const std::string text = configReportText(report);
    EXPECT_NE(text.find("      warning: no effect: AllowConfigureDefaultSignatures is off\n"),
              std::string::npos)
        << text;
    // The summary counts the three kinds separately. Both warnings come from values that were
    // accepted, so unknown keys and ignored values stay at 0.
    EXPECT_NE(text.find("\nStrict check failed: 0 unknown keys, 0 ignored values, 2 warnings.\n"),
              std::string::npos)
        << text;
}

// Values, keys and reasons from the file reach the terminal escaped as the log escapes them;
// the JSON form keeps them as they are, in JSON's own escaping.
TEST_F(ConfigCheckTest, TheTextFormEscapesControlsFromTheFile) {
    // An escape sequence that sets a terminal's window title, ended by the BEL character. Printed
    // raw, it would act on the terminal of whoever runs the check.
    const std::string title = "\x1b]0;owned\x07";
    // U+009B, the one-character form of ESC [, in UTF-8, followed by "2J", which clears the
    // screen. The literal is split because a hex escape takes in all the hex digits that follow,
    // so "\x9B2J" would be read as \x9B2 and then J.
    const std::string csi =
        "\xC2\x9B"
        "2J";
    // U+2028, the line separator, in UTF-8. It is not a control character, but a viewer may break
    // the line at it.
    const std::string separator = "\xE2\x80\xA8";
    // Puts the sequences into an accepted value, an unknown key, a rejected value that is quoted
    // in its reason, a second accepted value and a line without "=", because these reach the text
    // form by different routes.
    writeFile(userText(), "SignatureServerAddress=s" + title + ".example\n" + "Col\x1b[31mour=1\n" +
                              "ShowExitMenu=" + csi + "\n" + "ThunderbirdProfile=a" + separator +
                              "b\n" + "no equals" + separator + "here\n");
    const ConfigReport report = checkAgreeingWithConfig("controls");
    const std::string text = configReportText(report);
    for (const std::string& expected :
         {std::string("s\\u001b]0;owned\\u0007.example"), std::string("Col\\u001b[31mour"),
          std::string("\"\\u009b2J\" is not an integer"), std::string("a\\u2028b")})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\nin\n" << text;
    // The bytes are read as unsigned char, since with a signed char the bytes of UTF-8 characters
    // would be negative and fail the comparison. The newline is the only control allowed, so a tab
    // would fail too.
    for (const unsigned char c : text)
        EXPECT_TRUE(c >= 0x20 || c == '\n') << "a raw control " << int(c) << " in\n" << text;
    // The loop above cannot catch these two, because their UTF-8 bytes are all 0x80 or higher.
    EXPECT_EQ(text.find("\xC2\x9B"), std::string::npos);
    EXPECT_EQ(text.find(separator), std::string::npos);

    // Parsing undoes JSON's escaping, so the comparisons below are with the original bytes. The
    // raw text of ShowExitMenu is kept even though the value was rejected.
    const auto json = nlohmann::json::parse(configReportJson(report));
    EXPECT_EQ(json["settings"]["SignatureServerAddress"]["value"], "s" + title + ".example");
    EXPECT_EQ(json["settings"]["ShowExitMenu"]["raw"], csi);
    EXPECT_EQ(json["unknownKeys"][0]["key"], "Col\x1b[31mour");
}

}  // namespace
}  // namespace quillary::admin
