"""The module against the loopback test service, run by netns_run.py inside a
network namespace of its own (discovery stays there)."""
import gc
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import velorin_test_main  # noqa: E402

import libvelorinPythonClientAPI as V  # noqa: E402

PORT = int(os.environ["VELORIN_TEST_NODE_PORT"])
STORAGE_ID = os.environ["VELORIN_TEST_STORAGE_ID"]
SERVER = "127.0.0.1:%d" % PORT
SF = V.VelorinClipFormat.ScanFormat
OS = V.VelorinOS.OsType


class RequestLog:
    """The service's request log: "node <request line>" or "frame <method>"."""

    def __init__(self):
        self.path = os.environ["VELORIN_TEST_LOG"]

    def lines(self):
        with open(self.path, encoding="utf-8", errors="surrogateescape") as f:
            return f.read().splitlines()

    def mark(self, server):
        """The end of the log once every request made so far is in it: a ping
        is sent and waited for (the service writes the log every 20 ms)."""
        pings = sum(1 for l in self.lines() if method(l) == "Ping")
        assert server.ping(), server.lastError()
        deadline = time.monotonic() + 10.0
        while sum(1 for l in self.lines() if method(l) == "Ping") <= pings and time.monotonic() < deadline:
            time.sleep(0.02)
        time.sleep(0.1)
        return len(self.lines())

    def since(self, mark):
        return self.lines()[mark:]

    def wait_for(self, mark, text, timeout=10.0):
        """The lines since mark once one of them holds text (bounded wait)."""
        deadline = time.monotonic() + timeout
        while True:
            lines = self.since(mark)
            if any(text in l for l in lines) or time.monotonic() > deadline:
                return lines
            time.sleep(0.02)


def method(line):
    """The method of a logged line: the frame method, or the third word of a
    node request line ("sync 0 Ping ...")."""
    words = line.split()
    return words[1] if words[0] == "frame" else (words[3] if len(words) > 3 else "")


LOG = RequestLog()
# Calls that discovery makes on connections of its own, whenever it wants.
BACKGROUND = {"_login", "GetDaemonList", "GetDaemonInfo"}


def setUpModule():
    assert V.VelorinClientInit()


def tearDownModule():
    gc.collect()
    V.VelorinClientUninit()


class ServiceCase(unittest.TestCase):
    def setUp(self):
        self.server = V.VelorinServerHandle(SERVER)
        self.root = V.VelorinNodeHandle()
        self.assertTrue(self.server.getRootNode(self.root), self.server.lastError())

    def tearDown(self):
        del self.root, self.server
        gc.collect()

    def make_clip(self, name, size=24):
        fmt = V.VelorinClipFormat(4, 2, 24, 3, size, 25.0, 1.0, SF.SCAN_FORMAT_PROGRESSIVE, "rgb")
        clip = V.VelorinNodeHandle()
        self.assertTrue(self.root.createClipNode(name, fmt, "CLIP", clip), self.root.lastError())
        self.assertTrue(clip.setNumFrames(2), clip.lastError())
        return clip


