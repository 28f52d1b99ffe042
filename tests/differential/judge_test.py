#!/usr/bin/python3
"""The differential judge and the generator, on cases whose verdict is known.

The classes of differential.judge on hand-made results (a table of cases),
and the generator's promises on a few hundred tables: the same seed gives
the same bytes, the header is a DSDT of revision 2 whose bytes sum to zero,
and each marker's DWordConst stands once in the code, in byte order.
Standard library only.
"""

import struct
import unittest

import aml_tables
import differential

M0, M1, M2 = (aml_tables.MARKER_BASE + i for i in range(3))


def driver(status="EFI_SUCCESS", marker=None, data="0C", elsewhere=False):
    return {"status": status, "data": data, "marker": marker, "elsewhere": elsewhere}


# markers of the table [(one segment, context)], driver, load, ACPICA's USBC values, class
CASES = [
    ("writes the first certain Name", [(True, "certain"), (True, "certain")], driver(marker=M0), "loaded",
     [M0], "agree"),
    ("writes nothing where ACPICA has none", [(True, "certain")], driver("EFI_NOT_FOUND"), "loaded", [], "agree"),
    ("refuses where ACPICA has none", [(True, "certain")], driver("EFI_VOLUME_CORRUPTED"), "loaded", [None],
     "agree"),
    ("writes a Name ACPICA did not create", [(True, "certain"), (True, "certain")], driver(marker=M0), "loaded",
     [M1], "fault-writes-name-not-created"),
    ("writes where ACPICA's Name has no value", [(True, "certain")], driver(marker=M0), "loaded", [None],
     "fault-writes-name-not-created"),
    ("writes bytes that are no marker", [(True, "certain")], driver(data="0A"), "loaded", [M0],
     "fault-writes-no-marker"),
    ("writes past the DWord", [(True, "certain")], driver(marker=M0, elsewhere=True), "loaded", [M0],
     "fault-writes-no-marker"),
    ("writes a marker the table does not hold", [(True, "certain")], driver(marker=M2), "loaded", [M2],
     "fault-writes-no-marker"),
    ("writes a later Name", [(True, "certain"), (True, "certain")], driver(marker=M1), "loaded", [M0, M1],
     "miss-writes-another-name"),
    ("finds none where ACPICA has one", [(True, "certain")], driver("EFI_NOT_FOUND"), "loaded", [M0],
     "miss-not-found"),
    ("refuses where ACPICA has one", [(True, "certain")], driver("EFI_OUT_OF_RESOURCES"), "loaded", [M0],
     "miss-out-of-resources"),
    ("a path before the first one-segment Name", [(False, "certain"), (True, "certain")], driver(marker=M1),
     "loaded", [M0, M1], "agree"),
    ("writes a Name by path", [(False, "certain")], driver(marker=M0), "loaded", [M0], "miss-writes-a-path-name"),
    ("first Name in a non-literal block", [(True, "nonliteral"), (True, "certain")], driver(marker=M1), "loaded",
     [M0, M1], "apart-uncertain"),
    ("first Name in a Package, written", [(True, "package"), (True, "certain")], driver(marker=M0), "loaded",
     [M0], "apart-uncertain"),
    ("a Name in a Package, table left alone", [(True, "certain"), (True, "package")], driver("EFI_UNSUPPORTED"),
     "loaded", [M0, M1], "apart-left-alone"),
    ("after error recovery, table left alone", [(True, "certain"), (True, "recovery")], driver("EFI_NOT_FOUND"),
     "loaded", [M0], "apart-left-alone"),
    ("nothing to write, nothing written", [(True, "package")], driver("EFI_UNSUPPORTED"), "loaded", [], "agree"),
    ("a non-literal block is no reason to leave it", [(True, "certain"), (True, "nonliteral")],
     driver("EFI_UNSUPPORTED"), "loaded", [M0], "miss-unsupported"),
    ("uncertain, yet a Name ACPICA did not create", [(True, "recovery"), (True, "certain")], driver(marker=M1),
     "loaded", [M0], "fault-writes-name-not-created"),
    ("load failed", [(True, "certain")], driver(marker=M0), "load-failed", [], "apart-load-failed"),
    ("acpiexec hung", [(True, "certain")], driver(marker=M0), "hang", [], "apart-hang"),
]


class Judge(unittest.TestCase):
    def test_classes(self):
        for what, markers, did, load, values, verdict in CASES:
            with self.subTest(what):
                meta = {"markers": [list(m) for m in markers], "shapes": []}
                self.assertEqual(differential.judge(meta, did, load, values)[0], verdict)


class NamespaceDump(unittest.TestCase):
    def test_usbc_integers(self):
        dump = [
            " 0  USBC Integer      0x5586504f22a0 001 = 00000000D1FF0000",
            " 1    USBC Integer      0x556ff28d8530 001 = 0000000000000007",
            " 0  USBC Integer      0x561f95629090 001 <No attached object>",
            " 0  ACPI Warning: Invalid character(s) in name (0x4253552A), repaired: [*USB] (20200925/utstring-229)",
            "USBC Integer      0x5566f5cb1330 001 = 00000000D1FF0002",
            " 0  USBC String       0x5566f5cb1330 001 Len 2 \"ab\"",
            " 0  USB0 Integer      0x5566f5cb1330 001 = 0000000000000001",
            " 0  *USB Alias        0x5566f5cb1330 001 Target #### (0x5566f5cb1440)",
        ]
        self.assertEqual(differential.usbc_values(dump), [M0, 7, None, M2])


class Generator(unittest.TestCase):
    def test_promises(self):
        for index in range(300):
            with self.subTest(index=index):
                table, meta = aml_tables.generate(5, index)
                self.assertEqual(aml_tables.generate(5, index), (table, meta))
                signature, length, revision = struct.unpack_from("<4sIB", table)
                self.assertEqual((signature, length, revision), (b"DSDT", len(table), 2))
                self.assertEqual(sum(table) % 256, 0)
                code = table[aml_tables.HEADER_SIZE:]
                at = [code.find(bytes([aml_tables.DWORD_PREFIX]) + struct.pack("<I", aml_tables.MARKER_BASE + i))
                      for i in range(len(meta["markers"]))]
                self.assertNotIn(-1, at)
                self.assertEqual(at, sorted(at))
                self.assertNotIn(struct.pack("<I", aml_tables.MARKER_BASE + len(meta["markers"])), code)

    def test_seeds_differ(self):
        self.assertNotEqual(aml_tables.generate(5, 0)[0], aml_tables.generate(6, 0)[0])


if __name__ == "__main__":
    unittest.main()
