"""The module's names, the out-parameter box and the conversion rules, with
no server and no network."""
import os
import pydoc
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import velorin_test_main  # noqa: E402

import libvelorinPythonClientAPI as V  # noqa: E402


class Names(unittest.TestCase):
    def test_format_tags_are_static_methods(self):
        self.assertTrue(callable(V.VelorinClipFormat.FORMAT_RGB))
        self.assertNotIsInstance(V.VelorinClipFormat.FORMAT_RGB, str)
        self.assertEqual("rgb", V.VelorinClipFormat.FORMAT_RGB())
        self.assertEqual("uyvu_le", V.VelorinClipFormat().FORMAT_UYVY_LE())
        self.assertEqual("BLOB", V.VelorinMetaData.STREAM_BLOB())
        self.assertEqual("WindowsNT", V.VelorinOS.OS_TYPE_WINNT_STR())
        # The image-file tags stay out of the module.
        self.assertFalse(hasattr(V.VelorinClipFormat, "FORMAT_DPX"))

    def test_enumerations_live_inside_their_class(self):
        self.assertEqual(3, int(V.VelorinOS.OsType.OS_WINNT))
        self.assertFalse(hasattr(V.VelorinOS, "OS_WINNT"))
        SF = V.VelorinClipFormat.ScanFormat
        self.assertEqual(-1, int(SF.SCAN_FORMAT_UNKNOWN))
        self.assertEqual(4, int(SF.SCAN_FORMAT_PROGRESSIVE))
        self.assertNotEqual(SF.SCAN_FORMAT_UNKNOWN, SF.SCAN_FORMAT_PROGRESSIVE)
        self.assertEqual(V.VelorinOS.OsType.OS_LINUX, V.VelorinOS.strToOsType("linux"))
        self.assertEqual("Unknown", V.VelorinOS.OsTypeStr(V.VelorinOS.OsType.OS_UNKNOWN))

    def test_scan_format_unknown_round_trips_through_a_clip_format(self):
        SF = V.VelorinClipFormat.ScanFormat
        f = V.VelorinClipFormat()
        f.setScanFormat(SF.SCAN_FORMAT_UNKNOWN)
        self.assertEqual(SF.SCAN_FORMAT_UNKNOWN, f.scanFormat())
        self.assertEqual(-1, int(f.scanFormat()))
        self.assertEqual("unknown", V.VelorinClipFormat.scanFormatStr(f.scanFormat()))
        self.assertEqual(SF.SCAN_FORMAT_PROGRESSIVE, V.VelorinClipFormat.strToScanFormat("PROGRESSIVE"))

    def test_clip_format_constructors(self):
        SF = V.VelorinClipFormat.ScanFormat
        # With a buffer size (a 32-bit signed integer), then without one.
        a = V.VelorinClipFormat(1920, 1080, 24, 3, 6220800, 25.0, 1.0, SF.SCAN_FORMAT_PROGRESSIVE, "rgb")
        self.assertEqual((1920, 1080, 6220800, "rgb", "none", ""),
                         (a.width(), a.height(), a.frameBufferSize(), a.formatTag(), a.metaDataTag(), a.metaData()))
        b = V.VelorinClipFormat(720, 576, 24, 3, 25.0, 1.0, SF.SCAN_FORMAT_FIELD_1_ODD, "yuv", "tag", "meta")
        self.assertEqual((0, "tag", "meta"), (b.frameBufferSize(), b.metaDataTag(), b.metaData()))
        c = V.VelorinClipFormat(b)
        self.assertEqual(b, c)
        self.assertEqual(1, len({b: 1, c: 2}))
        c.setWidth(1)
        self.assertNotEqual(b, c)
        audio = V.VelorinAudioFormat(48000, 24, 2, 48000.0, V.VelorinClipFormat.FORMAT_KZ_AUDIO_INT24())
        self.assertEqual((48000, 24, 48000.0, 1), (audio.numSamples(), audio.bitsPerSample(),
                                                   audio.sampleRate(), audio.height()))
        self.assertIsInstance(audio, V.VelorinClipFormat)

    def test_ids(self):
        sid = V.VelorinServerId("srv")
        self.assertEqual(("srv", "QUARN", "srv:QUARN", 0), (sid.getIPAddr(), sid.getDB(), sid.getId(), sid.getPort()))
        two = V.VelorinServerId("QUARN", "srv")
        self.assertEqual("srv:QUARN", two.getId())
        self.assertEqual(sid, two)
        self.assertEqual(1, len({sid: 1, two: 2, V.VelorinServerId(sid): 3}))
        self.assertFalse(V.VelorinServerId().isValid())
        n = V.VelorinNodeId("n1")
        self.assertEqual("n1", n.id())
        self.assertEqual(n, V.VelorinNodeId(V.VelorinStr("n1")))
        self.assertEqual(1, len({n: 1, V.VelorinNodeId(n): 2}))
        f = V.VelorinFrameId("f1")
        self.assertEqual("f1", str(f.id_))
        f.id_ = V.VelorinStr("f2")
        self.assertEqual("f2", f.id())
        info = V.VelorinServerInfo()
        first = info.getId()
        first.setIPAddr("elsewhere")
        self.assertNotEqual("elsewhere", info.getId().getIPAddr())

    def test_blob_versions_through_boxes(self):
        for cls in (V.Blob, V.VelorinMetaData.Blob_base):
            b = cls("data", "XML", 1, 2)
            major, minor = V.VelorinInt(), V.VelorinInt()
            self.assertTrue(b.getVersion(major, minor))
            self.assertEqual((1, 2), (int(major), int(minor)))
            self.assertEqual("data", b.getData())
        self.assertIsInstance(V.Blob("x", "y", 0, 0), V.VelorinMetaData.Blob_base)
        raw = V.Blob("d", "f", 3, 4).getRawData()
        self.assertEqual("d", V.Blob(raw).getData())
        self.assertIsNone(V.Blob("").getData())


