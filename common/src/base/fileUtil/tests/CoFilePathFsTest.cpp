// File-system operations of CoFilePath.
#include "CoFilePath.h"

#include "CoException.h"
#include "CoUmask.h"
#include "fileTestUtil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

using Velorin::CoException;
using Velorin::CoFilePath;
using Velorin::CoUmask;
using fileTest::inChild;
using fileTest::ScratchDir;
using fileTest::thrown;
using fileTest::writeFile;

namespace {

typedef CoFilePath::Permissions Perm;
// Asks for 0755: 7 for the user, read plus execute for group and others. The process umask can
// still take bits away when a directory is created.
const Perm kDirPerm(CoFilePath::ALL_ACCESS, CoFilePath::READ | CoFilePath::EXECUTE,
                    CoFilePath::READ | CoFilePath::EXECUTE);

// Expected messages come from the same strerror table as the system's own text, so comparisons do
// not depend on wording or locale. The copy into a string matters because a later strerror call
// may reuse its buffer.
std::string errText(int err)
{
    return std::strerror(err);
}

// Uses lstat, so a link would report its own mode and not its target's. The mask keeps the set-id
// and sticky bits besides the nine permission bits. A failed look-up gives 0, which makes a
// comparison with a non-zero mode fail.
mode_t modeOf(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// An unprivileged account to drop to (copied: later look-ups reuse the
// system's record).
struct Account {
    // Must be checked before the ids are used: when it is false both ids are still 0, which is
    // root, and dropping to them would drop nothing.
    bool found = false;
    uid_t pw_uid = 0;
    gid_t pw_gid = 0;
    std::string name;
};

Account nobody()
{
    Account a;
    if (const struct passwd* pw = ::getpwnam("nobody")) {
        a.found = true;
        a.pw_uid = pw->pw_uid;
        a.pw_gid = pw->pw_gid;
        a.name = pw->pw_name;
    }
    return a;
}

bool dropTo(const Account& pw)
{
    // The order matters: once setuid has given up root, the process may no longer change its
    // groups. Supplementary groups go first, so none of root's memberships survive. The chain
    // stops at the first failure and returns false.
    return ::setgroups(0, nullptr) == 0 && ::setgid(pw.pw_gid) == 0 && ::setuid(pw.pw_uid) == 0;
}

} // namespace

TEST(FilePathFs, QueriesOnFilesDirectoriesAndLinks)
{
    ScratchDir dir;
    const std::string file = dir / "file.txt";
    writeFile(file, "12345");
    // Sets the mode explicitly so that the umask in force when the file was written cannot
    // influence the checks below.
    ASSERT_EQ(0, ::chmod(file.c_str(), 0640));
    ASSERT_EQ(0, ::symlink("file.txt", (dir / "link").c_str()));

    CoFilePath f(file);
    EXPECT_TRUE(f.exists());
    EXPECT_TRUE(f.access(CoFilePath::READ | CoFilePath::WRITE));
    // 0640 has no execute bit, so an ordinary user must be refused. For root the second operand
    // makes the whole condition false, so access's answer does not matter there.
    EXPECT_FALSE(f.access(CoFilePath::EXECUTE) && ::geteuid() != 0);
    EXPECT_TRUE(f.isFile());
    EXPECT_FALSE(f.isDirectory());
    EXPECT_FALSE(f.isSymLink());
    EXPECT_EQ(5, f.size());
    struct stat st;
    ASSERT_EQ(0, ::stat(file.c_str(), &st));
    EXPECT_EQ(st.st_mtime, f.lastModified());
    // 0640 splits into 6, 4 and 0: read and write for the user, read for the group, nothing for
    // others.
    Perm p = f.getPermissions();
    EXPECT_EQ(CoFilePath::READ | CoFilePath::WRITE, p.userMode());
    EXPECT_EQ(CoFilePath::READ, p.groupMode());
    EXPECT_EQ(CoFilePath::NONE, p.otherMode());

    CoFilePath link(dir / "link");
    EXPECT_TRUE(link.isSymLink());
    EXPECT_TRUE(link.isFile()); // kinds follow links
    EXPECT_EQ(f.realPath(), link.realPath());

    CoFilePath d(dir.path());
    EXPECT_TRUE(d.isDirectory());
    EXPECT_FALSE(d.isFile());

    // A missing object is no error for the existence and kind questions;
    // the others throw with the system's text.
    CoFilePath missing(dir / "missing");
    EXPECT_FALSE(missing.exists());
    EXPECT_FALSE(missing.isFile());
    EXPECT_FALSE(missing.isDirectory());
    EXPECT_FALSE(missing.isSymLink());
    // In the compared text the system's message stands before the bar and the operation's own
    // message after it. These queries add none, so nothing follows the bar.
    EXPECT_EQ(errText(ENOENT) + "|", thrown([&] { missing.size(); }));
    EXPECT_EQ(errText(ENOENT) + "|", thrown([&] { missing.getPermissions(); }));
    EXPECT_EQ(errText(ENOENT) + "|", thrown([&] { missing.lastModified(); }));
    EXPECT_EQ(errText(ENOENT) + "|", thrown([&] { missing.realPath(); }));

    // Kinds that are not files or directories are not cached: the object
    // may appear later.
    EXPECT_FALSE(missing.isFile());
    // The same object is asked again after the file appears, so a remembered "no" from the calls
    // above would make the next check fail.
    writeFile(missing.getPath(), "");
    EXPECT_TRUE(missing.isFile());
}

TEST(FilePathFs, AccessErrorsOtherThanMissingThrow)
{
    ScratchDir dir;
    writeFile(dir / "file.txt", "");
    // The link names itself, so resolving it cannot end and the system reports ELOOP.
    ASSERT_EQ(0, ::symlink("loop", (dir / "loop").c_str()));

    // Each path fails for a reason other than a missing entry: a regular file used as a directory,
    // an endless link, and a 300-character name where Linux allows 255. Here exists() must throw,
    // with the path after the bar.
    struct Case {
        std::string path;
        int err;
    } cases[] = {
        {dir / "file.txt/child", ENOTDIR},
        {dir / "loop", ELOOP},
        {dir / std::string(300, 'n'), ENAMETOOLONG},
    };
    for (const Case& c : cases)
        EXPECT_EQ(errText(c.err) + "|" + c.path, thrown([&] { CoFilePath(c.path).exists(); })) << c.path;
}

TEST(FilePathFs, CreateDirOptionMatrix)
{
    using O = CoFilePath;
    struct Case {
        const char* name;
        // When true, the directory is made with mode 0700 before createDir runs.
        bool exists;
        CoFilePath::CreateDirOptions options;
        int err; // 0: no throw
    } cases[] = {
        {"new", false, O::CREATE_DIR_NO_OPTION, 0},
        {"old", true, O::CREATE_DIR_NO_OPTION, EEXIST},
        {"old", true, O::CREATE_DIR_AND_PARENTS, EEXIST},
        {"old", true, O::CREATE_DIR_NO_ALREADY_EXISTS_ERROR, 0},
        {"old", true, O::CREATE_DIR_AND_PARENTS | O::CREATE_DIR_NO_ALREADY_EXISTS_ERROR, 0},
        {"a/b/c", false, O::CREATE_DIR_NO_OPTION, ENOENT},
        {"a/b/c", false, O::CREATE_DIR_NO_ALREADY_EXISTS_ERROR, ENOENT},
        {"a/b/c", false, O::CREATE_DIR_AND_PARENTS, 0},
        {"a/b/c/", false, O::CREATE_DIR_AND_PARENTS | O::CREATE_DIR_NO_ALREADY_EXISTS_ERROR, 0},
        {"file/sub", false, O::CREATE_DIR_AND_PARENTS, ENOTDIR},
    };
    CoUmask::Guard umask(022);
    for (const Case& c : cases) {
        // A fresh directory for each row, because several rows reuse the names "old" and "a/b/c"
        // and must not find what an earlier row made.
        ScratchDir dir;
        // Gives the "file/sub" row a regular file as its parent, which even CREATE_DIR_AND_PARENTS
        // cannot turn into a directory.
        writeFile(dir / "file", "");
        const std::string path = dir / c.name;
        if (c.exists) {
            ASSERT_EQ(0, ::mkdir(path.c_str(), 0700));
        }
        // The message names the full requested path even when a missing parent is the cause, as
        // with "a/b/c".
        const std::string expected = c.err ? errText(c.err) + "|mkdir " + path : "no throw";
        EXPECT_EQ(expected, thrown([&] { CoFilePath(path).createDir(Perm(7, 5, 5), c.options); }))
            << c.name << " options " << c.options.bits();
        if (!c.err) {
            EXPECT_TRUE(CoFilePath(path).isDirectory()) << c.name;
        }
        // Rows whose directory existed beforehand are left out, since that one was made with 0700
        // and not by createDir.
        if (!c.err && !c.exists) {
            // Every created level gets the permissions, less the umask.
            EXPECT_EQ(0755u, modeOf(path)) << c.name;
            // For "new" the parent is the scratch directory itself, so that must have mode 0755 as
            // well.
            EXPECT_EQ(0755u, modeOf(CoFilePath(path).directoryName())) << c.name;
        }
    }

    // The umask applies.
    ScratchDir dir;
    CoUmask::Guard strict(077);
    // 0777 less 077 leaves 0700.
    CoFilePath(dir / "private").createDir(Perm(7, 7, 7), O::CREATE_DIR_NO_OPTION);
    EXPECT_EQ(0700u, modeOf(dir / "private"));
}

TEST(FilePathFs, CreateRemoveLinkAndRename)
{
    ScratchDir dir;
    CoUmask::Guard umask(022);
    CoFilePath file(dir / "f.dat");

    // 6, 6, 0 less the umask 022 gives 0640: the group loses its write bit. The final true makes
    // an existing file an error, as the next call shows.
    file.createFile(Perm(CoFilePath::READ | CoFilePath::WRITE, CoFilePath::READ | CoFilePath::WRITE, 0), true);
    EXPECT_EQ(0640u, modeOf(file.getPath()));
    EXPECT_EQ(errText(EEXIST) + "|", thrown([&] { file.createFile(Perm(), true); }));
    writeFile(file.getPath(), "data");
    file.createFile(Perm(), false); // truncates
    EXPECT_EQ(0, file.size());

    file.chmod(Perm(CoFilePath::ALL_ACCESS, CoFilePath::NONE, CoFilePath::EXECUTE));
    EXPECT_EQ(0701u, modeOf(file.getPath()));
    CoFilePath missing(dir / "missing");
    EXPECT_EQ(errText(ENOENT) + "|chmod " + missing.getPath(), thrown([&] { missing.chmod(Perm()); }));

    CoFilePath soft(dir / "soft"), hard(dir / "hard");
    soft.createLink(file, true);
    // The flag chooses the kind of link: true makes a symbolic one, false a hard one. The equal
    // inode numbers below prove that the hard link is a second name for the same file.
    hard.createLink(file, false);
    EXPECT_TRUE(soft.isSymLink());
    EXPECT_FALSE(hard.isSymLink());
    struct stat a, b;
    ASSERT_EQ(0, ::stat(file.path(), &a));
    ASSERT_EQ(0, ::stat(hard.path(), &b));
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_EQ(errText(EEXIST) + "|", thrown([&] { soft.createLink(file, true); }));

    // Renaming moves the path to the new name and forgets the cached kind.
    CoFilePath moved(dir / "moved.dat");
    // Asking for the kind before the move gives the object something to cache.
    ASSERT_TRUE(file.isFile());
    file.renameTo(moved);
    EXPECT_EQ(moved.getPath(), file.getPath());
    EXPECT_TRUE(file.exists());
    EXPECT_STREQ("dat", file.extension());
    CoFilePath gone(dir / "gone");
    EXPECT_EQ(errText(ENOENT) + "|", thrown([&] { gone.renameTo(CoFilePath(dir / "x")); }));
    // A failed rename must leave the object's path as it was.
    EXPECT_EQ(dir / "gone", gone.getPath());

    soft.removeFile(CoFilePath::REMOVE_FILE_NO_OPTION);
    EXPECT_FALSE(soft.isSymLink());
    EXPECT_TRUE(file.exists()); // the link went, not its target
    // The link is already gone, so this passes only because the option accepts a missing file. The
    // same call without the option reports ENOENT next.
    soft.removeFile(CoFilePath::REMOVE_FILE_NO_NO_SUCH_FILE_ERROR);
    EXPECT_EQ(errText(ENOENT) + "|unlink " + soft.getPath(),
              thrown([&] { soft.removeFile(CoFilePath::REMOVE_FILE_NO_OPTION); }));

    CoFilePath sub(dir / "sub");
    sub.createDir(kDirPerm, CoFilePath::CREATE_DIR_NO_OPTION);
    writeFile(sub.getPath() + "/x", "");
    // Only an empty directory can be removed, so the file inside has to be unlinked before the
    // second attempt.
    EXPECT_EQ(errText(ENOTEMPTY) + "|rmdir " + sub.getPath(), thrown([&] { sub.removeDir(); }));
    ::unlink((sub.getPath() + "/x").c_str());
    sub.removeDir();
    EXPECT_FALSE(sub.exists());
}

TEST(FilePathFs, WorkingDirectoryFreeSpaceAndLongPaths)
{
    ScratchDir dir;
    // A directory deeper than MAX_PATH_LENGTH characters.
    std::string deep = dir.path();
    // Each round adds 21 characters, so the loop ends between 1501 and 1521. That is still below
    // Linux's 4096-byte path limit, so a single chdir can reach it.
    while (deep.size() <= 1500)
        deep += "/level_of_a_deep_tree";
    CoFilePath(deep).createDir(kDirPerm, CoFilePath::CREATE_DIR_AND_PARENTS);
    EXPECT_TRUE(CoFilePath(deep).isDirectory());

    // The working directory belongs to the whole process, so it is changed in a child and the test
    // program keeps its own. Result 10 means chdir failed, 11 that the paths differ.
    int rc = inChild([&] {
        if (::chdir(deep.c_str()) != 0)
            return 10;
        CoFilePath cwd;
        cwd.currentWorkingDir();
        // The system reports the working directory with links resolved, so the expected path must
        // be resolved too.
        return cwd == CoFilePath(deep).realPath() ? 0 : 11;
    });
    EXPECT_EQ(0, rc);

    // Free space is that of the parent's file system.
    CoFilePath inside(dir / "not-yet-created");
    struct statfs fs;
    ASSERT_EQ(0, ::statfs(dir.path().c_str(), &fs));
    // Blocks available to ordinary users times the fragment size, in MiB: 262144 blocks of 4096
    // bytes give 1024. The cast comes first so the product is computed in 64 bits.
    uint64_t expected = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize / (1024 * 1024);
    uint64_t got = inside.getAvailSpaceMB();
    // Other processes may use the disk between the two readings, hence 64 MiB of leeway each way.
    // Adding to one side avoids the wrap-around that subtracting from a small unsigned value would
    // cause.
    EXPECT_LE(got, expected + 64);
    EXPECT_GE(got + 64, expected);
    EXPECT_EQ(errText(ENOENT) + "|", thrown([&] { CoFilePath(dir / "no/such").getAvailSpaceMB(); }));
}

TEST(FilePathFs, PermissionFailuresAsUnprivilegedUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to drop to another user";
    const Account acct = nobody();
    if (!acct.found)
        GTEST_SKIP() << "no unprivileged account";
    const Account* pw = &acct;

    ScratchDir dir;
    const std::string rootFile = dir / "root.txt";
    writeFile(rootFile, "x");
    // Others may read but not write, which is what the child's first access check relies on.
    ASSERT_EQ(0, ::chmod(rootFile.c_str(), 0644));
    const std::string closed = dir / "closed";
    ASSERT_EQ(0, ::mkdir(closed.c_str(), 0700));
    // The file really exists, so a false answer in the child comes from the closed directory and
    // not from absence.
    writeFile(closed + "/inner", "");

    // Privileges are dropped in a child because the test process could not get root back. Failures
    // come back as distinct codes, since a gtest failure recorded in a child would not reach the
    // parent.
    int rc = inChild([&] {
        if (!dropTo(*pw))
            return 10;
        CoFilePath file(rootFile);
        if (!file.access(CoFilePath::READ) || file.access(CoFilePath::WRITE))
            return 11;
        // A path through a directory that may not be searched answers false.
        if (CoFilePath(closed + "/inner").exists())
            return 12;
        // Creating or removing an entry without write permission on its directory gives EACCES.
        // Changing the mode or owner of somebody else's file gives EPERM.
        const std::string eacces = errText(EACCES) + "|", eperm = errText(EPERM) + "|";
        if (thrown([&] { CoFilePath(dir / "newdir").createDir(kDirPerm, CoFilePath::CREATE_DIR_NO_OPTION); })
            != eacces + "mkdir " + (dir / "newdir"))
            return 13;
        if (thrown([&] { file.removeFile(CoFilePath::REMOVE_FILE_NO_OPTION); }) != eacces + "unlink " + rootFile)
            return 14;
        if (thrown([&] { file.chmod(Perm(7, 7, 7)); }) != eperm + "chmod " + rootFile)
            return 15;
        if (thrown([&] { file.chown(static_cast<int>(pw->pw_uid), -1); })
            != eperm + "Error while changing ownership of '" + rootFile + "'")
            return 16;
        if (thrown([&] { CoFilePath(dir / "new.txt").createFile(Perm(), false); }) != eacces)
            return 17;
        return 0;
    });
    EXPECT_EQ(0, rc);
}

TEST(FilePathFs, ChownChangesLinksThemselves)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to change owners";
    const Account acct = nobody();
    if (!acct.found)
        GTEST_SKIP() << "no unprivileged account";
    const Account* pw = &acct;