class Servers(ServiceCase):
    def test_default_handle_addresses_localhost(self):
        local = V.VelorinServerHandle()
        self.assertEqual("localhost:QUARN", local.getIdStr())
        self.assertEqual(V.VelorinServerHandle(V.VelorinServerId("localhost")).getId(), local.getId())
        sid = V.VelorinStr()
        self.assertTrue(local.getStorageId(sid), local.lastError())
        self.assertEqual(STORAGE_ID, sid.c_str())
        self.assertTrue(local.ping())
        self.assertTrue(local.ping(500))
        major, minor = V.VelorinInt(), V.VelorinInt()
        self.assertTrue(local.getProtocolVersion(major, minor))
        self.assertEqual((2020, 1), (int(major), int(minor)))

    def test_description_and_link(self):
        info = V.VelorinServerInfo()
        self.assertTrue(self.server.getInfo(info), self.server.lastError())
        self.assertEqual(STORAGE_ID, info.getStorageId())
        self.assertEqual(PORT, info.getId().getPort())
        self.assertIsInstance(self.server.getHostName(), str)
        name = V.VelorinStr()
        self.assertTrue(self.server.getDisplayName(name))
        self.assertEqual(info.getDisplayName(), str(name))
        vendor, product = V.VelorinStr(), V.VelorinStr()
        self.assertTrue(self.server.getVendor(vendor) and self.server.getProduct(product), self.server.lastError())
        major, minor = V.VelorinInt(-1), V.VelorinInt(-1)
        self.assertTrue(self.server.getVersion(major, minor), self.server.lastError())
        self.assertTrue(major >= 0 and minor >= 0)
        self.assertTrue(self.server.isConnected())
        self.server.disconnect()
        self.assertFalse(self.server.isConnected())
        self.server.stop(None)
        self.assertTrue(self.server.ping())

    def test_push_and_pull_a_stream(self):
        here = os.getcwd()
        sent, back = os.path.join(here, "sent.bin"), os.path.join(here, "back.bin")
        with open(sent, "wb") as f:
            f.write(bytes(range(256)) * 5)
        self.assertTrue(self.server.pushStream("py-file", sent), self.server.lastError())
        self.assertTrue(self.server.pullStream(b"py-file", back), self.server.lastError())
        with open(back, "rb") as f:
            self.assertEqual(bytes(range(256)) * 5, f.read())

    def test_quarn_server_list(self):
        servers = V.VelorinServerList("QUARN", "")
        count = V.VelorinInt(-5)
        self.assertTrue(servers.getNumNodes(count), servers.lastError())
        self.assertGreaterEqual(int(count), 1)
        ids = []
        for i in range(count):
            info = V.VelorinServerInfo()
            self.assertTrue(servers.getNode(i, info), servers.lastError())
            ids.append(info.getStorageId())
        self.assertIn(STORAGE_ID, ids)
        found = V.VelorinServerId()
        self.assertTrue(servers.resolveStorageId(STORAGE_ID, found), servers.lastError())
        self.assertEqual(PORT, found.getPort())
        self.assertFalse(servers.getNode(int(count), V.VelorinServerInfo()))
        self.assertIn("out of the bounds", servers.lastError())
        # The base class takes the box too.
        base = V.VelorinServerList_Base()
        all_servers = V.VelorinInt()
        self.assertTrue(base.getNumNodes(all_servers))
        self.assertGreaterEqual(int(all_servers), int(count))

    def test_translate_paths(self):
        src, dst = V.VelorinStrList(), V.VelorinStrList()
        src.push_back("/mnt/media/a.dpx")
        src.push_back("/elsewhere/b.dpx")
        mark = LOG.mark(self.server)
        self.assertTrue(self.server.translatePaths(src, dst, None, "target", OS.OS_LINUX, OS.OS_MACOSX),
                        self.server.lastError())
        self.assertEqual(["/Volumes/media/a.dpx", "/elsewhere/b.dpx"], [dst.getStr(i) for i in range(dst.size())])
        self.assertTrue(any(method(l) == "TranslatePaths" for l in LOG.wait_for(mark, "TranslatePaths")))
        one = V.VelorinStr()
        self.assertTrue(self.server.translatePath(V.VelorinStr("/mnt/media/c"), one, None, None,
                                                  OS.OS_LINUX, OS.OS_LINUX))
        self.assertEqual("/Volumes/media/c", str(one))


