/*
 * Checks how Thunderbird preference text is parsed, merged, formatted and edited, and which
 * preferences an administrator has locked. The Prefs tests work on strings alone: text goes
 * through addPrefs or mergePrefs to a map of values, through parsePrefs to statements with flags
 * and byte ranges, and through editPrefs back to text. Several of them close the loop by reading
 * formatted or edited text again. The PrefLocks tests lay out policy and autoconfig files in a
 * temporary folder and look at the locks readPrefLocks finds there. Each test builds its own
 * input, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "mailclient/thunderbird/PrefLocks.h"
#include "mailclient/thunderbird/Prefs.h"
#include "tests/support/TestSupport.h"

namespace quillary::mailclient::thunderbird {
namespace {

using Changes = std::map<std::string, std::optional<PrefValue>, std::less<>>;

// Starts from an empty map because addPrefs adds to the one it is given; every result then comes
// from this text alone.
PrefMap read(std::string_view text) {
    PrefMap prefs;
    addPrefs(prefs, text);
    return prefs;
}

TEST(Prefs, ReadsStringsBooleansAndIntegersWithEveryEscape) {
    // The raw string hands the backslashes to the parser as they stand, so it is the parser and
    // not the C++ compiler that decodes the escapes.
    const auto prefs = read(R"(// Mozilla User Preferences
/* a block
   comment */ # and a hash comment
user_pref("plain", "a \"b\" \\ c");
user_pref('single', 'it\'s');
user_pref("escapes", "l1\nl2\r\t\x41\u00e9\ud83d\ude00");
user_pref("raw.utf8", "é");
user_pref("flag", true);  user_pref("off", false);
user_pref("negative", -42);
user_pref("positive", +7);
pref("default.kind", 1);
sticky_pref("sticky", "s", locked);
user_pref(  "spaced"  ,
    "value"  )  ;
user_pref("twice", 1);
user_pref("twice", 2);
)");
    const PrefMap expected{
        {"plain", std::string("a \"b\" \\ c")},
        {"single", std::string("it's")},
        {"escapes", std::string("l1\nl2\r\tA\xC3\xA9\xF0\x9F\x98\x80")},
        {"raw.utf8", std::string("\xC3\xA9")},
        {"flag", true},
        {"off", false},
        {"negative", -42},
        {"positive", 7},
        {"default.kind", 1},
        {"sticky", std::string("s")},
        {"spaced", std::string("value")},
        {"twice", 2},
    };
    EXPECT_EQ(prefs, expected);
}

