// The behaviours every mail client store shows, run for each store on its real files. A store's
// own tests keep only what is its own (its file formats, its mail client's quirks).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "mailclient/BridgeContract.h"
#include "mailclient/ScriptObjectWire.h"
#include "mailclient/SignatureDigest.h"
#include "platform/linux/PosixProcessLauncher.h"
#include "tests/mailclient/StoreContract.h"
#include "tests/support/TestSupport.h"

namespace quillary::testing {
namespace {

using namespace std::chrono_literals;
using mailclient::MailClientStore;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Texts = std::map<std::string, std::string>;

const std::string kNew(mailclient::kNewEmailSignatureName);
const std::string kReply(mailclient::kReplyEmailSignatureName);

// The rows: one line per store.
const StoreRow kRows[] = {
    sandboxStoreRow(),
    thunderbirdStoreRow(),
    evolutionStoreRow(),
    kmailStoreRow(),
};

class StoreContract : public ::testing::TestWithParam<StoreRow> {
  protected:
    StoreContract() : world(GetParam().make(folder.path())) {}

    std::unique_ptr<MailClientStore> open() {
        return world->open([this](std::string_view line) { notes.emplace_back(line); });
    }
    static void ok(const platform::Result<void>& done) {
        ASSERT_TRUE(done) << done.error().describe();
    }
    static std::optional<std::string> read(MailClientStore& store, std::string_view name) {
        auto content = store.signature(name);
        EXPECT_TRUE(content) << content.error().describe();
        return content ? *content : std::nullopt;
    }
    static std::vector<MailClientStore::StoredDigest> digests(MailClientStore& store) {
        auto held = store.signatureDigests();
        EXPECT_TRUE(held) << held.error().describe();
        return held ? *held : std::vector<MailClientStore::StoredDigest>{};
    }
    static Texts digestMap(MailClientStore& store) {
        Texts all;
        for (auto& [name, digest] : digests(store)) all.emplace(name, digest);
        return all;
    }
    // What the mail client shows after the agent applied `newMessage` and `reply` by name.
    ClientDefaults applied(std::string newMessage, std::string reply) const {
        if (!GetParam().repliesFollowNewMessages.empty() &&
            (!reply.empty() || !GetParam().repliesNeverWithout.empty()))
            reply = newMessage;
        return {std::move(newMessage), std::move(reply)};
    }
    ClientDefaults letGo(const ClientDefaults& own) const {
        return GetParam().keepsNoOwnDefaults.empty() ? own : ClientDefaults{};
    }