class Tree(ServiceCase):
    def test_walk(self):
        count = V.VelorinInt()
        self.assertTrue(self.root.getNumChildren(count), self.root.lastError())
        names = []
        child = V.VelorinNodeHandle()
        for i in range(count):
            self.assertTrue(self.root.getChild(i, child))
            name = V.VelorinStr()
            self.assertTrue(child.getDisplayName(name))
            names.append(str(name))
        for expected in ("braskfs", "jobs", "tintara"):
            self.assertIn(expected, names)
        jobs = V.VelorinNodeHandle()
        self.assertTrue(V.VelorinResolveDisplayPath(self.server, "//jobs/", jobs))
        found = V.VelorinNodeHandle()
        self.assertTrue(V.VelorinFindChild(self.root, "jobs", found))
        self.assertEqual(jobs.getNodeId(), found.getNodeId())
        # A copy of the node's server handle, which reaches the same server.
        self.assertEqual(self.server.getId(), found.getServer().getId())
        self.assertTrue(found.getServer().ping())
        parent = V.VelorinNodeHandle()
        self.assertTrue(found.getParentNode(parent))
        self.assertEqual(self.root.getNodeId(), parent.getNodeId())
        self.assertFalse(V.VelorinFindChild(self.root, "no such child", V.VelorinNodeHandle()))

    def test_box_keeps_its_value_on_failure(self):
        missing = V.VelorinNodeHandle(self.server, "no-such-node")
        box = V.VelorinInt(7)
        self.assertFalse(missing.getNumChildren(box))
        self.assertEqual(7, int(box))
        self.assertTrue(missing.lastError())

    def test_create_with_metadata(self):
        folder = V.VelorinNodeHandle()
        self.assertTrue(self.root.createNode("py-folder", "FOLDER", folder), self.root.lastError())
        name, kind = V.VelorinStr(), V.VelorinStr()
        self.assertTrue(folder.getDisplayName(name) and folder.getNodeTypeStr(kind))
        self.assertEqual(("py-folder", "FOLDER"), (str(name), str(kind)))
        flag = V.VelorinInt(9)
        self.assertTrue(folder.getIsClipNode(flag))
        self.assertEqual(0, int(flag))
        clip = self.make_clip("py-clip")
        self.assertTrue(clip.getIsClipNode(flag))
        self.assertEqual(1, int(flag))
        fmt = V.VelorinClipFormat()
        self.assertTrue(clip.getClipFormat(fmt))
        self.assertEqual((4, 2, "rgb"), (fmt.width(), fmt.height(), fmt.formatTag()))

        kind_box = V.VelorinInt(-1)
        self.assertTrue(folder.getNodeType(kind_box))
        self.assertEqual(0, int(kind_box))
        can = V.VelorinInt(-1)
        self.assertTrue(self.root.canCreateNode("FOLDER", can), self.root.lastError())
        self.assertIn(int(can), (0, 1))
        self.assertTrue(folder.setMetaData("XML", "<a>\u00e9</a>"), folder.lastError())
        meta = V.VelorinStr()
        self.assertTrue(folder.getMetaData("XML", "", 0, meta), folder.lastError())
        self.assertEqual("<a>\u00e9</a>", str(meta))
        streams = V.VelorinInt(-1)
        self.assertTrue(folder.getNumAvailableMetaDataStreams(streams), folder.lastError())
        for i in range(streams):
            stream = V.VelorinStr()
            self.assertTrue(folder.getAvailableMetaDataStream(i, stream))
        stream_id = V.VelorinStr()
        self.assertTrue(folder.getStreamId(stream_id), folder.lastError())
        self.assertTrue(folder.renameNode("py-renamed"))
        self.assertTrue(folder.getDisplayName(name))
        self.assertEqual("py-renamed", str(name))
        copy = V.VelorinNodeHandle()
        self.assertTrue(self.root.duplicateNode(folder, "py-copy", copy), self.root.lastError())
        self.assertNotEqual(folder.getNodeId(), copy.getNodeId())
        self.assertTrue(copy.destroyNode())