    ScratchDir dir;
    const std::string target = dir / "target", link = dir / "link";
    writeFile(target, "");
    ASSERT_EQ(0, ::symlink("target", link.c_str()));

    // Run on the link's path, this must change the link's owner and leave the target with root.
    CoFilePath(link).chown(static_cast<int>(pw->pw_uid), -1);
    struct stat ls, ts;
    ASSERT_EQ(0, ::lstat(link.c_str(), &ls));
    ASSERT_EQ(0, ::stat(target.c_str(), &ts));
    EXPECT_EQ(pw->pw_uid, ls.st_uid);
    EXPECT_EQ(0u, ts.st_uid);
    EXPECT_EQ(0u, ls.st_gid); // -1 left the group

    CoFilePath(target).chown(pw->name.c_str(), 0);
    ASSERT_EQ(0, ::stat(target.c_str(), &ts));
    EXPECT_EQ(pw->pw_uid, ts.st_uid);
    EXPECT_EQ(0u, ts.st_gid);

    const struct group* gr = ::getgrgid(pw->pw_gid);
    ASSERT_NE(nullptr, gr);
    // Copied at once, because the group look-up inside chown may overwrite the record that
    // getgrgid returned.
    const std::string groupName = gr->gr_name;
    CoFilePath(target).chown("root", groupName.c_str());
    ASSERT_EQ(0, ::stat(target.c_str(), &ts));
    EXPECT_EQ(0u, ts.st_uid);
    EXPECT_EQ(pw->pw_gid, ts.st_gid);

