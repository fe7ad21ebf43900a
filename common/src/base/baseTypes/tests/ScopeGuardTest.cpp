/*
 * Checks that a guard's action runs at most once, at scope end, on an early execute(), or not at
 * all after dismiss(); each case keeps the guard in an inner block and looks at the result after
 * it.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <stdexcept>

#include "ScopeGuard.h"

using Velorin::ScopeGuard;

TEST(ScopeGuard, RunsOnceUnlessDismissed)
{
    int calls = 0;
    { ScopeGuard<void> g([&] { ++calls; }); }
    EXPECT_EQ(1, calls);

    {
        ScopeGuard<void> g([&] { ++calls; });
        g.dismiss();
    }
    EXPECT_EQ(1, calls);

    {
        ScopeGuard<void> g([&] { ++calls; });
        g.execute();
        EXPECT_EQ(2, calls);
        g.execute();
    }
    EXPECT_EQ(2, calls);  // executed exactly once in all
}

TEST(ScopeGuard, ExecuteThatThrowsIsNotRepeated)
{
    int calls = 0;
    {
        // calls is raised before the throw, so a second run from the destructor would show as 2.
        ScopeGuard<void> g([&] {
            ++calls;
            throw std::runtime_error("undo failed");
        });
        EXPECT_THROW(g.execute(), std::runtime_error);
    }
    EXPECT_EQ(1, calls);
}

TEST(ScopeGuard, BindsFunctionAndArgument)
{
#ifdef _WIN32
    int fd = _open("NUL", _O_RDONLY);
    ASSERT_GE(fd, 0);
    { ScopeGuard<void> closeFd(_close, fd); }
    EXPECT_EQ(-1, _get_osfhandle(fd));  // closed
#else
    int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    { ScopeGuard<void> closeFd(close, fd); }
    // fcntl fails with -1 once the number names no open descriptor; an open() in between could
    // reuse the number.
    EXPECT_EQ(-1, fcntl(fd, F_GETFD));  // closed
#endif

    int seen = 0;
    {
        ScopeGuard<void> g([&seen](int v) { seen = v; }, 17);
        EXPECT_EQ(0, seen);
    }
    EXPECT_EQ(17, seen);
}

TEST(ScopeGuard, RunsWhenTheScopeIsLeftByAnException)
{
    int calls = 0;
    // Without a handler the runtime may end the program without unwinding, and the guard would not
    // run.
    try {
        ScopeGuard<void> g([&] { ++calls; });
        throw std::runtime_error("early exit");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(1, calls);
}
