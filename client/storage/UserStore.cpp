/*
 * Keeps the client's local settings, remembered users and pending upload deletes in three tables.
 * Every public call opens the shared connection through Opened, builds its statement text with
 * values quoted through SqlEscape or written as digits, runs it with ExecDML or Query, and lets
 * Opened close the connection as the call returns. Rows read come back through Query's in-memory
 * copy and GetValue by column name. Calls need no set order, but one made while another is under
 * way on the same CSqlite would close that one's connection, since Open closes any earlier handle.
 */
#include "client/storage/UserStore.h"

#include <sqlite3.h>

#include <cwchar>

#include "client/storage/CSqlite.h"

// The text, tabs and spacing included, is what SQLite keeps in sqlite_master for the table.
const wchar_t kCreateQxConfig[] =
    L"create table qxconfig(id integer primary key,serverdomain varchar(255),serverip varchar(50),"
    L"\t\t\t\t\t  serverport varchar(5), startmode int, switchuser int, preloginuser varchar(255),"
    L"updatetime timestamp, comment varchar (200))";
const wchar_t kCreateQxUser[] =
    L"create table qxuser(id integer primary key,username varchar(50),\t\t\t\t\t\tusermail varchar(50), "
    L"password varchar(50), isrempwd int, isautologin int, isshowfloatwnd int, logintime timestamp, "
    L"comment varchar (200));";

// Ids as decimal text: every u64 stays exact, where an integer column would turn the upper half
// negative.
const wchar_t kCreateQxStale[] =
    L"create table qxstale(id integer primary key,userid varchar(20),fileid varchar(20),unique(userid,fileid))";

namespace {

// Open for one call, closed however the call ends.
class Opened {
public:
    // Ok reports whether Open succeeded; the destructor closes either way, Close doing nothing
    // when no handle is held.
    Opened(CSqlite& db, const std::wstring& path) : m_db(db), m_bOk(db.Open(path.c_str()) == SQLITE_OK) {}
    ~Opened() { m_db.Close(); }
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;
    bool Ok() const { return m_bOk; }

private:
    CSqlite& m_db;
    bool m_bOk;
};

std::wstring Number(bool flag) { return flag ? L"1" : L"0"; }
// Written as a quoted decimal, so 18446744073709551615 is stored and compared as that exact text.
std::wstring Id(uint64_t id) { return L"'" + std::to_wstring(id) + L"'"; }
std::wstring Quoted(const wchar_t* text) { return L"'" + SqlEscape(text) + L"'"; }

// The getters' order follows StoredUser's fields: mail, password, remember, autoLogin, floatWnd,
// loginTime.
StoredUser CurrentUser(const CSqlite& db) {
    return {db.GetValue(L"usermail"),    db.GetValue(L"password"),       db.GetValue(L"isrempwd"),
            db.GetValue(L"isautologin"), db.GetValue(L"isshowfloatwnd"), db.GetValue(L"logintime")};
}

// The lookup of one address's row, the address quoted.
std::wstring SelectUserSql(const wchar_t* mail) { return L"select * from qxuser where usermail = " + Quoted(mail); }

}  // namespace

UserStore::UserStore(CSqlite& db, const wchar_t* path) : m_db(db), m_strPath(path ? path : L"") {}

bool UserStore::Prepare(const wchar_t* serverDomain, const wchar_t* serverIp, const wchar_t* now) {
    Opened open(m_db, m_strPath);
    if (!open.Ok()) return false;
    // ok gathers every step's result, but a failed step does not stop the later ones.
    bool ok = true;
    if (!m_db.IsTableExist(L"qxconfig")) ok = m_db.ExecDML(kCreateQxConfig) == SQLITE_OK;
    // Read even when the create failed: the query then fails too and marks ok false.
    if (m_db.Query(L"select * from qxconfig") != SQLITE_OK) {
        ok = false;
    } else if (m_db.GetRowCount() == 0) {
        // The one row: server domain and address as given, port '443', start mode and switch-user
        // mark 0, an empty preloginuser, the time given, an empty comment.
        const std::wstring sql = L"insert into qxconfig values (NULL," + Quoted(serverDomain) + L", " +
                                 Quoted(serverIp) + L", '443',0,0,''," + Quoted(now) + L",'');";
        ok = m_db.ExecDML(sql.c_str()) == SQLITE_OK && ok;
    }
    if (!m_db.IsTableExist(L"qxuser")) ok = m_db.ExecDML(kCreateQxUser) == SQLITE_OK && ok;
    return ok;
}

bool UserStore::TakeSwitchUserMark(std::wstring* mark) {
    mark->clear();
    Opened open(m_db, m_strPath);
    if (!open.Ok()) return false;
    const bool read = m_db.Query(L"select * from qxconfig") == SQLITE_OK;
    // Query left the cursor on the first row, so this reads the first configuration row.
    if (read && m_db.GetRowCount() > 0) *mark = m_db.GetValue(L"switchuser");
    // Cleared even when it could not be read, so no later opening inherits it.
    return m_db.ExecDML(L"update qxconfig set switchuser = 0") == SQLITE_OK && read;
}

bool UserStore::SaveStartMode(bool startWithWindows) {
    Opened open(m_db, m_strPath);
    // Stored inverted: starting with Windows writes startmode 0, not starting writes 1.
    const std::wstring sql = L"update qxconfig set startmode = " + Number(!startWithWindows);
    return open.Ok() && m_db.ExecDML(sql.c_str()) == SQLITE_OK;
}