class Frames(ServiceCase):
    def test_write_from_bytes_read_in_place(self):
        clip = self.make_clip("py-frames")
        frames = V.VelorinInt()
        self.assertTrue(clip.getNumFrames(frames))
        self.assertEqual(2, int(frames))
        data = bytes(range(24))
        self.assertTrue(clip.writeFrame(0, data, 24), clip.lastError())
        into = bytearray(24)
        self.assertTrue(clip.readFrame(0, into, 24), clip.lastError())
        self.assertEqual(data, bytes(into))
        # Into a slice of a larger buffer: in place, nothing outside it.
        big = bytearray(b"\xee" * 64)
        self.assertTrue(clip.readFrame(0, memoryview(big)[8:32], 24), clip.lastError())
        self.assertEqual(data, bytes(big[8:32]))
        self.assertEqual(b"\xee" * 8, bytes(big[:8]))
        self.assertEqual(b"\xee" * 32, bytes(big[32:]))
        # With a parameter block, and by frame id through the server handle.
        into = bytearray(24)
        self.assertTrue(clip.readFrame(0, b"params", 6, into, 24), clip.lastError())
        self.assertEqual(data, bytes(into))
        fid = V.VelorinStr()
        self.assertTrue(clip.getFrameId(1, fid))
        self.assertTrue(self.server.writeFrame(fid.c_str(), memoryview(b"y" * 30)[:24], 24), self.server.lastError())
        self.assertTrue(self.server.readFrame(fid.c_str(), into, 24), self.server.lastError())
        self.assertEqual(b"y" * 24, bytes(into))

    def test_read_stream_asks_for_the_box(self):
        buf = bytearray(64)
        count = V.VelorinInt(5)
        self.assertTrue(self.server.readStream("py-stream", buf, 64, 2, 4, count), self.server.lastError())
        self.assertEqual(5, int(count))
        self.assertEqual(bytes((8 + p) % 251 for p in range(20)), bytes(buf[:20]))
        self.assertEqual(bytes(44), bytes(buf[20:]))
        nothing = V.VelorinInt()
        self.assertTrue(self.server.readStream("py-stream", buf, 64, 0, 4, nothing))
        self.assertEqual(0, int(nothing))

    def test_link_to_frames(self):
        clip = self.make_clip("py-links")
        mark = LOG.mark(self.server)
        clip.linkToFrames([])
        self.assertTrue(any(method(l) == "SetFramePathsEx" for l in LOG.wait_for(mark, "SetFramePathsEx")))
        self.assertTrue(clip.linkToFrames([V.VelorinStr("/mnt/media/f1.dpx")]), clip.lastError())
        path = V.VelorinStr()
        self.assertTrue(clip.getFrameIdPath(0, path), clip.lastError())
        self.assertEqual("/mnt/media/f1.dpx", str(path))
        mark = LOG.mark(self.server)
        for bad in ("plain", ["plain"], [V.VelorinStr("a"), 5]):
            with self.assertRaises(TypeError):
                clip.linkToFrames(bad)
        self.assert_nothing_sent(mark)

    def assert_nothing_sent(self, mark):
        """Nothing but a sentinel ping (and discovery's own calls) since mark."""
        self.assertTrue(self.server.ping())
        lines = LOG.wait_for(mark, " Ping ")
        self.assertTrue(any(method(l) == "Ping" for l in lines), lines)
        sent = [l for l in lines if method(l) not in BACKGROUND | {"Ping"}]
        self.assertEqual([], sent)

    def test_refusals(self):
        clip = self.make_clip("py-refusals")
        data = bytes(24)
        self.assertTrue(clip.writeFrame(0, data, 24), clip.lastError())
        fid = V.VelorinStr()
        self.assertTrue(clip.getFrameId(0, fid))
        buf = bytearray(24)
        mark = LOG.mark(self.server)
        cases = [
            ("short buffer", ValueError, lambda: clip.readFrame(0, bytearray(10), 24)),
            ("short data", ValueError, lambda: clip.writeFrame(0, b"x" * 10, 24)),
            ("short server buffer", ValueError, lambda: self.server.readFrame(fid.c_str(), bytearray(23), 24)),
            ("short stream buffer", ValueError,
             lambda: self.server.readStream("s", bytearray(8), 9, 0, 1, V.VelorinInt(1))),
            ("short parameters", ValueError, lambda: clip.readFrame(0, b"ab", 3, buf, 24)),
            ("negative size", ValueError, lambda: clip.readFrame(0, buf, -1)),
            ("negative write size", ValueError, lambda: self.server.writeFrame(fid.c_str(), data, -24)),
            ("negative item count", ValueError,
             lambda: self.server.readStream("s", buf, 24, 0, 1, V.VelorinInt(-1))),
            ("str buffer", TypeError, lambda: clip.readFrame(0, " " * 24, 24)),
            ("str data", TypeError, lambda: clip.writeFrame(0, " " * 24, 24)),
            ("bytes to read", TypeError, lambda: clip.readFrame(0, bytes(24), 24)),
            ("bytes to read by id", TypeError, lambda: self.server.readFrame(fid.c_str(), bytes(24), 24)),
            ("bytes stream", TypeError, lambda: self.server.readStream("s", bytes(24), 24, 0, 1, V.VelorinInt(1))),
            ("strided view", TypeError, lambda: clip.readFrame(0, memoryview(bytearray(48))[::2], 24)),
            ("too-large size", OverflowError, lambda: clip.readFrame(0, buf, 2 ** 31)),
            ("too-large index", OverflowError, lambda: clip.readFrame(2 ** 31, buf, 24)),
            ("too-large time-out", OverflowError, lambda: self.server.ping(2 ** 32)),
            ("negative frame count", OverflowError, lambda: clip.setNumFrames(-1)),
            ("NUL in an id", ValueError, lambda: self.server.readFrame("a\0b", buf, 24)),
        ]
        for name, error, call in cases:
            with self.subTest(name):
                with self.assertRaises(error):
                    call()
        self.assertEqual(bytes(24), bytes(buf))
        self.assert_nothing_sent(mark)