    TempDir folder;
    std::unique_ptr<StoreWorld> world;
    std::vector<std::string> notes;
};

TEST_P(StoreContract, CreatesReplacesAndDeletesWhatIsReallyStored) {
    auto store = open();
    EXPECT_EQ(read(*store, "Sales"), std::nullopt);
    ok(store->deleteSignature("Sales"));  // a missing one is no failure
    ok(store->deleteSignatures());
    EXPECT_THAT(world->stored(), IsEmpty());
    EXPECT_EQ(world->leftBehind(), "") << "deleting nothing creates nothing";

    ok(store->createSignature("Sales", "<p>v1</p>"));
    ok(store->createSignature("Events", ""));
    EXPECT_EQ(world->stored(), (Texts{{"Sales", "<p>v1</p>"}, {"Events", ""}}));
    ok(store->createSignature("Sales", "<p>v2</p>"));
    EXPECT_EQ(read(*store, "Sales"), "<p>v2</p>");
    EXPECT_EQ(read(*store, "Events"), "") << "empty content is content";
    EXPECT_EQ(world->stored(), (Texts{{"Sales", "<p>v2</p>"}, {"Events", ""}}));

    // Another store object, as the next script object, sees the same.
    auto next = open();
    EXPECT_EQ(read(*next, "Sales"), "<p>v2</p>");
    ok(next->deleteSignature("Sales"));
    EXPECT_EQ(read(*store, "Sales"), std::nullopt) << "each call reads what is there now";
    EXPECT_EQ(world->stored(), (Texts{{"Events", ""}}));
    ok(store->deleteSignatures());
    EXPECT_THAT(world->stored(), IsEmpty());
    EXPECT_EQ(world->leftBehind(), "");
}

TEST_P(StoreContract, ListsEveryHeldSignatureOnceInTheOrderOfItsName) {
    auto store = open();
    EXPECT_THAT(digests(*store), IsEmpty());
    const std::vector<std::string> created{"b", "A", kReply, "a", kNew, "B b", "\u00e9", "Z"};
    for (const auto& name : created) ok(store->createSignature(name, "<p>" + name + "</p>"));
    ok(store->createSignature("a", "<p>again</p>"));
    std::vector<std::string> listed;
    for (const auto& held : digests(*store)) listed.push_back(held.name);
    if (!GetParam().reportsNoDigests.empty()) {
        EXPECT_THAT(listed, IsEmpty()) << GetParam().reportsNoDigests;
        return;
    }
    std::vector<std::string> sorted = created;
    std::sort(sorted.begin(), sorted.end());  // byte order
    EXPECT_EQ(listed, sorted);
}

TEST_P(StoreContract, TheDigestsAreOfWhatIsStoredAtTheMomentOfAsking) {
    auto store = open();
    const std::string large(3u << 20, 'x');
    ok(store->createSignature(kNew, "<p>new</p>"));
    ok(store->createSignature("Empty", ""));
    ok(store->createSignature("Large", large));
    Texts expected{{kNew, mailclient::signatureDigest("<p>new</p>")},
                   {"Empty", mailclient::signatureDigest("")},
                   {"Large", mailclient::signatureDigest(large)}};
    if (!GetParam().reportsNoDigests.empty()) expected.clear();
    EXPECT_EQ(digestMap(*store), expected) << GetParam().reportsNoDigests;
    // Changed behind the store's back: read from what is stored, not remembered.
    world->alter(kNew, "<p>edited by hand</p>");
    world->alter("Large", std::nullopt);
    if (GetParam().reportsNoDigests.empty()) {
        expected[kNew] = mailclient::signatureDigest("<p>edited by hand</p>");
        expected.erase("Large");
    }
    EXPECT_EQ(digestMap(*store), expected);
    EXPECT_EQ(read(*store, kNew), "<p>edited by hand</p>");
    EXPECT_EQ(read(*store, "Large"), std::nullopt);
}

TEST_P(StoreContract, AppliesTheDefaultsToTheAddressOnlyAndLetsGoOfThem) {
    const std::string alice = world->address(0);
    const std::string bob = world->address(1);
    const ClientDefaults ownAlice = world->defaults(alice);
    const ClientDefaults ownBob = world->defaults(bob);
    auto store = open();
    ok(store->createSignature(kNew, "<p>new</p>"));
    ok(store->createSignature(kReply, "<p>reply</p>"));

    ok(store->applyDefaults(alice, kNew, kReply));
    EXPECT_EQ(world->defaults(alice), applied(kNew, kReply)) << GetParam().repliesFollowNewMessages;
    EXPECT_EQ(world->defaults(bob).newMessage, ownBob.newMessage)
        << "another address is not touched";
    if (!GetParam().repliesFollowNewMessages.empty()) {
        EXPECT_THAT(notes, ::testing::Contains(HasSubstr("Warning: ")))
            << "the lost reply signature is said";
    }
    ok(store->applyDefaults(alice, std::nullopt, ""));
    EXPECT_EQ(world->defaults(alice), applied(kNew, "")) << "none for replies";
    EXPECT_EQ(world->damage(), "");

    // An address without an identity.
    notes.clear();
    const auto before = world->stored();
    auto unknown = store->applyDefaults("nobody@example.net", kNew, kReply);
    switch (GetParam().unknownAddress) {
        case StoreRow::UnknownAddress::warns:
            ok(unknown);
            EXPECT_THAT(notes, ::testing::Contains(
                                   AllOf(HasSubstr("Warning: "), HasSubstr("nobody@example.net"))));
            break;
        case StoreRow::UnknownAddress::fails:
            ASSERT_FALSE(unknown) << GetParam().unknownAddressWhy;
            EXPECT_THAT(unknown.error().describe(), HasSubstr("nobody@example.net"));
            break;
        case StoreRow::UnknownAddress::appliesToAny:
            ok(unknown);
            EXPECT_EQ(world->defaults("nobody@example.net"), applied(kNew, kReply))
                << GetParam().unknownAddressWhy;
            break;
    }
    EXPECT_EQ(world->defaults(alice), applied(kNew, ""));
    EXPECT_EQ(world->defaults(bob).newMessage, ownBob.newMessage);
    EXPECT_EQ(world->stored(), before);

    // Each way of letting go gives the user's own values back.
    struct Way {
        const char* what;
        std::function<platform::Result<void>(MailClientStore&)> letGo;
    };
    const Way ways[] = {
        {"none for both", [&](MailClientStore& s) { return s.applyDefaults(alice, "", ""); }},
        {"none for new messages",
         [&](MailClientStore& s) { return s.applyDefaults(alice, "", std::nullopt); }},
        {"every signature deleted", [](MailClientStore& s) { return s.deleteSignatures(); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.what);
        ok(store->createSignature(kNew, "<p>new</p>"));
        ok(store->applyDefaults(alice, kNew, ""));
        ok(store->applyDefaults(alice, kNew, ""));  // a second take keeps the user's own
        ASSERT_EQ(world->defaults(alice).newMessage, kNew);
        ok(way.letGo(*store));
        if (std::string_view(way.what) == "every signature deleted" &&
            !GetParam().deletingKeepsDefaults.empty()) {
            EXPECT_EQ(world->defaults(alice).newMessage, kNew) << GetParam().deletingKeepsDefaults;
            continue;
        }
        EXPECT_EQ(world->defaults(alice).newMessage, letGo(ownAlice).newMessage)
            << GetParam().keepsNoOwnDefaults;
    }
    ok(store->applyDefaults(alice, "", ""));
    ok(store->deleteSignatures());
    EXPECT_EQ(world->defaults(alice), letGo(ownAlice)) << GetParam().keepsNoOwnDefaults;
    EXPECT_EQ(world->defaults(bob).newMessage, ownBob.newMessage);
    EXPECT_EQ(world->leftBehind(), "");
}

TEST_P(StoreContract, ChangesAtOnceLoseNothing) {
    constexpr int kStores = 8;
    std::vector<ClientDefaults> own;
    for (int i = 0; i < kStores; ++i) own.push_back(world->defaults(world->address(i)));
    auto run = [&](const std::function<void(MailClientStore&, int)>& work) {
        std::vector<std::thread> threads;
        std::atomic<int> waiting = kStores;
        for (int i = 0; i < kStores; ++i)
            threads.emplace_back([&, i] {
                auto mine = world->open([](std::string_view) {});
                --waiting;
                while (waiting > 0) std::this_thread::yield();  // all start together
                work(*mine, i);
            });
        for (auto& thread : threads) thread.join();
    };
    const auto name = [](int i) { return "Signature " + std::to_string(i); };

    // Each takes over its own identity with its own signature, round after round.
    run([&](MailClientStore& mine, int i) {
        for (int round = 0; round < 4; ++round) {
            EXPECT_TRUE(mine.createSignature(name(i), "<p>" + std::to_string(round) + "</p>"));
            // No replies: Evolution has one switch for every identity's.
            EXPECT_TRUE(mine.applyDefaults(world->address(i), name(i), ""));
        }
    });
    for (int i = 0; i < kStores; ++i) {
        EXPECT_EQ(world->stored()[name(i)], "<p>3</p>") << i;
        EXPECT_EQ(world->defaults(world->address(i)), applied(name(i), "")) << i;
    }
    EXPECT_EQ(world->damage(), "");

    // All let go, and take over and let go again, at once: the agent's records come and go
    // between their changes.
    run([&](MailClientStore& mine, int i) {
        for (int round = 0; round < 4; ++round) {
            EXPECT_TRUE(mine.applyDefaults(world->address(i), "", std::nullopt));
            EXPECT_TRUE(mine.deleteSignature(name(i)));
            EXPECT_TRUE(mine.createSignature(name(i), "<p>again</p>"));
            EXPECT_TRUE(mine.applyDefaults(world->address(i), name(i), std::nullopt));
        }
        EXPECT_TRUE(mine.applyDefaults(world->address(i), "", std::nullopt));
        EXPECT_TRUE(mine.deleteSignature(name(i)));
    });
    EXPECT_THAT(world->stored(), IsEmpty());
    for (int i = 0; i < kStores; ++i)
        EXPECT_EQ(world->defaults(world->address(i)).newMessage, letGo(own[i]).newMessage) << i;
    EXPECT_EQ(world->damage(), "");
    EXPECT_EQ(world->leftBehind(), "");
}

// The built script object, killed at moments spread over a change: the store holds the old or
// the new state, never a torn one, and works on.
TEST_P(StoreContract, AKilledChangeLeavesTheStoreWhole) {
    platform::PosixProcessLauncher launcher;
    const platform::Command command{
        QUILLARY_SCRIPT_OBJECT, {"--serve"}, world->scriptObjectEnvironment()};
    // One served change; whether it replied within `limit` (else the channel kills it).
    auto change = [&](std::string_view selector, std::vector<std::string_view> arguments,
                      std::chrono::duration<double> limit) {
        auto channel = launcher.startChannel(command, scriptwire::framer());
        EXPECT_TRUE(channel.has_value());
        if (!channel) return false;
        std::string frames;
        auto exchanged =
            (*channel)->exchange(scriptwire::frameRequest(selector, arguments, frames), limit);
        const bool replied = exchanged && exchanged->outcome == platform::ChannelOutcome::replied;
        if (replied) {
            auto reply = scriptwire::decodeReply(exchanged->reply);
            EXPECT_TRUE(reply && reply->success)
                << (reply && !reply->notes.empty() ? reply->notes[0] : "no reply");
        }
        return replied;
    };
    const std::string alice = world->address(0);
    const ClientDefaults own = world->defaults(alice);
    std::string current(4u << 20, '0');
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(change(scriptwire::kCreateSignature, {kNew, current}, 60s));
    const auto whole = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(change(scriptwire::kApplySignaturesFor, {alice}, 60s));

    int oldSeen = 0;
    int newSeen = 0;
    for (int step = 0; step <= 16; ++step) {
        SCOPED_TRACE(step);
        // The last one has time to finish, whatever the machine's load.
        const auto limit = step == 16 ? std::chrono::duration<double>(60.0)
                                      : std::max(std::chrono::duration<double>(whole) * step / 8,
                                                 std::chrono::duration<double>(0.0005));
        const std::string next(4u << 20, static_cast<char>('a' + step));
        const bool replied = change(scriptwire::kCreateSignature, {kNew, next}, limit);
        auto store = open();
        const auto held = read(*store, kNew);
        ASSERT_TRUE(held.has_value());
        ASSERT_TRUE(*held == current || *held == next) << "a torn signature";
        EXPECT_TRUE(!replied || *held == next);
        (*held == next ? newSeen : oldSeen) += 1;
        current = *held;
        EXPECT_EQ(world->stored()[kNew], current);
        ASSERT_EQ(world->damage(), "");

        // Letting go and taking over again, killed as well: the identity is in one state.
        const bool lettingGo = step % 2 == 0;
        change(lettingGo ? scriptwire::kApplyNoneDefaultNewSignatureFor
                         : scriptwire::kApplyDefaultNewSignatureFor,
               {alice}, std::min(limit, std::chrono::duration<double>(whole)) / 4);
        const auto now = world->defaults(alice).newMessage;
        EXPECT_TRUE(now == kNew || now == letGo(own).newMessage) << now;
        ok(store->applyDefaults(alice, kNew, std::nullopt));
        EXPECT_EQ(world->defaults(alice).newMessage, kNew) << "it works on";
    }
    EXPECT_GT(oldSeen, 0) << "no kill came early enough";
    EXPECT_GT(newSeen, 0) << "no change finished";
}

TEST_P(StoreContract, NamesOfEveryKindStayApart) {
    const std::vector<std::string> names{
        kNew,
        kReply,
        "Sales",
        "sales",
        "SALES",
        "",
        " ",
        "../escape",
        "a/b\\c",
        "..",
        ".hidden",
        "with blank\tand tab",
        "\u00e9 composed",
        "e\u0301 composed",
        "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e",
        "\U0001F600",
        std::string(300, 'L'),
        std::string(300, 'L') + "2",
        "quote\" apostrophe' semicolon; equals= hash# bracket[",
        "percent%20 plus+ caret^ underscore_5f",
    };
    auto store = open();
    Texts expected;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string content = "<p>" + std::to_string(i) + "</p>";
        ok(store->createSignature(names[i], content));
        expected[names[i]] = content;
    }
    EXPECT_EQ(world->stored(), expected);
    for (const auto& [name, content] : expected) EXPECT_EQ(read(*store, name), content) << name;
    EXPECT_EQ(digests(*store).size(), GetParam().reportsNoDigests.empty() ? names.size() : 0)
        << GetParam().reportsNoDigests;
    for (const auto& name : names) ok(store->deleteSignature(name));
    EXPECT_THAT(world->stored(), IsEmpty());
    EXPECT_EQ(world->leftBehind(), "");
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreContract, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<StoreRow>& row) {
                             return row.param.name;
                         });

}  // namespace

std::map<std::string, std::string> filesUnder(const std::filesystem::path& folder) {
    std::map<std::string, std::string> files;
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) return files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[entry.path().lexically_relative(folder).string()] = readFile(entry.path());
    return files;
}

}  // namespace quillary::testing