bool UserStore::ReadUsers(std::vector<StoredUser>* users) {
    users->clear();
    Opened open(m_db, m_strPath);
    if (!open.Ok() || m_db.Query(L"select * from qxuser order by logintime desc") != SQLITE_OK) return false;
    m_db.MoveFirst();
    for (int i = 0; i < m_db.GetRowCount(); ++i, m_db.MoveNext()) users->push_back(CurrentUser(m_db));
    return true;
}

bool UserStore::ReadUser(const wchar_t* mail, std::optional<StoredUser>* user) {
    user->reset();
    Opened open(m_db, m_strPath);
    if (!open.Ok() || m_db.Query(SelectUserSql(mail).c_str()) != SQLITE_OK) return false;
    if (m_db.MoveFirst()) *user = CurrentUser(m_db);
    return true;
}

bool UserStore::RecordLogin(const wchar_t* mail, const wchar_t* password, bool remember, bool autoLogin,
                            const wchar_t* now) {
    Opened open(m_db, m_strPath);
    if (!open.Ok() || m_db.Query(SelectUserSql(mail).c_str()) != SQLITE_OK) return false;
    // The lookup decides between update and insert: an existing address gets its password, flags
    // and time replaced on every row with that address; a new one is added with an empty username
    // and comment and isshowfloatwnd 1.
    const std::wstring sql =
        m_db.GetRowCount() > 0
            ? L"update qxuser set password =" + Quoted(password) + L",isrempwd=" + Number(remember) + L",isautologin=" +
                  Number(autoLogin) + L",logintime=" + Quoted(now) + L" where usermail = " + Quoted(mail) + L" "
            : L"insert into qxuser (id, username, usermail, password, isrempwd, isautologin, isshowfloatwnd, "
              L"logintime, comment) values(NULL,''," +
                  Quoted(mail) + L"," + Quoted(password) + L"," + Number(remember) + L"," + Number(autoLogin) + L",1," +
                  Quoted(now) + L",'')";
    return m_db.ExecDML(sql.c_str()) == SQLITE_OK;
}

bool UserStore::SaveAutoLogin(const wchar_t* mail, bool autoLogin) {
    Opened open(m_db, m_strPath);
    // Both flags take the same value, so turning auto-login off also clears the remember flag. An
    // address with no row changes nothing and still succeeds, as an UPDATE matching no row is not
    // an error.
    const std::wstring n = Number(autoLogin);
    const std::wstring sql =
        L"update qxuser set isrempwd=" + n + L", isautologin = " + n + L"  where usermail =" + Quoted(mail);
    return open.Ok() && m_db.ExecDML(sql.c_str()) == SQLITE_OK;
}

bool UserStore::SaveFloatWnd(const wchar_t* mail, bool show) {
    Opened open(m_db, m_strPath);
    const std::wstring sql =
        L"update qxuser set isshowfloatwnd = " + Number(show) + L"  where usermail =" + Quoted(mail);
    return open.Ok() && m_db.ExecDML(sql.c_str()) == SQLITE_OK;
}

bool UserStore::KeepStaleUpload(uint64_t userId, uint64_t fileId) {
    Opened open(m_db, m_strPath);
    if (!open.Ok()) return false;
    if (!m_db.IsTableExist(L"qxstale") && m_db.ExecDML(kCreateQxStale) != SQLITE_OK) return false;
    // unique(userid,fileid) turns a repeat into an ignored insert, so the call succeeds without a
    // second row.
    const std::wstring sql =
        L"insert or ignore into qxstale (id, userid, fileid) values(NULL," + Id(userId) + L"," + Id(fileId) + L")";
    return m_db.ExecDML(sql.c_str()) == SQLITE_OK;
}

bool UserStore::ReadStaleUploads(uint64_t userId, std::vector<uint64_t>* fileIds) {
    fileIds->clear();
    Opened open(m_db, m_strPath);
    if (!open.Ok()) return false;
    if (!m_db.IsTableExist(L"qxstale")) return true;
    const std::wstring sql = L"select fileid from qxstale where userid = " + Id(userId) + L" order by id";
    if (m_db.Query(sql.c_str()) != SQLITE_OK) return false;
    m_db.MoveFirst();
    for (int i = 0; i < m_db.GetRowCount(); ++i, m_db.MoveNext()) {
        const wchar_t* text = m_db.GetValue(L"fileid");
        wchar_t* end = nullptr;
        // wcstoull reads decimal digits: "42" gives 42 with end on the terminator and is kept;
        // "42x" stops at x, and an empty or zero text gives 0, and both are dropped.
        const uint64_t id = wcstoull(text, &end, 10);
        // Only what this program wrote: a text that is no whole id names nothing to delete.
        if (id != 0 && end && *end == 0) fileIds->push_back(id);
    }
    return true;
}

bool UserStore::ForgetStaleUpload(uint64_t userId, uint64_t fileId) {
    Opened open(m_db, m_strPath);
    if (!open.Ok()) return false;
    // No table means nothing was ever kept, so there is nothing to delete and the call succeeds.
    if (!m_db.IsTableExist(L"qxstale")) return true;
    const std::wstring sql = L"delete from qxstale where userid = " + Id(userId) + L" and fileid = " + Id(fileId);
    return m_db.ExecDML(sql.c_str()) == SQLITE_OK;
}