    // Only the part from the bar on is checked, since the errno left by a look-up that finds no
    // account differs between systems.
    EXPECT_NE(std::string::npos, thrown([&] { CoFilePath(target).chown("no_such_user_velorin", 0); })
                                     .find("|Error while retrieve user 'no_such_user_velorin' information."));
    EXPECT_NE(std::string::npos, thrown([&] { CoFilePath(target).chown("root", "no_such_group_velorin"); })
                                     .find("|Error while retrieve group 'no_such_group_velorin' information."));
}

TEST(FilePathFs, ChangeToRealOwner)
{
    ScratchDir dir;
    const std::string file = dir / "made-by-root";
    writeFile(file, "");

    // Equal real and effective ids: nothing to do.
    struct stat before, after;
    ASSERT_EQ(0, ::stat(file.c_str(), &before));
    // This part needs no root, so it runs before the skips below.
    CoFilePath same(file);
    EXPECT_TRUE(same.changeToRealOwner());
    ASSERT_EQ(0, ::stat(file.c_str(), &after));
    EXPECT_EQ(before.st_uid, after.st_uid);

    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run set-user-id";
    const Account acct = nobody();
    if (!acct.found)
        GTEST_SKIP() << "no unprivileged account";
    const Account* pw = &acct;

    const std::string target = dir / "target", link = dir / "link";
    writeFile(target, "");
    ASSERT_EQ(0, ::symlink("target", link.c_str()));

    // A child that runs like a set-user-id root program started by nobody.
    int rc = inChild([&] {
        // Real id nobody, effective and saved id root: the process may still change owners, while
        // its real owner is the unprivileged account.
        if (::setresuid(pw->pw_uid, 0, 0) != 0)
            return 10;
        CoFilePath f(file), l(link), m(dir / "missing");
        if (!f.changeToRealOwner() || !l.changeToRealOwner())
            return 11;
        if (m.changeToRealOwner()) // fails without retrying: not EPERM
            return 12;
        return 0;
    });
    EXPECT_EQ(0, rc);
    struct stat fs, ls, ts;
    ASSERT_EQ(0, ::stat(file.c_str(), &fs));
    ASSERT_EQ(0, ::lstat(link.c_str(), &ls));
    ASSERT_EQ(0, ::stat(target.c_str(), &ts));
    EXPECT_EQ(pw->pw_uid, fs.st_uid);
    // The child switched user ids only, so the group must still be 0.
    EXPECT_EQ(0u, fs.st_gid);
    EXPECT_EQ(pw->pw_uid, ls.st_uid); // the link itself ...
    EXPECT_EQ(0u, ts.st_uid);         // ... never what it points to
}
