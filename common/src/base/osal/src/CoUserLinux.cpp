// Users and groups on Linux: account lookups through the reentrant NSS calls,
// identity switches through setresuid/setresgid so that a switch names the
// exact (real, effective) pair and leaves the saved id alone.
#include "CoUser.h"

#include "CoMsg.h"
#include "CoStackTrace.h"
#include "envVar.h"
#include "macros.h"
#include "CoPosixUtil.h"

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

// The argument names the CoMsg member to post through, and the temporary builder is then called
// with a printf-style format. It has to be a macro so that the file and line are those of the
// place that logs.
#define CO_LOG(post) ::Velorin::CoMsgBuilder<false>(__FILE__, __LINE__, ::Velorin::CoMsg::post)

namespace Velorin {

namespace {

// Trace level of user and group switching.
EnvVar<int> KZ_SUID_DEBUG = makeEnvVar<int>("KZ_SUID_DEBUG", 0);
RegEnvVar<int> regSuidDebug(__FILE__, KZ_SUID_DEBUG);

// Read during static initialisation, so both ids show how the process was started, whatever
// switches follow. A program started by user 1000 with root as its effective user gets 1000 and 0
// here; the setInitial methods can replace the values.
int s_initialRealId = static_cast<int>(getuid());
int s_initialEffectiveId = static_cast<int>(geteuid());

// Stack of (real, effective) user id pairs.
std::vector<std::pair<int, int>> UIDStack;

// Number of group slots offered to getgrouplist at first; every call leaves
// the number of groups it found.
int s_groupListHint = 256;

// The user whose home directory HOME last received from a user guard.
std::mutex s_homeLock;
// -1 stands for "no user yet" and never counts as a match in updateHome. Read and written under
// s_homeLock.
int s_homeUid = -1;

// The buffer starts at 8192 bytes and is doubled at most seven times, up to 1048576.
const size_t PW_BUFFER_SIZE = 8192;
const size_t MAX_RECORD_BUFFER = 1 << 20;

// Error and None are kept apart because callers log them differently, and getHomeDir falls back to
// the HOME variable only on None.
enum class Lookup { Error, None, Found };

// Outcome of a reentrant NSS lookup: 0 with a null result means no record;
// the codes below also mean "not found" for some NSS modules.
Lookup classify(int rc, const void* result)
{
    if (rc == 0)
        return result ? Lookup::Found : Lookup::None;
    if (rc == ENOENT || rc == ESRCH || rc == EBADF || rc == EPERM)
        return Lookup::None;
    return Lookup::Error;
}

// The texts in pw point into buf, so they last only as long as the record. A copied record would
// still point into the buffer of its source; callers copy the strings they want to keep.
struct PwRecord {
    passwd pw;
    std::vector<char> buf;
};

// As with PwRecord, the group name and member list point into buf and go away with it.
struct GrRecord {
    group gr;
    std::vector<char> buf;
};

// Runs one reentrant lookup, growing the buffer when the record does not fit.
template <class Rec, class Fn>
Lookup lookupRecord(Rec& rec, int& err, Fn call)
{
    size_t size = PW_BUFFER_SIZE;
    for (;;) {
        rec.buf.assign(size, 0);
        void* result = nullptr;
        int rc = call(rec.buf.data(), rec.buf.size(), &result);
        // ERANGE means that the record did not fit: a 20000-byte record fails at 8192 and 16384
        // and succeeds at 32768. An ERANGE at the maximum size is no longer retried and reaches
        // the caller as Lookup::Error.
        if (rc == ERANGE && size < MAX_RECORD_BUFFER) {
            size *= 2;
            continue;
        }
        err = rc;
        return classify(rc, result);
    }
}

Lookup lookupUid(int uid, PwRecord& rec, int& err)
{
    return lookupRecord(rec, err, [&](char* b, size_t n, void** res) {
        // The C call needs a pointer of its own type to fill, which cannot be passed as a void**,
        // so the result goes through this local. It stays null when there is no record, which is
        // what classify tests.
        passwd* out = nullptr;
        int rc = getpwuid_r(static_cast<uid_t>(uid), &rec.pw, b, n, &out);
        *res = out;
        return rc;
    });
}

Lookup lookupUserName(const char* name, PwRecord& rec, int& err)
{
    return lookupRecord(rec, err, [&](char* b, size_t n, void** res) {
        passwd* out = nullptr;
        int rc = getpwnam_r(name, &rec.pw, b, n, &out);
        *res = out;
        return rc;
    });
}

Lookup lookupGid(int gid, GrRecord& rec, int& err)
{
    return lookupRecord(rec, err, [&](char* b, size_t n, void** res) {
        group* out = nullptr;
        int rc = getgrgid_r(static_cast<gid_t>(gid), &rec.gr, b, n, &out);
        *res = out;
        return rc;
    });
}

Lookup lookupGroupName(const char* name, GrRecord& rec, int& err)
{
    return lookupRecord(rec, err, [&](char* b, size_t n, void** res) {
        group* out = nullptr;
        int rc = getgrnam_r(name, &rec.gr, b, n, &out);
        *res = out;
        return rc;
    });
}

int suidDebug()
{
    return KZ_SUID_DEBUG.getValue();
}

// The levels add up: 1 logs failures, 2 also prints the current ids after each switch, successful
// or not, and 3 adds a stack trace. The error comes in as a parameter because calls made since the
// failure may have changed errno.
void traceSwitch(bool failed, const char* what, int traceId, int id, int err)
{
    int level = suidDebug();
    if (level >= 1 && failed)
        CO_LOG(postDebug)("ERROR setting %s (%d, %d): %s", what, traceId, id, systemErrorText(err).c_str());
    if (level >= 2)
        CoUser::printUIDs();
    if (level >= 3)
        CoStackTracePrint(10, nullptr, nullptr);
}

// Makes the effective user id root, and then the real one, so that the
// saved id is root too. Returns 0 or the error of the first failing call.
int becomeRoot()
{
    // The effective id must come first, since it gives the privilege to change the real one.
    // setreuid is used for the second step because setting the real id also copies the effective
    // id into the saved one, which setresuid with -1 would not do. Ids (1000, 1000, saved 0)
    // become (1000, 0, 0) and then (0, 0, 0).
    if (geteuid() != 0 && setresuid(static_cast<uid_t>(-1), 0, static_cast<uid_t>(-1)) != 0)
        return errno;
    if (getuid() != 0 && setreuid(0, static_cast<uid_t>(-1)) != 0)
        return errno;
    return 0;
}

// Supplementary groups of the account uid, with the current effective group
// as its primary group.
void setSupplementaryGroupsOf(int uid)
{
    std::string name;
    if (!CoUser::userIdToName(uid, name)) {
        CO_LOG(postDebug)("Unable to set supplemental group to effective user: %s", "no such account");
        return;
    }
    // Passing the effective group keeps a group chosen earlier through setGroup in the list, where
    // the primary group of the account might differ. A failure is only logged, so the user switch
    // itself goes on.
    if (initgroups(name.c_str(), getegid()) != 0)
        CO_LOG(postDebug)("Unable to set supplemental group to effective user: %s", systemErrorText(errno).c_str());
}

// The two-id switch, generalised to an exact (real, effective) target:
// setUser(traceId, uid) asks for (uid, uid), a restore asks for the pair
// that was saved. A process that holds root keeps it as its saved id.
bool switchUserIds(int traceId, int realId, int effectiveId)
{
    const uid_t r = static_cast<uid_t>(realId);
    const uid_t e = static_cast<uid_t>(effectiveId);
    // When both ids already match, no system call that changes ids is made; the request is still
    // traced and succeeds.
    const bool change = (getuid() != r || geteuid() != e);

    // Changing to arbitrary ids needs root. A failure here is not final: without root the system
    // still accepts ids the process already holds as real, effective or saved, so the switch below
    // is tried anyway. A switch to effective root is left out because it has its own step further
    // down.
    if (change && effectiveId > 0 && realId >= 0) {
        int err = becomeRoot();
        if (err != 0)
            CO_LOG(postWarning)("ERROR setting UID to 0: %s", systemErrorText(err).c_str());
    }

    // The supplementary groups of the target are set while root is held,
    // before the switch; without root they can only be tried afterwards.
    const bool groupsFirst = effectiveId > 0 && geteuid() == 0;
    if (groupsFirst && change)
        setSupplementaryGroupsOf(effectiveId);

    bool ok = true;
    int err = 0;
    if (realId < 0 || effectiveId < 0) {
        // -1 would mean "unchanged" to the system: no such user.
        ok = false;
        err = EINVAL;
    } else if (change) {
        // Effective root is taken back first, so that the next call may set any real id: with
        // (1000, 1000, saved 0), a request for (1001, 0) goes through (1000, 0, 0). The result is
        // ignored because the next call fails and reports the error if root was not available.
        if (effectiveId == 0 && geteuid() != 0)
            (void)setresuid(static_cast<uid_t>(-1), 0, static_cast<uid_t>(-1));
        // The -1 keeps the saved id, which is what makes the switch reversible. From (0, 0, saved
        // 0) a switch to 1000 gives (1000, 1000, saved 0), and a later request for (0, 0) can
        // regain root from the saved id.
        if (setresuid(r, e, static_cast<uid_t>(-1)) != 0) {
            ok = false;
            err = errno;
        }
    }

    // Reached only when root was not in force before the switch. A failure is logged and does not
    // change the result.
    if (ok && change && effectiveId > 0 && !groupsFirst)
        setSupplementaryGroupsOf(effectiveId);

    traceSwitch(!ok, "UID", traceId, effectiveId, err);
    return ok;
}

// The two-id group switch, generalised to an exact (real, effective) target.
// Root is borrowed for the change when needed and the user ids in force
// before are given back exactly.
bool switchGroupIds(int traceId, int realGid, int effectiveGid)
{
    const gid_t rg = static_cast<gid_t>(realGid);
    const gid_t eg = static_cast<gid_t>(effectiveGid);
    // A request for the group pair already in force borrows nothing and changes nothing.
    const bool change = (getgid() != rg || getegid() != eg);

    const uid_t ru = getuid();
    const uid_t eu = geteuid();
    bool borrowed = false;
    // Only the effective user id is raised, so the real and saved ids stay as they were. This
    // works when one of those two is 0; otherwise the group change is still tried with the
    // privileges at hand.
    if (change && eu != 0 && realGid >= 0 && effectiveGid >= 0) {
        if (setresuid(static_cast<uid_t>(-1), 0, static_cast<uid_t>(-1)) != 0)
            CO_LOG(postWarning)("ERROR setting UID or GID to 0: %s", systemErrorText(errno).c_str());
        else
            borrowed = true;
    }

    bool ok = true;
    int err = 0;
    if (realGid < 0 || effectiveGid < 0) {
        ok = false;
        err = EINVAL;
    } else if (change && setresgid(rg, eg, static_cast<gid_t>(-1)) != 0) {
        ok = false;
        err = errno;
    }

    // Runs whether or not the group change succeeded, so borrowed root is handed back on both
    // paths: (1000, 1000, saved 0) goes to (1000, 0, 0) for the change and then returns to (1000,
    // 1000, 0).
    if (borrowed && (getuid() != ru || geteuid() != eu)) {
        if (setresuid(ru, eu, static_cast<uid_t>(-1)) != 0)
            CO_LOG(postWarning)("ERROR setting UID to %d: %s", static_cast<int>(eu), systemErrorText(errno).c_str());
    }

    traceSwitch(!ok, "GID", traceId, effectiveGid, err);
    return ok;
}

// Points HOME at the home directory of uid, once per user.
bool updateHome(int uid)
{
    {
        std::lock_guard<std::mutex> lock(s_homeLock);
        // A repeated request for the same user ends here, without an account lookup and without
        // writing HOME again.
        if (uid != -1 && uid == s_homeUid)
            return true;
    }
    PwRecord rec;
    int err = 0;
    switch (lookupUid(uid, rec, err)) {
    case Lookup::Error:
        CO_LOG(postError)("getpwuid(%d) failed: %s", uid, systemErrorText(err).c_str());
        return false;
    case Lookup::None:
        CO_LOG(postError)("No record for uid %d, HOME directory not changed", uid);
        return false;
    case Lookup::Found:
        break;
    }
    // An account without a home directory sets HOME to an empty text; it does not unset it.
    const char* dir = rec.pw.pw_dir ? rec.pw.pw_dir : "";
    if (setenv("HOME", dir, 1) != 0) {
        CO_LOG(postError)("Failed setting HOME directory: %s", systemErrorText(errno).c_str());
        return false;
    }
    std::lock_guard<std::mutex> lock(s_homeLock);
    // Stored only after setenv has succeeded, so that a failed attempt is tried again on the next
    // call.
    s_homeUid = uid;
    CO_LOG(postNotice)("HOME is now '%s'", dir);
    return true;
}

// A decimal number filling the whole text, or -1.
int parseDecimalId(const std::string& text)
{
    if (text.empty())
        return -1;
    // strtol reports overflow through errno and does not clear it on success, so it is reset
    // first. "100" gives 100, while "12a", "-5" and "2147483648" give -1. Leading blanks are
    // accepted because strtol skips them.
    errno = 0;
    char* end = nullptr;
    long v = strtol(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0' || v < 0 || v > INT_MAX)
        return -1;
    return static_cast<int>(v);
}

} // namespace

bool CoUser::getRealID(int& id)
{
    id = static_cast<int>(getuid());
    return true;
}

bool CoUser::getEffectiveID(int& id)
{
    id = static_cast<int>(geteuid());
    return true;
}

bool CoUser::getRealGroupID(int& id)
{
    id = static_cast<int>(getgid());
    return true;
}

bool CoUser::getEffectiveGroupID(int& id)
{
    id = static_cast<int>(getegid());
    return true;
}

bool CoUser::getInitialRealID(int& id)
{
    id = s_initialRealId;
    return true;
}

bool CoUser::getInitialEffectiveID(int& id)
{
    id = s_initialEffectiveId;
    return true;
}

bool CoUser::setInitialRealID(int id)
{
    s_initialRealId = id;
    return true;
}

bool CoUser::setInitialEffectiveID(int id)
{
    s_initialEffectiveId = id;
    return true;
}

// False covers both a missing account and a failed lookup, and name then keeps its old content.
bool CoUser::userIdToName(int uid, std::string& name)
{
    PwRecord rec;
    int err = 0;
    if (lookupUid(uid, rec, err) != Lookup::Found)
        return false;
    name = rec.pw.pw_name;
    return true;
}

// Returns -1 for an unknown name as well as for a failed lookup, so callers have to test for it
// before using the id.
int CoUser::userNameToId(std::string name)
{
    PwRecord rec;
    int err = 0;
    if (lookupUserName(name.c_str(), rec, err) != Lookup::Found)
        return -1;
    return static_cast<int>(rec.pw.pw_uid);
}

bool CoUser::getRealUser(std::string& name)
{
    return userIdToName(static_cast<int>(getuid()), name);
}

bool CoUser::getEffectiveUser(std::string& name)
{
    return userIdToName(static_cast<int>(geteuid()), name);
}

bool CoUser::groupIdToName(int gid, std::string& name)
{
    GrRecord rec;
    int err = 0;
    if (lookupGid(gid, rec, err) == Lookup::Found) {
        name = rec.gr.gr_name;
        return true;
    }
    // A positive id that yields no group record is shown as its number, so 4711 becomes "4711" and
    // the call succeeds. Only ids of 0 or less can fail.
    if (gid > 0) {
        name = std::to_string(gid);
        return true;
    }
    return false;
}

int CoUser::groupNameToId(std::string name)
{
    GrRecord rec;
    int err = 0;
    if (lookupGroupName(name.c_str(), rec, err) == Lookup::Found)
        return static_cast<int>(rec.gr.gr_gid);
    // Accepts the numeric text that groupIdToName may produce. The name lookup comes first, so a
    // group really named "100" wins over the group id 100.
    return parseDecimalId(name);
}

bool CoUser::getGroup(std::string& name)
{
    return groupIdToName(static_cast<int>(getegid()), name);
}

// Gives the primary group from the account record, not the group in force; gid is left alone on
// failure.
bool CoUser::getGroup(int uid, int& gid)
{
    PwRecord rec;
    int err = 0;
    switch (lookupUid(uid, rec, err)) {
    case Lookup::Error:
        CO_LOG(postError)("getpwuid(%d) failed: %s", uid, systemErrorText(err).c_str());
        return false;
    case Lookup::None:
        CO_LOG(postWarning)("getpwuid(%d) failed: user not found", uid);
        return false;
    case Lookup::Found:
        break;
    }
    gid = static_cast<int>(rec.pw.pw_gid);
    return true;
}

bool CoUser::getGroup(const char* name, int& gid)
{
    // A null name is looked up as an empty one, which also keeps the log messages below from
    // formatting a null pointer.
    const char* n = name ? name : "";
    PwRecord rec;
    int err = 0;
    switch (lookupUserName(n, rec, err)) {
    case Lookup::Error:
        CO_LOG(postError)("getpwnam(%s) failed: %s", n, systemErrorText(err).c_str());
        return false;
    case Lookup::None:
        CO_LOG(postWarning)("getpwnam(%s) failed: user not found", n);
        return false;
    case Lookup::Found:
        break;
    }
    gid = static_cast<int>(rec.pw.pw_gid);
    return true;
}

bool CoUser::getGroupIDs(std::vector<int>& ids, std::string user)
{
    PwRecord rec;
    int err = 0;
    if (lookupUserName(user.c_str(), rec, err) != Lookup::Found)
        return false;

    // The count left by the previous call sets the first buffer size, with at least one slot.
    // Slots are filled with -1 so that those never written can be told apart below.
    int count = s_groupListHint > 0 ? s_groupListHint : 1;
    std::vector<gid_t> buf(static_cast<size_t>(count), static_cast<gid_t>(-1));
    // A group list that grows between two calls makes the second one too
    // small again: retry a few times with the count the system asks for.
    for (int attempt = 0; attempt < 8; ++attempt) {
        // n goes in as the number of slots and comes back as the number of groups. If the last
        // user had 5 groups and this one has 12, the first call fails with n at 12, the buffer
        // grows to 12 and the second call succeeds.
        int n = static_cast<int>(buf.size());
        if (getgrouplist(user.c_str(), rec.pw.pw_gid, buf.data(), &n) != -1) {
            count = n;
            break;
        }
        // If the returned count is no larger than the buffer, it gives no usable size, so the
        // buffer is doubled to make sure that each retry offers more room.
        size_t want = n > static_cast<int>(buf.size()) ? static_cast<size_t>(n) : buf.size() * 2;
        buf.resize(want, static_cast<gid_t>(-1));
        count = static_cast<int>(buf.size());
    }
    s_groupListHint = count;

    // Cleared only after the account was found, so a false result leaves the caller's list as it
    // was.
    ids.clear();
    for (int i = 0; i < count && i < static_cast<int>(buf.size()); ++i) {
        // Matters when every attempt was too small: count is then the size of the enlarged buffer,
        // and the first -1 marks the end of the ids actually written.
        if (buf[static_cast<size_t>(i)] == static_cast<gid_t>(-1))
            break;
        ids.push_back(static_cast<int>(buf[static_cast<size_t>(i)]));
    }
    return true;
}

// Groups without a readable record are left out, so the list can be shorter than the one from
// getGroupIDs and the two must not be matched by position.
bool CoUser::getGroups(std::vector<std::string>& names, std::string user)
{
    std::vector<int> ids;
    if (!getGroupIDs(ids, user))
        return false;
    names.clear();
    for (int gid : ids) {
        GrRecord rec;
        int err = 0;
        if (lookupGid(gid, rec, err) == Lookup::Found)
            names.push_back(rec.gr.gr_name);
    }
    return true;
}

bool CoUser::getGroups(std::vector<std::string>& names)
{
    std::string user;
    if (!getEffectiveUser(user))
        return false;
    return getGroups(names, user);
}

// Appends to names without clearing it, unlike getGroups. The enumeration position belongs to the
// whole process and getpwent may reuse its storage, so each name is copied before the next call.
// False means that no account was listed.
bool CoUser::getUsers(std::vector<std::string>& names)
{
    bool any = false;
    setpwent();
    while (passwd* pw = getpwent()) {
        names.push_back(pw->pw_name);
        any = true;
    }
    endpwent();
    return any;
}

// The primary group counts too, because getGroupIDs passes it to getgrouplist, which includes it
// in the result. An unknown user is a member of nothing.
bool CoUser::isMember(int uid, int gid)
{
    std::string name;
    if (!userIdToName(uid, name))
        return false;
    std::vector<int> ids;
    if (!getGroupIDs(ids, name))
        return false;
    for (int id : ids)
        if (id == gid)
            return true;
    return false;
}

// Looks up the real user, not the effective one. The account record takes precedence over HOME,
// which serves only when the user has no record; a failed lookup returns false without trying it.
bool CoUser::getHomeDir(std::string& dir)
{
    int uid = static_cast<int>(getuid());
    PwRecord rec;
    int err = 0;
    switch (lookupUid(uid, rec, err)) {
    case Lookup::Error:
        CO_LOG(postError)("getpwuid(%d) failed: %s", uid, systemErrorText(err).c_str());
        return false;
    case Lookup::Found:
        dir = rec.pw.pw_dir ? rec.pw.pw_dir : "";
        return true;
    case Lookup::None:
        break;
    }
    const char* home = getenv("HOME");
    if (!home) {
        CO_LOG(postError)("Failed getting HOME directory.");
        return false;
    }
    dir = home;
    return true;
}

bool CoUser::getPassword(std::string& text)
{
    PwRecord rec;
    int err = 0;
    if (lookupUid(static_cast<int>(getuid()), rec, err) != Lookup::Found)
        return false;
    text = rec.pw.pw_passwd ? rec.pw.pw_passwd : "";
    return true;
}

// The lasting switch, in contrast to the two-argument overload, which leaves the saved id alone.
// An id without an account record is refused before anything is changed.
bool CoUser::setUser(int uid)
{
    PwRecord rec;
    int err = 0;
    switch (lookupUid(uid, rec, err)) {
    case Lookup::Error:
        CO_LOG(postWarning)("Failed retrieving record of user %d: %s", uid, systemErrorText(err).c_str());
        return false;
    case Lookup::None:
        CO_LOG(postWarning)("No record of user %d", uid);
        return false;
    case Lookup::Found:
        break;
    }

    uid_t r, e, s;
    getresuid(&r, &e, &s);
    const uid_t target = static_cast<uid_t>(uid);
    // Already this user for good: there is nothing left to change, and the
    // group steps would need privileges the process no longer has.
    if (uid != 0 && r == target && e == target && s == target)
        return true;

    // A process that switched away from root with the two-id switch takes it
    // back first, so that the change below is for good.
    if (e != 0 && (r == 0 || s == 0))
        (void)setresuid(static_cast<uid_t>(-1), 0, static_cast<uid_t>(-1));

    // Supplementary groups and the group id must be set before the user id, since setuid gives up
    // the privilege both of them need.
    if (initgroups(rec.pw.pw_name, rec.pw.pw_gid) != 0) {
        CO_LOG(postWarning)("Unable to set supplemental groups for %s(%d): %s", rec.pw.pw_name,
                     static_cast<int>(rec.pw.pw_uid), systemErrorText(errno).c_str());
        return false;
    }
    if (setgid(rec.pw.pw_gid) != 0) {
        CO_LOG(postWarning)("setgid(%d): %s", static_cast<int>(rec.pw.pw_gid), systemErrorText(errno).c_str());
        return false;
    }
    // With effective root, setuid sets the real, effective and saved ids together, so there is no
    // root left to return to. Starting at (0, 1000, saved 0), a request for 1001 first regains (0,
    // 0, 0) and ends at (1001, 1001, 1001).
    if (setuid(target) != 0) {
        CO_LOG(postWarning)("setuid(%d): %s", uid, systemErrorText(errno).c_str());
        return false;
    }
    return true;
}

bool CoUser::setGroup(int gid)
{
    // A negative id is treated as a request for no change and succeeds, as does the group already
    // in force.
    if (gid < 0 || static_cast<gid_t>(gid) == getegid())
        return true;
    // Membership is a first test that gives a clear message. The decision stays with setgid, which
    // without root accepts only the real or saved group id.
    if (geteuid() != 0) {
        std::string user;
        std::vector<int> ids;
        bool member = false;
        if (getEffectiveUser(user) && getGroupIDs(ids, user)) {
            for (int id : ids)
                if (id == gid)
                    member = true;
        }
        if (!member) {
            CO_LOG(postWarning)("Cannot change group: user %d is not a member of group %d",
                         static_cast<int>(geteuid()), gid);
            return false;
        }
    }
    if (setgid(static_cast<gid_t>(gid)) != 0) {
        CO_LOG(postWarning)("setgid(%d): %s", gid, systemErrorText(errno).c_str());
        return false;
    }
    return true;
}

bool CoUser::setUser(std::string name)
{
    int uid = userNameToId(name);
    if (uid == -1)
        return false;
    if (uid != 0)
        return setUser(0, uid);
    // The first argument is only the trace id, so real and effective id both become 0, whatever
    // the initial real id was.
    return setUser(s_initialRealId, 0);
}

bool CoUser::setGroup(std::string name)
{
    // Numeric texts work here too, through groupNameToId.
    int gid = groupNameToId(name);
    if (gid == -1)
        return false;
    return setGroup(0, gid);
}

bool CoUser::setUser(int traceId, int uid)
{
    return switchUserIds(traceId, uid, uid);
}

bool CoUser::setGroup(int traceId, int gid)
{
    return switchGroupIds(traceId, gid, gid);
}

// The pair in force is saved before the switch and stays on the stack even when the switch fails,
// so every push needs its popUser regardless of the result.
bool CoUser::pushUser(int traceId, int uid)
{
    UIDStack.emplace_back(static_cast<int>(getuid()), static_cast<int>(geteuid()));
    return setUser(traceId, uid);
}

bool CoUser::pushUser(std::string name)
{
    UIDStack.emplace_back(static_cast<int>(getuid()), static_cast<int>(geteuid()));
    return setUser(name);
}

// Pops in reverse order of the pushes and needs at least one entry. Both ids come back exactly: a
// push at (1000, 0) returns to (1000, 0), which the one-id setUser could not express. The entry is
// gone even if the restore fails.
bool CoUser::popUser()
{
    KZ_ASSERT(!UIDStack.empty());
    std::pair<int, int> ids = UIDStack.back();
    UIDStack.pop_back();
    return switchUserIds(ids.first, ids.first, ids.second);
}

void CoUser::printUIDs()
{
    CO_LOG(postDebug)("APPLICATION CURRENT REAL USER       UID: %d, GID: %d\n", static_cast<int>(getuid()),
                  static_cast<int>(getgid()));
    CO_LOG(postDebug)("APPLICATION CURRENT EFFECTIVE USER  UID: %d, GID: %d\n", static_cast<int>(geteuid()),
                  static_cast<int>(getegid()));
}

// --- guards -----------------------------------------------------------------

CoUser::PushUserIdGuard::PushUserIdGuard(int uid)
{
    init(static_cast<int>(geteuid()), uid);
}

CoUser::PushUserIdGuard::PushUserIdGuard(int traceId, int uid)
{
    init(traceId, uid);
}

void CoUser::PushUserIdGuard::init(int traceId, int uid)
{
    _switched = false;
    _realId = static_cast<int>(getuid());
    _effectiveId = static_cast<int>(geteuid());
    // The trace id is also compared with the real id. With (1000, 0) in force, a guard for 0
    // passes trace id 0, which differs from 1000, so setUser runs and makes both ids 0. With
    // (1000, 1000) and a guard for 1000 nothing is switched.
    if (traceId != _realId || uid != _effectiveId)
        _switched = CoUser::setUser(traceId, uid);
    updateHome(uid);
}

CoUser::PushUserIdGuard::~PushUserIdGuard()
{
    // Ids are restored only if this guard changed them. Nested guards must end in reverse order,
    // since each restores the pair it found.
    if (_switched)
        switchUserIds(_realId, _realId, _effectiveId);
    // HOME is set from the account record of the earlier effective user, not from the text it held
    // before the guard.
    updateHome(_effectiveId);
}

CoUser::PushGroupIdGuard::PushGroupIdGuard(int gid)
{
    init(static_cast<int>(getegid()), gid);
}

CoUser::PushGroupIdGuard::PushGroupIdGuard(int traceId, int gid)
{
    init(traceId, gid);
}

void CoUser::PushGroupIdGuard::init(int traceId, int gid)
{
    _switched = false;
    _realId = static_cast<int>(getgid());
    _effectiveId = static_cast<int>(getegid());
    // Works like the user guard, comparing the trace id with the real group, but does not touch
    // HOME.
    if (!(traceId == _realId && gid == _effectiveId))
        _switched = CoUser::setGroup(traceId, gid);
}

CoUser::PushGroupIdGuard::~PushGroupIdGuard()
{
    if (_switched)
        switchGroupIds(_realId, _realId, _effectiveId);
}

// An unknown name turns into -1, which switchUserIds refuses with EINVAL; the inner guard then
// counts as not switched and its destructor leaves the ids alone.
CoUser::PushUserNameGuard::PushUserNameGuard(std::string name)
    : _guard(CoUser::userNameToId(name))
{
}

CoUser::PushUserNameGuard::~PushUserNameGuard() = default;

} // namespace Velorin
