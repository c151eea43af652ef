/*
 * Checks how Config chooses one settings file out of three candidates, turns its contents into
 * typed values and falls back to defaults when a value or the whole file is unusable. A test
 * writes files into the sandbox, builds a Config, then reads settings through get and compares the
 * log. The file is read when the Config is built, so files have to be in place before that, while
 * the stored email address is looked up in the user defaults on each call. The log keeps growing
 * within a test, so cases that compare its entries delete it first where earlier ones would
 * disturb them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "platform/UserDefaults.h"
#include "settings/Config.h"
#include "settings/Log.h"
#include "tests/support/BinaryPlist.h"
#include "tests/support/SettingsFilesTest.h"
#include "tests/support/TestSupport.h"

namespace quillary {
namespace {

using testing::writeFile;

// A settings sandbox: the three candidate files and the user defaults live in a temporary HOME.
class ConfigTest : public testing::SettingsFilesTest {
  protected:
    // The Config gets a pointer to the fixture's defaults, so a later change to them is visible
    // through a Config that already exists.
    Config make() { return Config(sources(&defaults)); }
    // Writes the last candidate of the search, so it takes effect only while neither machine-wide
    // file exists.
    Config withText(std::string_view content) {
        writeFile(userText(), content);
        return make();
    }
    // Writes the first candidate, which wins over a text file left behind by an earlier block.
    Config withPlist(std::string_view dictBody) {
        writeFile(machinePlist(), plist(dictBody));
        return make();
    }

    // Built after the base class, whose sandbox provides the path.
    platform::UserDefaults defaults{defaultsFile()};
};

using Read = std::function<std::string(const Config&)>;
// Readers turn each setting into text, so that rows about flags, numbers and strings fit one
// table.
const Read kShowExitMenu = [](const Config& c) {
    return std::string(c.get<ConfigKey::ShowExitMenu>() ? "true" : "false");
};
const Read kPort = [](const Config& c) {
    return std::to_string(c.get<ConfigKey::SignatureServerPort>());
};
// The stored value is in minutes and prints with at least one decimal, as in "30.0".
const Read kFrequency = [](const Config& c) {
    return config_text::formatFloat(c.get<ConfigKey::UpdateFrequency>());
};
const Read kAddress = [](const Config& c) { return c.get<ConfigKey::SignatureServerAddress>(); };
const Read kPassword = [](const Config& c) { return c.get<ConfigKey::LDAPPassword>(); };
const Read kAutomatically = [](const Config& c) {
    return std::string(c.get<ConfigKey::ConfigureDefaultSignaturesAutomatically>() ? "true"
                                                                                   : "false");
};

struct Case {
    std::string content;
    Read read;
    std::string expected;
};

TEST_F(ConfigTest, TextFileValues) {
    // A number must fill the whole value and fit its type: "12ab" and 2147483648, one past the
    // largest 32-bit int, both give the default port 5757, while 70000 passes because no port
    // range is enforced. A flag is numeric too, so "false" leaves ShowExitMenu at its default of
    // true. A frequency counts hours unless it ends in a lower-case "m": 1.5 gives 90 minutes,
    // "30m" gives 30, and "30M" falls back to 60. A line with a second "=" is dropped, and the
    // last of two equal keys wins.
    const Case cases[] = {
        {"ShowExitMenu=0", kShowExitMenu, "false"},
        {"ShowExitMenu = 0 ", kShowExitMenu, "false"},
        {"ShowExitMenu=false", kShowExitMenu, "true"},
        {"ShowExitMenu=2", kShowExitMenu, "true"},
        {"ShowExitMenu=+0", kShowExitMenu, "false"},
        {"ShowExitMenu=", kShowExitMenu, "true"},
        {"ShowExitMenu=0x0", kShowExitMenu, "true"},
        {"showexitmenu=0", kShowExitMenu, "true"},
        {"SignatureServerPort=70000", kPort, "70000"},
        {"SignatureServerPort=-5", kPort, "-5"},
        {"SignatureServerPort=2147483648", kPort, "5757"},
        {"SignatureServerPort=99999999999999999999", kPort, "5757"},
        {"SignatureServerPort=12ab", kPort, "5757"},
        {"UpdateFrequency=30m", kFrequency, "30.0"},
        {"UpdateFrequency=30M", kFrequency, "60.0"},
        {"UpdateFrequency=m", kFrequency, "60.0"},
        {"UpdateFrequency=0.5", kFrequency, "30.0"},
        {"UpdateFrequency=1.5", kFrequency, "90.0"},
        {"UpdateFrequency=2", kFrequency, "120.0"},
        {"UpdateFrequency=abc", kFrequency, "60.0"},
        {"UpdateFrequency=", kFrequency, "60.0"},
        {"UpdateFrequency=0.1m", kFrequency, "0.1"},
        {"UpdateFrequency=-5m", kFrequency, "-5.0"},
        {"LDAPPassword=se=cret", kPassword, ""},
        {"LDAPPassword=secret", kPassword, "secret"},
        {"SignatureServerAddress=one\nSignatureServerAddress=two", kAddress, "two"},
        {"SignatureServerAddress=a.example\r\nSignatureServerPort=6000\r\n", kAddress, "a.example"},
        {"SignatureServerAddress=a.example\r\nSignatureServerPort=6000\r\n", kPort, "6000"},
        {"  SignatureServerAddress \t=\xC2\xA0 h.example  \n", kAddress, "h.example"},
        {"# SignatureServerAddress=commented\n", kAddress, ""},
        {"no equals sign\n=\n==\n", kAddress, ""},
        {"\xEF\xBB\xBFSignatureServerAddress=bom.example\r\n", kAddress, "bom.example"},
        {"\xEF\xBB\xBFShowExitMenu=0\nSignatureServerAddress=x", kShowExitMenu, "false"},
        {"\xEF\xBB\xBF\xEF\xBB\xBFSignatureServerAddress=two.marks", kAddress, ""},
        {"", kAutomatically, "false"},
        {"ConfigureDefaultSignaturesAutomatically=1", kAutomatically, "true"},
        {"ConfigureDefaultSignaturesAutomatically=true", kAutomatically, "false"},
    };
    for (const auto& c : cases) {
        // Starts each row without the file of the row before.
        std::filesystem::remove(userText());
        Config config = withText(c.content);
        EXPECT_EQ(c.read(config), c.expected) << c.content;
    }
}

TEST_F(ConfigTest, PropertyListValues) {
    // Types are strict and nothing is converted: a flag needs a real boolean, so the integer 0
    // leaves ShowExitMenu true, and a port needs an integer, so the string "6000" and the real
    // 6000.0 both give 5757. 4294967296 does not fit 32 bits and gives the default instead of
    // wrapping to 0. A frequency has to be a string and follows the text rules, so "30m" works but
    // the integer 30 does not.
    const Case cases[] = {
        {"<key>ShowExitMenu</key><false/>", kShowExitMenu, "false"},
        {"<key>ShowExitMenu</key><integer>0</integer>", kShowExitMenu, "true"},
        {"<key>ShowExitMenu</key><string>0</string>", kShowExitMenu, "true"},
        {"<key>SignatureServerPort</key><integer>70000</integer>", kPort, "70000"},
        {"<key>SignatureServerPort</key><integer>4294967296</integer>", kPort, "5757"},
        {"<key>SignatureServerPort</key><real>6000.0</real>", kPort, "5757"},
        {"<key>SignatureServerPort</key><string>6000</string>", kPort, "5757"},
        {"<key>UpdateFrequency</key><string>30m</string>", kFrequency, "30.0"},
        {"<key>UpdateFrequency</key><integer>30</integer>", kFrequency, "60.0"},
        {"<key>SignatureServerAddress</key><string>s.example</string>", kAddress, "s.example"},
        {"<key>SignatureServerAddress</key><array/>", kAddress, ""},
        {"<key>ConfigureDefaultSignaturesAutomatically</key><true/>", kAutomatically, "true"},
        {"<key>ConfigureDefaultSignaturesAutomatically</key><integer>1</integer>", kAutomatically,
         "false"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(machinePlist());
        Config config = withPlist(c.content);
        // The mode follows from which file was chosen, so it holds even for rows whose value is
        // rejected.
        EXPECT_TRUE(config.plistMode());
        EXPECT_EQ(c.read(config), c.expected) << c.content;
    }
}

TEST_F(ConfigTest, ReadsABinaryPropertyList) {
    testing::BinaryPlist plist;
    // Each call adds an object and returns a handle to it; the outermost dictionary is handed to
    // bytes() as the root.
    const auto root =
        plist.dict({{plist.ascii("SignatureServerAddress"), plist.ascii("bin.example")},
                    {plist.ascii("ShowExitMenu"), plist.boolean(false)}});
    writeFile(machinePlist(), plist.bytes(root));
    Config config = make();
    EXPECT_EQ(config.get<ConfigKey::SignatureServerAddress>(), "bin.example");
    EXPECT_FALSE(config.get<ConfigKey::ShowExitMenu>());
}

TEST_F(ConfigTest, DiscoveryStopsAtTheFirstFileThatExists) {
    // An empty dictionary is enough to end the search: the file's existence decides, not whether
    // it holds any settings.
    writeFile(machinePlist(), "<plist version=\"1.0\"><dict/></plist>");
    writeFile(machineText(), "SignatureServerAddress=text.example");
    Config config = make();
    EXPECT_TRUE(config.plistMode());
    // Files are not merged, so the address in the text file is ignored and the default, an empty
    // string, is returned.
    EXPECT_EQ(config.get<ConfigKey::SignatureServerAddress>(), "");
    // The two remaining candidates are not even checked, so they leave no entry.
    EXPECT_EQ(
        sandbox.logMessages(),
        (std::vector<std::string>{"Checking for configuration file: " + machinePlist().string(),
                                  "Using configuration file: " + machinePlist().string()}));
}

TEST_F(ConfigTest, ALazyConfigReadAheadLogsItsDiscoveryAtItsFirstUse) {
    writeFile(userText(), "SignatureServerAddress=user.example");
    LazyConfig lazy(sources(&defaults));
    // Peeking reads the file but holds back the discovery entries until get() is called.
    EXPECT_EQ(lazy.peek().get<ConfigKey::SignatureServerAddress>(), "user.example");
    EXPECT_TRUE(sandbox.logMessages().empty());
    // Read once: a change of the file after the peek is not seen.
    writeFile(userText(), "SignatureServerAddress=changed.example");
    // The first call to get() must return the settings already read by peek(), not read the
    // changed file.
    EXPECT_EQ(lazy.get().get<ConfigKey::SignatureServerAddress>(), "user.example");
    // Three entries for the candidates checked and one for the file used.
    EXPECT_EQ(sandbox.logMessages().size(), 4u);
    EXPECT_EQ(sandbox.logMessages().back(), "Using configuration file: " + userText().string());
    (void)lazy.get();
    (void)lazy.peek();
    EXPECT_EQ(sandbox.logMessages().size(), 4u) << "logged once";
}

TEST_F(ConfigTest, DiscoveryChecksAllThreeBeforeTheUsersFileAndComplainsWhenNoneExists) {
    {
        Config config = withText("SignatureServerAddress=user.example");
        EXPECT_EQ(config.get<ConfigKey::SignatureServerAddress>(), "user.example");
        EXPECT_EQ(
            sandbox.logMessages(),
            (std::vector<std::string>{"Checking for configuration file: " + machinePlist().string(),
                                      "Checking for configuration file: " + machineText().string(),
                                      "Checking for configuration file: " + userText().string(),
                                      "Using configuration file: " + userText().string()}));
    }
    std::filesystem::remove(userText());
    // Clears the entries of the first half, so that the last message can come only from the Config
    // built next.
    std::filesystem::remove(sandbox.logFile());
    Config none = make();
    EXPECT_EQ(sandbox.logMessages().back(), "Error: couldn't find config file");
    // A missing file is not fatal: the Config still answers, and the default differs from one
    // setting to the next.
    EXPECT_EQ(none.get<ConfigKey::SignatureServerPort>(), 5757);
    EXPECT_TRUE(none.get<ConfigKey::ShowConfigurationMenu>());
    EXPECT_FALSE(none.get<ConfigKey::ShowLaunchAtLogon>());
}

TEST_F(ConfigTest, BadPropertyListsLogTheErrorAndUseDefaults) {
    // The first text contains a zero byte, so its length of 12 is given explicitly; without it the
    // string would end up empty. The third is valid XML whose root is an array instead of a
    // dictionary, and the last is a binary header with nothing after it.
    const std::string cases[] = {
        std::string("\x00\x01\x02\xff garbage", 12),
        "<plist version=\"1.0\"><dict><key>ShowExitMenu</key>",  // truncated
        "<plist version=\"1.0\"><array><string>x</string></array></plist>",
        "bplist00",
    };
    for (const auto& content : cases) {
        std::filesystem::remove(sandbox.logFile());
        writeFile(machinePlist(), content);
        ::testing::internal::CaptureStdout();
        // Building the Config is what reads the file, so the capture of standard output has to
        // enclose this line.
        Config config = make();
        const std::string out = ::testing::internal::GetCapturedStdout();
        const auto messages = sandbox.logMessages();
        ASSERT_FALSE(messages.empty());
        EXPECT_TRUE(messages.back().starts_with("Error reading plist configuration: "))
            << messages.back();
        EXPECT_TRUE(out.starts_with("Error reading plist configuration: "));
        // A broken property list remains the chosen file; the search does not go on to the text
        // files.
        EXPECT_TRUE(config.plistMode());
        EXPECT_TRUE(config.get<ConfigKey::ShowExitMenu>());
        EXPECT_EQ(config.get<ConfigKey::SignatureServerAddress>(), "");
    }
}

TEST_F(ConfigTest, PropertyListsNestedPastTheLimitAreUnreadable) {
    for (const bool binary : {false, true}) {
        // 256 is the last depth accepted and 257 the first refused. 200,000 levels could exhaust
        // the stack of a reader that recursed without a limit.
        for (const std::size_t levels : {256u, 257u, 200'000u}) {
            std::filesystem::remove(sandbox.logFile());
            writeFile(machinePlist(), testing::nestedPropertyList(levels, binary));
            ::testing::internal::CaptureStdout();
            Config config = make();
            const std::string out = ::testing::internal::GetCapturedStdout();
            // Both formats must share the same limit, so the expectation depends on the depth
            // alone.
            const bool readable = levels <= 256;
            EXPECT_EQ(config.get<ConfigKey::SignatureServerAddress>(), readable ? "s" : "")
                << levels << binary;
            const std::string error =
                "Error reading plist configuration: " + machinePlist().string() +
                ": nested deeper than 256 levels";
            EXPECT_EQ(sandbox.logMessages().back(),
                      readable ? "Using configuration file: " + machinePlist().string() : error);
            // The error also goes to standard output with a line break, while a readable file
            // prints nothing there.
            EXPECT_EQ(out, readable ? "" : error + "\n");
        }
    }
}

TEST_F(ConfigTest, UnreadableTextFilesLogTheErrorAndUseDefaults) {
    // Offsets count bytes from the start of the file, including a byte order mark.
    // "SignatureServerAddress=" takes 23 bytes and "caf" three more, so the bad byte is at 26, or
    // at 29 behind a three-byte mark. In the third row "x" and the line break end at 24, so the
    // cut-off sequence starts at 25.
    const std::string notUtf8 = "Error: config file " + userText().string() +
                                " is not UTF-8 text (first invalid byte at offset ";
    // The second member lists entries expected after the general error. It is empty for the 65 MiB
    // file, which is refused for its size and gets no offset.
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        // Latin-1, not UTF-8
        {"SignatureServerAddress=caf\xE9.example", {notUtf8 + "26)"}},
        {"\xEF\xBB\xBFSignatureServerAddress=caf\xE9.example", {notUtf8 + "29)"}},
        {"SignatureServerAddress=x\n\xE2\x82", {notUtf8 + "25)"}},
        // larger than any settings file
        {std::string(65u << 20, 'x'), {}},
    };
    for (const auto& [content, more] : cases) {
        std::filesystem::remove(sandbox.logFile());
        Config config = withText(content);
        auto messages = sandbox.logMessages();
        std::vector<std::string> expected{
            "Error: couldn't read config file, possibly no permission"};
        expected.insert(expected.end(), more.begin(), more.end());
        // Has to stop the test here, because the next line steps back that many entries from the
        // end.
        ASSERT_GE(messages.size(), expected.size());
        // Only the tail is compared, as the discovery entries come before the errors.
        EXPECT_EQ(std::vector<std::string>(messages.end() - expected.size(), messages.end()),
                  expected);
        EXPECT_EQ(config.get<ConfigKey::SignatureServerAddress>(), "");
    }
}

TEST_F(ConfigTest, EmailAddressRule) {
    defaults.setString("UserEmailAddress", "stored@example.com");
    {
        // An empty value in a text file counts as not set, so the stored address is used and stays
        // editable.
        Config config = withText("UserEmailAddress=");
        EXPECT_EQ(config.get<ConfigKey::UserEmailAddress>(), "stored@example.com");
        EXPECT_TRUE(config.isUserEmailAddressEditable());
        defaults.setString("UserEmailAddress", "changed@example.com");
        EXPECT_EQ(config.get<ConfigKey::UserEmailAddress>(), "changed@example.com")
            << "read afresh on every call";
    }
    {
        std::filesystem::remove(userText());
        Config config = withText("UserEmailAddress = fixed@example.com");
        EXPECT_EQ(config.get<ConfigKey::UserEmailAddress>(), "fixed@example.com");
        // An address given by the settings file cannot be changed by the user.
        EXPECT_FALSE(config.isUserEmailAddressEditable());
    }
    std::filesystem::remove(userText());
    {
        // Unlike the text file, a property list's empty string hides the stored address, yet the
        // address remains editable.
        Config config = withPlist("<key>UserEmailAddress</key><string></string>");
        EXPECT_EQ(config.get<ConfigKey::UserEmailAddress>(), "")
            << "an empty plist string still counts";
        EXPECT_TRUE(config.isUserEmailAddressEditable());
    }
    std::filesystem::remove(machinePlist());
    {
        // A value of the wrong type counts as absent, so the stored address shows through again.
        Config config = withPlist("<key>UserEmailAddress</key><true/>");
        EXPECT_EQ(config.get<ConfigKey::UserEmailAddress>(), "changed@example.com");
    }
}

TEST_F(ConfigTest, SettingsSummaryFormatWithoutThePassword) {
    Config config = withText(
        "UpdateFrequency=30m\nSignatureServerAddress=srv.example\nSignatureServerPort=6000\n"
        "ShowLaunchAtLogon=1\nLDAPPassword=topsecret\nLDAPUser=cn=admin\nUserEmailAddress=me@"
        "example.com");
    // Drops the discovery entries, leaving the summary as the only message.
    std::filesystem::remove(sandbox.logFile());
    config.logSettings();
    const auto messages = sandbox.logMessages();
    ASSERT_EQ(messages.size(), 1u);
    // The whole summary is one message that begins with a line break. It lists effective values,
    // so settings missing from the file appear with their defaults, such as ShowExitMenu.
    EXPECT_EQ(
        messages[0],
        "\nUpdateFrequency: 30.0\nAllowConfigureDefaultSignatures: true\nShowViewLogMenu: true\n"
        "ShowExitMenu: true\nShowLaunchAtLogon: true\nSignatureServerAddress: srv.example\n"
        "SignatureServerPort: 6000\nShowConfigurationMenu: true\nUserEmailAddress: me@example.com\n"
        "SuppressErrorMessages: false");
    // Searches the raw file, so the password would be found wherever in the log it appeared.
    EXPECT_EQ(testing::readFile(sandbox.logFile()).find("topsecret"), std::string::npos);
    // A setting of the agent's own, not one of the summary's.
    Config automatic = withText("ConfigureDefaultSignaturesAutomatically=1\n");
    // Again removes what building the Config has logged, so the search covers the summary alone.
    std::filesystem::remove(sandbox.logFile());
    automatic.logSettings();
    EXPECT_EQ(testing::readFile(sandbox.logFile()).find("ConfigureDefaultSignaturesAutomatically"),
              std::string::npos);
}

TEST(ConfigText, UpdateFrequencyReadsLikeCStrtofAndFormatsShortest) {
    // strtof itself would skip the space, so this is a stricter rule of the parser; 5 hours would
    // be 300, and 60 is the fallback.
    EXPECT_EQ(config_text::parseUpdateFrequency(" 5"), 60.0f) << "leading white space fails";
    EXPECT_EQ(config_text::parseUpdateFrequency("5 "), 60.0f) << "the whole text must be read";
    // The exponent belongs to the number: 1e1 is 10, and the "m" keeps it in minutes.
    EXPECT_EQ(config_text::parseUpdateFrequency("1e1m"), 10.0f);
    EXPECT_EQ(config_text::parseUpdateFrequency("+2"), 120.0f);
    // Infinity is accepted as a number and is still infinite after the conversion from hours to
    // minutes.
    EXPECT_TRUE(std::isinf(config_text::parseUpdateFrequency("inf")));
    EXPECT_EQ(config_text::formatFloat(60.0f), "60.0");
    // Prints the shortest decimal that reads back as the same float, not the longer exact value
    // that 0.1f stores.
    EXPECT_EQ(config_text::formatFloat(0.1f), "0.1");
    EXPECT_EQ(config_text::formatFloat(1.0f / 3.0f), "0.33333334");
}

}  // namespace
}  // namespace quillary