LIFETIMES = r"""
import gc, sys
import libvelorinPythonClientAPI as V
assert V.VelorinClientInit()
ADDRESS = sys.argv[1]
FORMAT = V.VelorinClipFormat(4, 2, 24, 3, 24, 25.0, 1.0, V.VelorinClipFormat.ScanFormat.SCAN_FORMAT_PROGRESSIVE, "rgb")


def out(fill):
    h = V.VelorinNodeHandle()
    assert fill(h)
    return h


def root(s):
    return out(lambda h: s.getRootNode(h))


def child(s):
    return out(lambda h: root(s).getChild(0, h))


# Each way of giving a node handle its server, from a server handle that is
# then dropped: nothing but the node handle (and what it keeps) remains.
WAYS = {
    "getRootNode": root,
    "getChild": child,
    "getParentNode": lambda s: out(lambda h: child(s).getParentNode(h)),
    "createNode": lambda s: out(lambda h: root(s).createNode("py-life", "FOLDER", h)),
    "createNode by number": lambda s: out(lambda h: root(s).createNode("py-life", 0, h)),
    "createClipNode": lambda s: out(lambda h: root(s).createClipNode("py-life-clip", FORMAT, "CLIP", h)),
    "createClipNode by number": lambda s: out(lambda h: root(s).createClipNode("py-life-clip", FORMAT, 1, h)),
    "duplicateNode": lambda s: out(lambda h: root(s).duplicateNode(child(s), "py-life-copy", h)),
    "VelorinFindChild": lambda s: out(lambda h: V.VelorinFindChild(root(s), "jobs", h)),
    "VelorinResolveDisplayPath": lambda s: out(lambda h: V.VelorinResolveDisplayPath(s, "/tintara", h)),
    "constructor with an id": lambda s: V.VelorinNodeHandle(s, V.VelorinNodeId("root")),
    "constructor with a text": lambda s: V.VelorinNodeHandle(s, "root"),
    "copy constructor": lambda s: V.VelorinNodeHandle(V.VelorinNodeHandle(s, "root")),
    "setServer": lambda s: out(lambda h: h.setServer(s) or h.setNodeId(V.VelorinNodeId("root")) or True),
}
for name, way in WAYS.items():
    server = V.VelorinServerHandle(ADDRESS)
    node = way(server)
    del server
    gc.collect()
    assert node.getServer().getIdStr() == ADDRESS, name
    node.lastError()
    count = V.VelorinInt()
    assert node.getNumChildren(count), (name, node.lastError())
    del node
    gc.collect()

# An identity held from getNodeId() outlives its handle, and follows the
# handle when it is filled with another node.
server = V.VelorinServerHandle(ADDRESS)
parent = root(server)
n = out(lambda h: parent.getChild(0, h))
held = n.getNodeId()
first = held.id()
second = out(lambda h: parent.getChild(1, h)).getNodeId().id()
assert parent.getChild(1, n)
assert held.id() == second, (held.id(), second)
n.setNodeId(V.VelorinNodeId(first))
assert held.id() == first
del n, parent, server
gc.collect()
assert held.id() == first
del held
gc.collect()
V.VelorinClientUninit()
print("lifetimes held")
"""


class Lifetimes(unittest.TestCase):
    def test_handles_outlive_what_they_came_from(self):
        r = subprocess.run([sys.executable, "-c", LIFETIMES, SERVER], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True, timeout=120)
        self.assertEqual(0, r.returncode, r.stdout)
        self.assertIn("lifetimes held", r.stdout)


if __name__ == "__main__":
    velorin_test_main.main(__name__)