class Enumerations(unittest.TestCase):
    ENUMS = (V.VelorinOS.OsType, V.VelorinClipFormat.ScanFormat)

    def test_values_come_back_as_the_one_object_of_each_name(self):
        for enum in self.ENUMS:
            for name, value in enum.names.items():
                with self.subTest(name=name):
                    self.assertIs(value, enum(int(value)))
                    self.assertIs(value, enum(value))
                    self.assertEqual("libvelorinPythonClientAPI.%s.%s" % (enum.__name__, name), repr(value))
                    self.assertEqual(name, str(value))
        self.assertIs(V.VelorinAudioFormat.ScanFormat, V.VelorinClipFormat.ScanFormat)

    def test_other_integers_are_refused(self):
        rows = [
            (7, ValueError), (5, ValueError), (-2, ValueError),
            (2**31 - 1, ValueError), (-2**31, ValueError),
            (2**31, OverflowError), (-2**31 - 1, OverflowError), (2**32, OverflowError),
            (2**60, OverflowError), (2**62, OverflowError), (2**63, OverflowError),
            (2**64, OverflowError), (2**200, OverflowError), (-2**70, OverflowError),
            (2.0, TypeError), ("2", TypeError), (None, TypeError),
        ]
        for enum in self.ENUMS:
            for value, error in rows:
                if enum is V.VelorinClipFormat.ScanFormat and value == 5:
                    continue  # NUM_SCAN_FORMATS
                with self.subTest(enum=enum.__name__, value=value):
                    with self.assertRaises(error):
                        enum(value)
        # A refused value never reached the library: a plain integer is no
        # enumeration value either.
        with self.assertRaises(TypeError):
            V.VelorinOS.OsTypeStr(2)


class Help(unittest.TestCase):
    def test_every_method_names_its_parameters_and_says_what_it_does(self):
        classes = [c for c in vars(V).values() if isinstance(c, type)]
        classes += [V.VelorinMetaData.Blob_base]
        checked = 0
        for cls in classes:
            self.assertTrue(cls.__doc__, cls.__name__)
            for name in vars(cls):
                if name.startswith("__") and name != "__init__":
                    continue
                member = getattr(cls, name)
                if not callable(member) or isinstance(member, type):
                    continue
                with self.subTest(method="%s.%s" % (cls.__name__, name)):
                    signatures = re.findall(r"^\s*%s\((.*)\) -> \S+ :\n\s+(\S.*)$" % re.escape(name),
                                            member.__doc__ or "", re.M)
                    self.assertTrue(signatures, member.__doc__)
                    for parameters, line in signatures:
                        names = re.findall(r"\)(\w+)", parameters)
                        if name == "__init__":
                            names = names[1:]  # the object being made
                        for parameter in names:
                            self.assertNotRegex(parameter, r"^arg\d+$")
                        self.assertTrue(line.endswith("."), line)
                    checked += 1
        self.assertGreater(checked, 100)
        for function in ("VelorinClientInit", "VelorinClientUninit", "VelorinFindChild",
                         "VelorinResolveDisplayPath"):
            self.assertRegex(getattr(V, function).__doc__, r"-> \w+ :\n\s+\S")
        text = pydoc.render_doc(V.VelorinNodeHandle, renderer=pydoc.plaintext)
        self.assertIn("getChild( (VelorinNodeHandle)self, (int)index, (VelorinNodeHandle)child) -> bool", text)

    def test_parameters_can_be_named(self):
        f = V.VelorinClipFormat()
        f.setWidth(width=640)
        self.assertEqual(640, f.width())
        self.assertEqual(V.VelorinOS.OsType.OS_LINUX, V.VelorinOS.strToOsType(name="Linux"))


