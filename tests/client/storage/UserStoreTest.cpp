/*
 * Tests UserStore against a scratch SQLite file named Quillex.db. Each helper builds a fresh
 * UserStore through Store(), so every call starts from what the file holds at that moment. A
 * second CSqlite wrapper, raw_, opens the same path to run one statement and check the stored
 * result directly. Prepare creates the tables the other calls read. The four tests cover the
 * configuration row, user rows, per-user stale upload ids and how every call reports a file it
 * cannot use.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/storage/CSqlite.h"
#include "client/storage/UserStore.h"
#include "tests/support/StorageTestUtil.h"

using storage_test::ReadFile;
using storage_test::ScratchDir;

namespace {

// Quotes that would end the literal, in the address and in the password.
const wchar_t kLi[] = L"li'ming@example.test";
const wchar_t kLiPassword[] = L"'; delete from qxuser; --";
const wchar_t kOther[] = L"x' or '1'='1";

// Converts a narrow path from the scratch directory into the wide form that CSqlite and UserStore
// take.
std::wstring Wide(const std::string& path) { return std::filesystem::path(path).wstring(); }

// Narrows each wide character to one char by plain conversion, so the ASCII test strings print as
// written in failure messages.
std::string Text(const std::wstring& w) { return std::string(w.begin(), w.end()); }

std::string Show(const StoredUser& u) {
    // Packs a user into one comparable line: mail|password|flags|time. The flags are remember,
    // auto-login and floating window in that order, so "101" means remember on, auto-login off,
    // window shown.
    return Text(u.mail + L"|" + u.password + L"|" + u.remember + u.autoLogin + u.floatWnd + L"|" + u.loginTime);
}

class UserStoreTest : public ::testing::Test {
public:
    void SetUp() override { path_ = Wide(dir_.File("Quillex.db")); }

    // path_ must already be set, by SetUp or by a failure case's setup, because the store takes it
    // at construction.
    UserStore Store() { return UserStore(db_, path_.c_str()); }

    // Straight through the wrapper, to see what the store wrote.
    void Exec(const wchar_t* sql) {
        // A failed ASSERT here returns from Exec only, not from the calling test.
        ASSERT_EQ(raw_.Open(path_.c_str()), SQLITE_OK);
        EXPECT_EQ(raw_.ExecDML(sql), SQLITE_OK) << Text(sql);
        raw_.Close();
    }
    std::wstring Value(const wchar_t* sql, const wchar_t* column) {
        // The result is read after Close, so this relies on the wrapper keeping the last result
        // set. Anything but exactly one row returns "(rows: N)", which makes a wrong match show
        // its count.
        EXPECT_EQ(raw_.Open(path_.c_str()), SQLITE_OK);
        EXPECT_EQ(raw_.Query(sql), SQLITE_OK) << Text(sql);
        raw_.Close();
        return raw_.GetRowCount() == 1 ? raw_.GetValue(column)
                                       : L"(rows: " + std::to_wstring(raw_.GetRowCount()) + L")";
    }
    std::string User(const wchar_t* mail) {
        std::optional<StoredUser> user;
        // A missing row still counts as a successful read, leaving the optional empty.
        EXPECT_TRUE(Store().ReadUser(mail, &user));
        return user ? Show(*user) : "(none)";
    }

    ScratchDir dir_;
    std::wstring path_;
    CSqlite db_, raw_;
};

TEST_F(UserStoreTest, ConfigurationRowRoundTrips) {
    ASSERT_TRUE(Store().Prepare(L"upload.example.test", L"127.0.0.1", L"2026-12-10 10:20:30"));
    std::wstring mark = L"junk";
    // mark starts as "junk" to prove the call overwrites it.
    EXPECT_TRUE(Store().TakeSwitchUserMark(&mark));
    EXPECT_EQ(mark, L"0");

    Exec(L"update qxconfig set switchuser = 1");
    EXPECT_TRUE(Store().TakeSwitchUserMark(&mark));
    EXPECT_EQ(mark, L"1");
    EXPECT_TRUE(Store().TakeSwitchUserMark(&mark));
    EXPECT_EQ(mark, L"0") << "the mark holds for one opening";

    // The stored start mode is inverted: true writes "0". Going true, false, true checks both
    // directions.
    for (bool withWindows : {true, false, true}) {
        EXPECT_TRUE(Store().SaveStartMode(withWindows));
        EXPECT_EQ(Value(L"select * from qxconfig", L"startmode"), withWindows ? L"0" : L"1");
    }
    // The other values stay as the start-up wrote them.
    EXPECT_EQ(Value(L"select * from qxconfig", L"serverdomain"), L"upload.example.test");
    EXPECT_EQ(Value(L"select * from qxconfig", L"updatetime"), L"2026-12-10 10:20:30");

    Exec(L"delete from qxconfig");
    EXPECT_TRUE(Store().TakeSwitchUserMark(&mark));
    // With no configuration row the call still succeeds and clears the mark.
    EXPECT_EQ(mark, L"") << "no configuration row";
}

TEST_F(UserStoreTest, UserRowsRoundTripWithQuotesKeptInside) {
    ASSERT_TRUE(Store().Prepare(L"upload.example.test", L"127.0.0.1", L"2026-12-10 10:20:30"));
    // The vector is prefilled with one element to prove ReadUsers clears it before filling.
    std::vector<StoredUser> users(1);
    EXPECT_TRUE(Store().ReadUsers(&users));
    EXPECT_TRUE(users.empty());
    EXPECT_EQ(User(kLi), "(none)");

    // First logins add rows with the floating window shown, username and comment empty.
    EXPECT_TRUE(Store().RecordLogin(kLi, kLiPassword, true, false, L"2026-12-10 11:00:00"));
    EXPECT_TRUE(Store().RecordLogin(kOther, L"", false, true, L"2026-12-10 12:00:00"));
    ASSERT_TRUE(Store().ReadUsers(&users));
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(Show(users[0]), Text(std::wstring(kOther) + L"||011|2026-12-10 12:00:00")) << "newest first";
    EXPECT_EQ(Show(users[1]), Text(std::wstring(kLi) + L"|" + kLiPassword + L"|101|2026-12-10 11:00:00"));
    // The address is escaped with SqlEscape so this raw query matches the stored text, which
    // contains a quote.
    const std::wstring selectLi = L"select * from qxuser where usermail = '" + SqlEscape(kLi) + L"'";
    EXPECT_EQ(Value(selectLi.c_str(), L"username"), L"");
    EXPECT_EQ(Value(selectLi.c_str(), L"comment"), L"");

    // A later login updates password, flags and time only.
    Exec(L"update qxuser set username = 'Li', comment = 'note' where id = 1");
    EXPECT_TRUE(Store().SaveFloatWnd(kLi, false));
    // The float window was switched off before this login, and the expected "010" shows that
    // RecordLogin kept it off.
    EXPECT_TRUE(Store().RecordLogin(kLi, L"pw'2", false, true, L"2026-12-10 13:00:00"));
    EXPECT_EQ(User(kLi), Text(std::wstring(kLi) + L"|pw'2|010|2026-12-10 13:00:00"));
    EXPECT_EQ(Value(selectLi.c_str(), L"username"), L"Li");
    EXPECT_EQ(Value(selectLi.c_str(), L"comment"), L"note");
    ASSERT_TRUE(Store().ReadUsers(&users));
    EXPECT_EQ(users.size(), 2u);
    // kLi now sorts first because its 13:00 login is the newest.
    EXPECT_EQ(users[0].mail, kLi);

    // The settings' flags reach the one address only; auto-login takes remember with it.
    const std::string other = User(kOther);
    EXPECT_TRUE(Store().SaveAutoLogin(kLi, true));
    EXPECT_EQ(User(kLi), Text(std::wstring(kLi) + L"|pw'2|110|2026-12-10 13:00:00"));
    EXPECT_TRUE(Store().SaveAutoLogin(kLi, false));
    EXPECT_TRUE(Store().SaveFloatWnd(kLi, true));
    EXPECT_EQ(User(kLi), Text(std::wstring(kLi) + L"|pw'2|001|2026-12-10 13:00:00"));
    EXPECT_EQ(User(kOther), other);
    // An address without a row changes nothing and is no failure.
    EXPECT_TRUE(Store().SaveFloatWnd(L"nobody@example.test", false));
    EXPECT_EQ(User(L"nobody@example.test"), "(none)");
    // The count confirms the save for an unknown address inserted no row.
    EXPECT_EQ(Value(L"select count(*) as n from qxuser", L"n"), L"2");
}

// Every call says so when the file fails it, and hands back nothing it did not read.
TEST_F(UserStoreTest, FailureIsReported) {
    using Setup = std::function<void(UserStoreTest&)>;
    struct Case {
        const char* name;
        Setup setup;
        // prepares: whether Prepare succeeds on the file afterwards. configWorks: whether the
        // configuration calls succeed before it.
        bool prepares, configWorks;
    };
    const Case cases[] = {
        {"a folder that does not exist",
         [](UserStoreTest& t) { t.path_ = Wide(t.dir_.File("no-such-folder")) + L"\\Quillex.db"; }, false, false},
        {"a database of another program",
         [](UserStoreTest& t) {
             sqlite3* other = nullptr;
             ASSERT_EQ(sqlite3_open(t.dir_.File("Quillex.db").c_str(), &other), SQLITE_OK);
             // A foreign qxuser with a single column x.
             ASSERT_EQ(sqlite3_exec(other, "create table qxuser(x)", nullptr, nullptr, nullptr), SQLITE_OK);
             sqlite3_close(other);
         },
         false, false},
        {"no user table",
         [](UserStoreTest& t) {
             ASSERT_TRUE(t.Store().Prepare(L"upload.example.test", L"127.0.0.1", L"2026-12-10 10:20:30"));
             t.Exec(L"drop table qxuser");
         },
         true, true},
        {"no tables at all", [](UserStoreTest& t) { t.Exec(L"create table other(x)"); }, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without a file, and path_ is reset because the first case points it
        // elsewhere.
        std::filesystem::remove(dir_.File("Quillex.db"));
        path_ = Wide(dir_.File("Quillex.db"));
        c.setup(*this);
        // A snapshot taken so that calls on a file without a configuration table can be shown to
        // write nothing.
        const auto before = ReadFile(dir_.File("Quillex.db"));

        std::wstring mark = L"junk";
        std::vector<StoredUser> users(1);
        // user starts with a value to prove a failed read empties it.
        std::optional<StoredUser> user = StoredUser();
        EXPECT_EQ(Store().TakeSwitchUserMark(&mark), c.configWorks);
        // "0" comes from the configuration row that Prepare wrote during setup.
        EXPECT_EQ(mark, c.configWorks ? L"0" : L"");
        EXPECT_EQ(Store().SaveStartMode(true), c.configWorks);
        EXPECT_FALSE(Store().ReadUsers(&users));
        EXPECT_TRUE(users.empty());
        EXPECT_FALSE(Store().ReadUser(kLi, &user));
        EXPECT_FALSE(user.has_value());
        EXPECT_FALSE(Store().RecordLogin(kLi, L"pw", true, true, L"2026-12-10 11:00:00"));
        EXPECT_FALSE(Store().SaveAutoLogin(kLi, true));
        EXPECT_FALSE(Store().SaveFloatWnd(kLi, true));
        // When the configuration works, SaveStartMode may rightly write, so the byte comparison
        // applies only otherwise.
        if (!c.configWorks) {
            EXPECT_EQ(ReadFile(dir_.File("Quillex.db")), before) << "nothing written";
        }
        // The start-up makes what is missing where the file lets it.
        EXPECT_EQ(Store().Prepare(L"upload.example.test", L"127.0.0.1", L"2026-12-10 10:20:30"), c.prepares);
        // After a successful Prepare, reading users works again; the foreign qxuser case stays
        // failing.
        EXPECT_EQ(Store().ReadUsers(&users), c.prepares);
    }
}

// Deletes kept for a later login: per user, in the order kept, every bit of the id; a file that
// never kept one has no table for them and reads as none.
TEST_F(UserStoreTest, StaleUploadsAreKeptPerUserUntilForgotten) {
    ASSERT_TRUE(Store().Prepare(L"upload.example.test", L"127.0.0.1", L"2026-12-10 10:20:30"));
    // Prefilled with 99 to prove the read clears the vector.
    std::vector<uint64_t> ids{99};
    EXPECT_TRUE(Store().ReadStaleUploads(7, &ids));
    EXPECT_TRUE(ids.empty());
    EXPECT_TRUE(Store().ForgetStaleUpload(7, 1));
    // Forgetting on a fresh file succeeds without creating the qxstale table.
    EXPECT_EQ(Value(L"select count(*) as n from sqlite_master where name = 'qxstale'", L"n"), L"0");

    // The top bit is set, so this id exceeds the signed 64-bit range and checks that the stored id
    // reads back unchanged.
    const uint64_t high = 0xFEDCBA9876543210ull;
    // User 7 keeps high, then 3, then high again. The read gives {high, 3}: the duplicate is kept
    // once, in first-kept order.
    for (const auto& kept : {std::make_pair(7ull, high), std::make_pair(8ull, 5ull), std::make_pair(7ull, 3ull),
                             std::make_pair(7ull, high)})
        EXPECT_TRUE(Store().KeepStaleUpload(kept.first, kept.second));
    ASSERT_TRUE(Store().ReadStaleUploads(7, &ids));
    EXPECT_EQ(ids, (std::vector<uint64_t>{high, 3}));
    ASSERT_TRUE(Store().ReadStaleUploads(8, &ids));
    EXPECT_EQ(ids, std::vector<uint64_t>{5});

    // Forgotten for its own user only; the users' rows are untouched throughout.
    EXPECT_TRUE(Store().RecordLogin(kLi, L"pw", true, false, L"2026-12-10 11:00:00"));
    // User 8 never kept high, so this succeeds but changes nothing.
    EXPECT_TRUE(Store().ForgetStaleUpload(8, high));
    EXPECT_TRUE(Store().ForgetStaleUpload(7, high));
    ASSERT_TRUE(Store().ReadStaleUploads(7, &ids));
    EXPECT_EQ(ids, std::vector<uint64_t>{3});
    ASSERT_TRUE(Store().ReadStaleUploads(8, &ids));
    EXPECT_EQ(ids, std::vector<uint64_t>{5});
    // The user row written above is unchanged after the stale uploads were forgotten.
    EXPECT_EQ(User(kLi), Text(std::wstring(kLi) + L"|pw|101|2026-12-10 11:00:00"));
}

}  // namespace
