// Test helpers that give a test file systems of its own: a private mount
// namespace for the test process, tmpfs and ramfs mounts, and small ext4 or
// XFS images on loop devices. Everything is root-only; callers skip when
// available() is false. Mounts vanish with the namespace when the test
// process ends, and loop devices are set to detach once unmounted, so
// nothing stays behind even when a test dies.
#ifndef VELORIN_MOUNT_TEST_UTIL_H
#define VELORIN_MOUNT_TEST_UTIL_H

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <linux/loop.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fileTest {

// Moves the calling process into a mount namespace of its own (once).
inline bool privateMountNamespace(std::string& why)
{
    static int state = 0;  // 0 not tried, 1 done, -1 failed
    static std::string reason;
    if (state == 0) {
        if (::geteuid() != 0) {
            reason = "needs root";
            state = -1;
        } else if (::unshare(CLONE_NEWNS) != 0) {
            reason = std::string("unshare: ") + std::strerror(errno);
            state = -1;
        } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            reason = std::string("private /: ") + std::strerror(errno);
            state = -1;
        } else {
            state = 1;
        }
    }
    why = reason;
    return state == 1;
}

// Runs a shell command quietly; true when it succeeded.
inline bool run(const std::string& command)
{
    std::string quiet = command + " >/dev/null 2>&1";
    return std::system(quiet.c_str()) == 0;
}

inline std::string capture(const std::string& command)
{
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[256];
    while (std::fgets(buf, sizeof(buf), p))
        out += buf;
    ::pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

// A file system mounted on an existing directory for the life of the object.
class Mount {
public:
    // A memory file system ("tmpfs" or "ramfs") with mount options.
    Mount(const std::string& dir, const char* type, const char* options) : dir_(dir)
    {
        if (!privateMountNamespace(why_))
            return;
        if (::mount("velorin-test", dir.c_str(), type, 0, options) != 0) {
            why_ = std::string("mount ") + type + ": " + std::strerror(errno);
            return;
        }
        mounted_ = true;
    }

    // An image of sizeMiB made with mkfsCommand ("mkfs.ext4 -q -F",
    // "mkfs.xfs -q -f") on a loop device with the given logical sector size.
    Mount(const std::string& dir, const std::string& image, int sizeMiB, const std::string& mkfsCommand,
          int sectorSize)
        : dir_(dir), image_(image)
    {
        if (!privateMountNamespace(why_))
            return;
        std::string tool = mkfsCommand.substr(0, mkfsCommand.find(' '));
        if (!run("command -v " + tool)) {
            why_ = tool + " not installed";
            return;
        }
        if (!run("truncate -s " + std::to_string(sizeMiB) + "M " + image) || !run(mkfsCommand + " " + image)) {
            why_ = "could not make the image";
            return;
        }
        loop_ = capture("losetup --find --show --sector-size " + std::to_string(sectorSize) + " " + image);
        if (loop_.compare(0, 9, "/dev/loop") != 0) {
            why_ = "no loop device";
            loop_.clear();
            return;
        }
        if (::mount(loop_.c_str(), dir.c_str(), mkfsCommand.find("xfs") != std::string::npos ? "xfs" : "ext4", 0,
                    nullptr) != 0) {
            why_ = std::string("mount image: ") + std::strerror(errno);
            run("losetup -d " + loop_);
            loop_.clear();
            return;
        }
        // Detach by itself once unmounted, also when the namespace dies.
        int fd = ::open(loop_.c_str(), O_RDWR | O_CLOEXEC);
        if (fd >= 0) {
            struct loop_info64 info;
            if (::ioctl(fd, LOOP_GET_STATUS64, &info) == 0) {
                info.lo_flags |= LO_FLAGS_AUTOCLEAR;
                ::ioctl(fd, LOOP_SET_STATUS64, &info);
            }
            ::close(fd);
        }
        mounted_ = true;
    }

    ~Mount()
    {
        if (mounted_)
            ::umount2(dir_.c_str(), MNT_DETACH);
        if (!image_.empty())
            ::unlink(image_.c_str());
    }

    bool ok() const { return mounted_; }
    const std::string& why() const { return why_; }
    const std::string& dir() const { return dir_; }

private:
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;

    std::string dir_;
    std::string image_;
    std::string loop_;
    std::string why_;
    bool mounted_ = false;
};

} // namespace fileTest

#endif