class Box(unittest.TestCase):
    def test_box_compares_as_a_signed_integer(self):
        m = V.VelorinInt(-1)
        self.assertTrue(m < 0)
        self.assertFalse(m > 0)
        self.assertTrue(m <= -1 and m >= -1)
        self.assertTrue(m == -1)
        self.assertTrue(m == V.VelorinInt(-1))
        self.assertTrue(m != V.VelorinInt(1))
        self.assertFalse(m == "x")
        self.assertEqual(0, int(V.VelorinInt()))
        with self.assertRaises(TypeError):
            hash(m)

    def test_box_is_an_index(self):
        n = V.VelorinInt(3)
        self.assertEqual([0, 1, 2], list(range(n)))
        self.assertEqual([1, 2, 3], [0, 1, 2, 3, 4][1:V.VelorinInt(4)])

    def test_box_stays_32_bit(self):
        V.VelorinInt(2 ** 31 - 1)
        V.VelorinInt(-2 ** 31)
        for v in (2 ** 31, -2 ** 31 - 1, 2 ** 80):
            with self.assertRaises(OverflowError):
                V.VelorinInt(v)


class Text(unittest.TestCase):
    def test_round_trips(self):
        raw = b"caf\xe9 \xff\xfe end"
        s = V.VelorinStr(raw)
        self.assertEqual(len(raw), s.length())
        back = s.c_str()
        self.assertIsInstance(back, str)
        self.assertEqual(raw, back.encode("utf-8", "surrogateescape"))
        # The str it gave goes back as the same bytes.
        self.assertEqual(V.VelorinStr(back), s)
        self.assertEqual("h\u00e9llo \u2603", str(V.VelorinStr("h\u00e9llo \u2603")))
        self.assertEqual(len("h\u00e9llo \u2603".encode()), V.VelorinStr("h\u00e9llo \u2603").length())
        # None is a null pointer: the empty string, the default metadata tag.
        self.assertEqual(0, V.VelorinStr(None).length())
        f = V.VelorinClipFormat(1, 1, 8, 1, 25.0, 1.0, V.VelorinClipFormat.ScanFormat.SCAN_FORMAT_PROGRESSIVE,
                                "mono", None, None)
        self.assertEqual("none", f.metaDataTag())
        # Null results are None.
        self.assertIsNone(V.Blob("").getFormat())

    def test_equal_texts_meet_in_a_dict(self):
        d = {V.VelorinStr("a\xe9"): 1}
        self.assertEqual(1, d[V.VelorinStr("a\xe9".encode())])

    def test_refusals(self):
        with self.assertRaises(ValueError):
            V.VelorinStr("a\0b")
        with self.assertRaises(ValueError):
            V.VelorinNodeId(b"a\0b")
        with self.assertRaises(TypeError):
            V.VelorinStr(5)
        with self.assertRaises(TypeError):
            V.VelorinStr(bytearray(b"x"))
        sid = V.VelorinServerId()
        with self.assertRaises(OverflowError):
            sid.setPort(2 ** 31)
        with self.assertRaises(OverflowError):
            V.VelorinStrList().getStr(-1)


class StrList(unittest.TestCase):
    def test_list(self):
        l = V.VelorinStrList()
        l.push_back("a")
        l.push_back(None)
        l.push_back(b"\xff")
        self.assertEqual(3, l.size())
        self.assertEqual(["a", "", "\udcff"], [l.getStr(i) for i in range(l.size())])
        with self.assertRaises(IndexError):
            l.getStr(3)
        with self.assertRaises(IndexError):
            V.VelorinStrList().getStr(0)
        for bad in (l.reserve, l.resize):
            with self.assertRaises(ValueError):
                bad(-1)
        l.resize(1)
        self.assertEqual(1, l.size())
        other = V.VelorinStrList()
        other.push_back("a")
        self.assertEqual(l, other)
        with self.assertRaises(TypeError):
            hash(l)


if __name__ == "__main__":
    velorin_test_main.main(__name__)
