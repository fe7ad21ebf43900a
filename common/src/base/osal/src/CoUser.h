// Account database and the user and group identity of the process.
//
// CoUser answers the real and effective ids of the process, names for ids and
// ids for names, the groups of an account and its home directory, and switches
// the process's user and group ids. A switch made through the two-id forms
// (setUser(traceId, uid), setGroup(traceId, gid), pushUser, the guards) keeps
// a saved root id, so that it can be undone; setUser(int) is for good.
//
// The unit keeps process-wide state without a lock (the id stack, the
// group-list size hint): its operations are not meant to run on several
// threads at once. User and group ids belong to the whole process.
#ifndef VELORIN_CO_USER_H
#define VELORIN_CO_USER_H

#include <string>
#include <vector>

namespace Velorin {

class CoUser {
public:
    // Ids of the process; always true.
    static bool getRealID(int& id);
    static bool getEffectiveID(int& id);
    static bool getRealGroupID(int& id);
    static bool getEffectiveGroupID(int& id);

    // The ids recorded at load (or set since); always true.
    static bool getInitialRealID(int& id);
    static bool getInitialEffectiveID(int& id);
    static bool setInitialRealID(int id);
    static bool setInitialEffectiveID(int id);

    // Names and ids.
    static bool userIdToName(int uid, std::string& name);
    static int userNameToId(std::string name);
    static bool getRealUser(std::string& name);
    static bool getEffectiveUser(std::string& name);
    static bool groupIdToName(int gid, std::string& name);
    static int groupNameToId(std::string name);

    // Groups.
    static bool getGroup(std::string& name);
    static bool getGroup(int uid, int& gid);
    static bool getGroup(const char* name, int& gid);
    static bool getGroupIDs(std::vector<int>& ids, std::string user);
    static bool getGroups(std::vector<std::string>& names, std::string user);
    static bool getGroups(std::vector<std::string>& names);
    static bool getUsers(std::vector<std::string>& names);
    static bool isMember(int uid, int gid);

    // Account record of the real user.
    static bool getHomeDir(std::string& dir);
    static bool getPassword(std::string& text);

    static bool isValidUserId(int id) { return id != -1; }
    static bool isValidGroupId(int id) { return id != -1; }

    // Makes uid the process's user for good: group id and supplementary
    // groups first, then the user id. Any failure returns false before the
    // user id changes.
    static bool setUser(int uid);
    // Two-id switch to the account name.
    static bool setUser(std::string name);
    // Makes gid the process's group, for members only.
    static bool setGroup(int gid);
    // Two-id switch to the group name.
    static bool setGroup(std::string name);

    // Push the current (real, effective) user ids, then switch.
    static bool pushUser(int traceId, int uid);
    static bool pushUser(std::string name);
    // Pop the top pair and restore exactly that pair. The stack must not be
    // empty (the process stops otherwise).
    static bool popUser();

    // Posts the current real and effective ids at debug level.
    static void printUIDs();

    // Two-id switches: uid (gid) becomes both the real and the effective id;
    // a process that holds root keeps it as its saved id. traceId only
    // appears in trace messages.
    static bool setUser(int traceId, int uid);
    static bool setGroup(int traceId, int gid);

    // Scope guards. The user guards also point HOME at the home directory of
    // the user in force.
    class PushUserIdGuard {
    public:
        explicit PushUserIdGuard(int uid);
        PushUserIdGuard(int traceId, int uid);
        ~PushUserIdGuard();
        PushUserIdGuard(const PushUserIdGuard&) = delete;
        PushUserIdGuard& operator=(const PushUserIdGuard&) = delete;

    private:
        void init(int traceId, int uid);
        bool _switched;
        int _realId;
        int _effectiveId;
    };

    class PushGroupIdGuard {
    public:
        explicit PushGroupIdGuard(int gid);
        PushGroupIdGuard(int traceId, int gid);
        ~PushGroupIdGuard();
        PushGroupIdGuard(const PushGroupIdGuard&) = delete;
        PushGroupIdGuard& operator=(const PushGroupIdGuard&) = delete;

    private:
        void init(int traceId, int gid);
        bool _switched;
        int _realId;
        int _effectiveId;
    };

    class PushUserNameGuard {
    public:
        explicit PushUserNameGuard(std::string name);
        ~PushUserNameGuard();
        PushUserNameGuard(const PushUserNameGuard&) = delete;
        PushUserNameGuard& operator=(const PushUserNameGuard&) = delete;

    private:
        PushUserIdGuard _guard;
    };

private:
    CoUser() = delete;
};

} // namespace Velorin

#endif