TEST(Prefs, SkipsWhatThunderbirdWouldRefuseAndReadsOn) {
    struct Case {
        const char* what;
        std::string statement;
    };
    // Each statement has one defect. The raw NUL case passes its length, 24, since a std::string
    // built from the bare literal would stop at the NUL and test a cut statement instead.
    const Case cases[] = {
        {"an unknown function", R"(set_pref("bad", 1);)"},
        {"an unknown escape", R"(user_pref("bad", "\q");)"},
        {"a NUL escape", R"(user_pref("bad", "\x00");)"},
        {"a raw NUL", std::string("user_pref(\"bad\", \"a\0b\");", 24)},
        {"a lone surrogate", R"(user_pref("bad", "\udc00");)"},
        {"a high surrogate alone", R"(user_pref("bad", "\ud83d.");)"},
        {"an integer past 32 bits", R"(user_pref("bad", 2147483648);)"},
        {"a bare word", R"(user_pref("bad", yes);)"},
        {"a missing value", R"(user_pref("bad");)"},
        {"a name that is no string", R"(user_pref(bad, 1);)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The bad statement stands between two good ones. Finding both proves that the parser
        // drops only the bad one and picks up again at the next statement, and the exact map
        // proves that no value for "bad" slips in.
        const auto prefs = read(std::string("user_pref(\"before\", 1);\n") + c.statement +
                                "\nuser_pref(\"after\", \"ok\");\n");
        EXPECT_EQ(prefs, (PrefMap{{"before", 1}, {"after", std::string("ok")}}));
    }
    // The lowest 32-bit number must pass although its digits without the sign, 2147483648, are one
    // too many for a positive value. A parser that reads the digits first and negates later has to
    // allow for this.
    EXPECT_EQ(read(R"(user_pref("limit", -2147483648);)"), (PrefMap{{"limit", INT32_MIN}}));
    // With the closing quote missing there is no later point to resume from, so nothing is read
    // and the text still ends normally.
    EXPECT_TRUE(read(R"(user_pref("unterminated", "abc)").empty());
}

TEST(Prefs, FormatsLinesThatReadBackExactly) {
    // Covers what could break a quoted line: quotes, backslashes, line ends, control characters, a
    // byte that is not valid UTF-8, comment marks inside a string, the empty string, and both ends
    // of the 32-bit range.
    const PrefValue values[] = {
        std::string("plain"),
        std::string("quote \" backslash \\ newline \n return \r tab \t"),
        std::string("controls \x01\x1f\x7f end"),
        std::string("\xC3\xA9 \xF0\x9F\x98\x80 and a lone \xFF byte"),
        std::string("/* not a comment */ // nor this"),
        std::string(),
        true,
        false,
        0,
        INT32_MIN,
        INT32_MAX,
    };
    for (const PrefValue& value : values) {
        const std::string line = formatPref("mail.identity.id1.htmlSigText", value);
        SCOPED_TRACE(line);
        EXPECT_TRUE(line.starts_with("user_pref(\"mail.identity.id1.htmlSigText\", "));
        EXPECT_TRUE(line.ends_with(");\n"));
        // find gives the first newline, so if that is the last character there is no other. A
        // newline within the value has to be written as an escape.
        EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line, whatever the value";
        // Reading the line back must give the same value of the same kind, down to the lone FF
        // byte.
        EXPECT_EQ(read(line), (PrefMap{{"mail.identity.id1.htmlSigText", value}}));
    }
    EXPECT_EQ(formatPref("a", std::string("x\"y")), "user_pref(\"a\", \"x\\\"y\");\n");
    EXPECT_EQ(formatPref("b", true), "user_pref(\"b\", true);\n");
}

TEST(Prefs, TellsWhetherAStatementAfterTheTextWouldBeRead) {
    // An open line comment counts as between statements because a newline ends it; a statement
    // added after such text therefore has to start on a new line.
    for (const char* text : {"", "user_pref(\"a\", 1);", "// open line comment", "/* closed */",
                             "user_pref(\"a\", 1); # hash"})
        EXPECT_TRUE(endsBetweenStatements(text)) << text;
    // Here a newline does not help: an open block comment or string would swallow the next
    // statement, and a call without its semicolon or its value would run into it.
    for (const char* text :
         {"/* open", "user_pref(\"a\", \"open string", "user_pref(\"a\", 1)", "user_pref(\"a\","})
        EXPECT_FALSE(endsBetweenStatements(text)) << text;
}

TEST(Prefs, StatementsCarryTheirKindAndByteRange) {
    const std::string text = "  user_pref(\"a\", 1); pref(\"b\", 2);\n";
    // begin is the first byte of the statement and end is one past its semicolon, without the
    // blanks around it. In this text the first statement is bytes 2 to 20 and the second 21 to 34.
    const auto statements = parsePrefs(text);
    ASSERT_EQ(statements.size(), 2u);
    EXPECT_TRUE(statements[0].user);
    EXPECT_FALSE(statements[1].user);
    EXPECT_EQ(text.substr(statements[0].begin, statements[0].end - statements[0].begin),
              "user_pref(\"a\", 1);");
    EXPECT_EQ(text.substr(statements[1].begin, statements[1].end - statements[1].begin),
              "pref(\"b\", 2);");
}

// Thunderbird keeps a user_pref value over a pref() one of the same name, whatever the order and
// across files; the locks an administrator sets are told apart.
TEST(Prefs, AUserPrefWinsOverADefaultInEitherOrder) {
    const std::string user = "user_pref(\"mail.identity.id1.useremail\", \"real@example.com\");\n";
    const std::string fallback = "pref(\"mail.identity.id1.useremail\", \"other@example.com\");\n";
    // The third text ends with a sticky_pref of another type, which must not replace the user's
    // string either.
    for (const std::string& text : {user + fallback, fallback + user,
                                    user + "sticky_pref(\"mail.identity.id1.useremail\", 1);\n"})
        EXPECT_EQ(read(text).at("mail.identity.id1.useremail"),
                  PrefValue(std::string("real@example.com")))
            << text;
    // The user value is in the first text and the default in the second. Were the texts simply
    // laid over each other, the default would win here.
    EXPECT_EQ(mergePrefs({user, fallback}).at("mail.identity.id1.useremail"),
              PrefValue(std::string("real@example.com")));
    EXPECT_EQ(mergePrefs({fallback, "pref(\"mail.identity.id1.useremail\", \"x\");"})
                  .at("mail.identity.id1.useremail"),
              PrefValue(std::string("x")))
        << "the later default replaces the earlier one";

    // Two forms lock: the word locked as third argument, and lockPref. The word sticky in the same
    // position does not, and defaultPref is neither a lock nor a user value.
    const auto locks = parsePrefs(
        "pref(\"a\", 1, locked); pref(\"b\", 2, sticky); "
        "lockPref(\"c\", true); defaultPref(\"d\", 3);");
    ASSERT_EQ(locks.size(), 4u);
    EXPECT_TRUE(locks[0].locked);
    EXPECT_FALSE(locks[1].locked);
    EXPECT_TRUE(locks[2].locked);
    EXPECT_FALSE(locks[3].locked || locks[3].user);
}

TEST(Prefs, EditingTouchesOnlyTheChangedPreferences) {
    const std::string prefsJs =
        "// Mozilla User Preferences\r\n"
        "\r\n"
        "user_pref(\"keep.first\", \"x\");\r\n"
        "user_pref(\"change.me\", false);\r\n"
        "  user_pref(\"reset.me\", \"old\");  \r\n"
        "user_pref(\"keep.same.line\", 1); user_pref(\"reset.me\", \"again\"); // note\r\n"
        "pref(\"change.me\", true);\r\n"
        "user_pref(\"keep.last\", 3);";
    // A value in the map sets a preference and nullopt removes it. The map covers a change, a
    // value that is already right, a removal that occurs twice, and a name that is new.
    const std::string edited =
        editPrefs(prefsJs, Changes{{"change.me", PrefValue(true)},
                                   {"keep.first", PrefValue(std::string("x"))},
                                   {"reset.me", std::nullopt},
                                   {"added", PrefValue(std::string("new"))}});
    // A removed statement takes its whole line along when it stands there alone, blanks and line
    // end included. On a shared line only the statement goes, which leaves the two spaces before
    // the note. The pref() line of the same name stays as it was. The last line had no line end,
    // so it gets one before the new statement is appended.
    EXPECT_EQ(edited,
              "// Mozilla User Preferences\r\n"
              "\r\n"
              "user_pref(\"keep.first\", \"x\");\r\n"
              "user_pref(\"change.me\", true);\r\n"
              "user_pref(\"keep.same.line\", 1);  // note\r\n"
              "pref(\"change.me\", true);\r\n"
              "user_pref(\"keep.last\", 3);\n"
              "user_pref(\"added\", \"new\");\n")
        << "one statement changes in its place";
    EXPECT_EQ(read(edited).at("change.me"), PrefValue(true));
    EXPECT_FALSE(read(edited).contains("reset.me"));

    EXPECT_EQ(editPrefs(prefsJs, Changes{{"absent", std::nullopt}}), prefsJs)
        << "resetting what is not there changes nothing";
    EXPECT_EQ(editPrefs("", Changes{{"a", PrefValue(1)}}), "user_pref(\"a\", 1);\n");

    // Setting the agent's values and putting the old ones back gives the same bytes.
    const std::string thunderbirds =
        "// Mozilla User Preferences\n\nuser_pref(\"a.first\", 1);\n"
        "user_pref(\"m.sig_on_fwd\", true);\nuser_pref(\"z.last\", \"\u00e9\");\n";
    // One change replaces a value in its place and the other appends a line. The way back has to
    // undo both: restore the value where it stands and remove the appended line with its newline.
    const std::string managed = editPrefs(
        thunderbirds,
        Changes{{"m.sig_on_fwd", PrefValue(false)}, {"m.attach_signature", PrefValue(true)}});
    EXPECT_EQ(read(managed).at("m.sig_on_fwd"), PrefValue(false));
    EXPECT_EQ(editPrefs(managed, Changes{{"m.sig_on_fwd", PrefValue(true)},
                                         {"m.attach_signature", std::nullopt}}),
              thunderbirds);
}

// As Thunderbird reads policies: the administrator's file where it exists, even one it cannot
// parse, and only otherwise the installation's.
TEST(PrefLocks, TheAdministratorsPoliciesFileHidesTheInstallations) {
    testing::TempDir dir;
    const auto install = dir / "install";
    const auto admin = dir / "etc";
    const std::string shipped = R"({"policies": {"Preferences": {"mail.identity.id1.sig_on_fwd": )"
                                R"({"Value": false, "Status": "locked"}}}})";
    testing::writeFile(install / "distribution" / "policies.json", shipped);
    // Reads the files anew on every call, so the same check can follow each change to the folders.
    const auto names = [&] {
        std::vector<std::string> locked;
        for (const PrefLock& lock : readPrefLocks(install, admin)) locked.push_back(lock.name);
        return locked;
    };
    EXPECT_EQ(names(), std::vector<std::string>{"mail.identity.id1.sig_on_fwd"});
    // A bare value without a Status counts as a lock too. Only this name is expected, so the two
    // files are not merged.
    testing::writeFile(admin / "policies" / "policies.json",
                       R"({"policies": {"Preferences": {"mail.identity.id1.attach_signature": )"
                       R"(false}}})");
    EXPECT_EQ(names(), std::vector<std::string>{"mail.identity.id1.attach_signature"});
    // The text breaks off in the middle. The shipped file is still there and valid, yet its lock
    // must not come back.
    testing::writeFile(admin / "policies" / "policies.json", R"({"policies": )");
    EXPECT_EQ(names(), std::vector<std::string>{});
}

// The autoconfig file is read plain unless general.config.obscure_value shifts its bytes.
TEST(PrefLocks, TheAutoconfigFileIsPlainUnlessObscured) {
    testing::TempDir dir;
    const std::string text = "// first line\nlockPref(\"mail.identity.id1.sig_on_fwd\", false);\n";
    std::string shifted;
    // Each byte moves up by 13, so the l of lockPref, 108, becomes y, 121. The step through
    // unsigned char keeps the sum from starting at a negative number for bytes above 127.
    for (char c : text) shifted += static_cast<char>(static_cast<unsigned char>(c) + 13);
    const struct {
        const char* what;
        std::string obscure;
        std::string file;
        bool locks;
    } cases[] = {
        {"plain, no obscure value", "", text, true},
        {"plain, obscure value 0", "pref(\"general.config.obscure_value\", 0);\n", text, true},
        {"shifted by 13, no obscure value", "", shifted, false},
        {"shifted by 13, obscure value 13", "pref(\"general.config.obscure_value\", 13);\n",
         shifted, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Two files work together: the one in defaults/pref names the autoconfig file and may give
        // the shift, and site.cfg in the installation folder holds the lock. Both are rewritten in
        // each round, so nothing remains from the case before.
        testing::writeFile(dir / "defaults" / "pref" / "autoconfig.js",
                           "pref(\"general.config.filename\", \"site.cfg\");\n" + c.obscure);
        testing::writeFile(dir / "site.cfg", c.file);
        const auto locks = readPrefLocks(dir.path(), dir / "etc");
        EXPECT_EQ(findLock(locks, "mail.identity.id1.sig_on_fwd") != nullptr, c.locks);
    }
}

// A preference holds a 32-bit number: a larger one in policies.json locks nothing, also one
// that read as a signed 64-bit number would wrap around to -1.
TEST(PrefLocks, APolicyNumberBeyondAPreferenceLocksNothing) {
    testing::TempDir dir;
    // The numbers lie just outside and just on the limit: 2147483648 and -2147483649 are one step
    // beyond the 32-bit range, and 2147483647 is its upper end.
    testing::writeFile(dir / "distribution" / "policies.json",
                       R"({"policies": {"Preferences": {"wraps": 18446744073709551615, )"
                       R"("big": 2147483648, "small": -2147483649, "edge": 2147483647}}})");
    const auto locks = readPrefLocks(dir.path(), dir / "etc");
    // The count has to hold before the first element is looked at, so this check ends the test
    // when it fails.
    ASSERT_EQ(locks.size(), 1u);
    EXPECT_EQ(locks[0].name, "edge");
    EXPECT_EQ(locks[0].value, PrefValue(std::int32_t{2147483647}));
}

}  // namespace
}  // namespace quillary::mailclient::thunderbird
