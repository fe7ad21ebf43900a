"""Scripts end in every way real ones do, one /usr/bin/python3 child per row:
the end of the script without VelorinClientUninit, the library stopped before
the last handle is released, a handle used after the stop, a VelorinClient
holder with a live handle, an uncaught exception, SystemExit with a message,
sys.exit(3). Every row starts the library and discovery and reaches the
server first. Each child must exit with the status its script chose, never by
a signal, with no report of a sanitizer, of an unwinding swallowed or of a
library thread left behind. Run by netns_run.py inside a network namespace of
its own, against the loopback test service (discovery stays there)."""
import os
import subprocess
import sys
import textwrap
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import velorin_test_main  # noqa: E402

NOT_STARTED = "The Velorin client library is not initialized (VelorinClientInit)"

PRELUDE = textwrap.dedent("""\
    import gc
    import os
    import sys
    import libvelorinPythonClientAPI as V

    SERVER = "127.0.0.1:" + os.environ["VELORIN_TEST_NODE_PORT"]
    NOT_STARTED = %r

    def reach(server):
        n = V.VelorinInt(0)
        assert V.VelorinServerList().getNumNodes(n)
        root = V.VelorinNodeHandle()
        assert server.getRootNode(root), server.lastError()
        return root

    def start():
        assert V.VelorinClientInit()
        server = V.VelorinServerHandle(SERVER)
        return server, reach(server)
    """ % NOT_STARTED)

# (name, script, exit status, a text the output must hold or None)
ROWS = [
    ("end of script without uninit", """
        server, root = start()
        """, 0, None),
    ("uninit before the last handle is released, then release", """
        server, root = start()
        V.VelorinClientUninit()
        del root
        del server
        gc.collect()
        print("released")
        """, 0, "released"),
    ("uninit then use the handle", """
        server, root = start()
        V.VelorinClientUninit()
        again = V.VelorinNodeHandle()
        assert not server.getRootNode(again)
        assert server.lastError() == NOT_STARTED, server.lastError()
        count = V.VelorinInt(7)
        assert not root.getNumChildren(count)
        assert root.lastError() == NOT_STARTED, root.lastError()
        assert not server.ping()
        assert not server.isConnected()
        print("refused")
        """, 0, "refused"),
    ("VelorinClient holder with a live handle at the end of the script", """
        client = V.VelorinClient()
        assert client.init()
        server = V.VelorinServerHandle(SERVER)
        root = reach(server)
        """, 0, None),
    ("VelorinClient holder released before the handles", """
        client = V.VelorinClient()
        assert client.init()
        server = V.VelorinServerHandle(SERVER)
        root = reach(server)
        del client
        gc.collect()
        assert not server.ping()
        print("held on")
        """, 0, "held on"),
    ("uncaught exception", """
        server, root = start()
        raise RuntimeError("nobody catches this")
        """, 1, "RuntimeError: nobody catches this"),
    ("SystemExit with a message", """
        server, root = start()
        raise SystemExit("leaving with a message")
        """, 1, "leaving with a message"),
    ("sys.exit(3)", """
        server, root = start()
        sys.exit(3)
        """, 3, None),
]

# What no child may print.
FORBIDDEN = [
    "Sanitizer",                     # AddressSanitizer, LeakSanitizer, ThreadSanitizer
    "runtime error",                 # UndefinedBehaviorSanitizer
    "exception not rethrown",        # a cancelled thread's unwinding swallowed
    "was not deleted by its owner",  # a library thread left running at exit
    "AssertionError",                # a check of the script failed
]


class Lifecycle(unittest.TestCase):
    def test_every_row_exits_with_the_status_it_chose(self):
        for name, body, status, says in ROWS:
            with self.subTest(name):
                script = PRELUDE + textwrap.dedent(body)
                try:
                    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                                         errors="replace", timeout=120)
                except subprocess.TimeoutExpired as e:
                    self.fail("did not end within 120 s: %r" % e)
                output = run.stdout + run.stderr
                described = "status %d\n%s" % (run.returncode, output)
                # A negative status is a signal.
                self.assertEqual(status, run.returncode, described)
                for text in FORBIDDEN:
                    self.assertNotIn(text, output, described)
                if says:
                    self.assertIn(says, output, described)


if __name__ == "__main__":
    velorin_test_main.main(__name__)
