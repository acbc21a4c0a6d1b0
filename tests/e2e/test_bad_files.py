"""Short and malformed keelpost.cfg files, and declared record sizes."""

import struct

from harness import Scratch
from keelcfg import JAM, area, config, with_path


class BadFiles(Scratch):
    def assert_abort(self, r, code, site_file):
        self.assertEqual(r.rc, code)
        self.assertRegex(r.err, rb"^Runtime error %d at %04X[0-9A-F]{4} TID=1\.\r\n$"
                         % (code, site_file))

    def test_short_header(self):
        whole = config([area("NETMAIL", "C:\\MSG\\NETMAIL")])
        for length in (0, 1, 7, 9, 4629, 4631, 4643):
            with self.subTest(length=length):
                self.fresh()
                r = self.run_program(["/J", "D:\\NEW"], cfg=whole[:length])
                self.assert_abort(r, 100, 3)
                self.assertTrue(r.out.endswith(b"New path specified: D:\\NEW\\\r\n"))
                self.assertEqual(r.cfg, whole[:length])

    def test_table_outside_the_file(self):
        rec = area("NETMAIL", "C:\\MSG\\NETMAIL")
        whole = config([rec, rec])
        cases = [
            ("table cut short", whole[:-1], 4644),
            ("table cut to the header", whole[:4644], 4644),
            ("offset past the end", config([rec], extra=b"", extra_length=1000), 5644),
            # 4644 + 0xFFFFFFFF wraps to 4643 in 32 bits: into the header.
            ("wrapping offset", config([rec], extra_length=0xFFFFFFFF), 4294971939),
            ("wrapping lead table", config([rec], extra_length=0xFFFF0000, lead_count=0xFFFF,
                                           lead_record_size=0xFFFF, lead=b""), 4644 + 0xFFFF0000 + 0xFFFE0001),
        ]
        for name, cfg, offset in cases:
            with self.subTest(name):
                self.fresh()
                r = self.run_program(["/J", "D:\\NEW"], cfg=cfg)
                self.assert_abort(r, 100, 3)
                self.assertIn(b"Area's offset: %d\r\n" % offset, r.out)
                self.assertEqual(r.cfg, cfg)

    def test_offset_past_the_end_without_areas(self):
        cfg = config([], extra_length=1 << 31)
        r = self.run_program(["/J", "D:\\NEW"], cfg=cfg)
        self.assertEqual(r.rc, 0)
        self.assertTrue(r.out.endswith(b"Nothing to do.\r\n"))
        self.assertEqual(r.cfg, cfg)

    def test_record_size_below_190_is_refused(self):
        for size in (0, 1, 189):
            with self.subTest(size=size):
                self.fresh()
                rec = area("NETMAIL", "C:\\MSG\\NETMAIL", record_size=max(size, 190))[:size]
                cfg = config([rec], record_size=size, tail=b"T" * 400)
                r = self.run_program(["/J", "D:\\NEW"], cfg=cfg, stdin=b"")
                self.assertEqual(r.rc, 99)
                expected = (b"Arearecord size: %d\n\r\nSelected group: *\n\r\n"
                            b"*** Error: Area record size %d is smaller than 190.\r\n"
                            b"*** Program halted.\r\n") % (size, size)
                self.assertTrue(r.log.endswith(expected), r.log)
                self.assertTrue(r.out.endswith(expected))  # before the prompt
                self.assertEqual(r.err, b"")
                self.assertEqual(r.cfg, cfg)
        r = self.run_program(["/J", "D:\\NEW"], cfg=config([], record_size=189))
        self.assertEqual(r.rc, 0)
        self.assertTrue(r.out.endswith(b"Nothing to do.\r\n"))

    def test_records_step_by_the_declared_size(self):
        for size in (190, 191, 300, 65535):
            with self.subTest(size=size):
                self.fresh()
                recs = [area("A%d" % i, "C:\\OLD\\BASE%d" % i, JAM, record_size=size)
                        for i in range(3)]
                r = self.run_program(["/J", "D:\\NEW"], cfg=config(recs, record_size=size,
                                                                   tail=b"END"))
                self.assertEqual(r.rc, 0, r.err)
                self.assertIn(b"\n3 areas changed.\r\n", r.out)
                self.assertEqual(r.cfg, config([with_path(x, "D:\\NEW\\BASE%d" % i)
                                                for i, x in enumerate(recs)],
                                               record_size=size, tail=b"END"))

    def test_most_areas_the_header_can_count(self):
        recs = [area("AREA%d" % i, "C:\\M\\B%d" % i, JAM if i % 2 else 0) for i in range(65535)]
        cfg = config(recs)
        r = self.run_program(["/J", "D:\\NEW"], cfg=cfg)
        self.assertEqual(r.rc, 0, r.err)
        self.assertIn(b"\n32767 areas changed.\r\n", r.out)
        self.assertEqual(r.cfg, config([with_path(x, "D:\\NEW\\B%d" % i) if i % 2 else x
                                        for i, x in enumerate(recs)]))

    def test_area_count_in_a_short_file(self):
        cfg = config([area("ONE", "C:\\ONE")], area_count=65535)
        r = self.run_program(["/J", "D:\\NEW"], cfg=cfg)
        self.assert_abort(r, 100, 3)
        self.assertEqual(r.cfg, cfg)
        self.assertEqual(struct.unpack_from("<H", r.cfg, 8)[0], 65535)


class BadFileTable(Scratch):
    """The table of malformed files: each with its exit code, and
    keelpost.cfg unchanged unless it was rightly rewritten. Writes the
    count of files tried and mishandled where PATHHOP_FIGURES says."""

    def cases(self):
        rec = area("NETMAIL", "C:\\MSG\\NETMAIL")
        good = config([rec, rec])
        rewritten = config([with_path(rec, "D:\\NEW\\NETMAIL")] * 2)
        cases = [("header cut at %d" % n, good[:n], 100, None)
                 for n in (0, 1, 2, 6, 8, 9, 10, 100, 1000, 4000, 4629, 4630, 4631, 4638,
                           4640, 4643)]
        cases += [("table cut at %d" % n, good[:n], 100, None)
                  for n in (4644, 4645, 4644 + 82, 4644 + 190, 4644 + 379)]
        cases += [
            ("whole file", good, 0, rewritten),
            ("offset past the end", config([rec], extra_length=10 ** 6), 100, None),
            ("offset past the end, no areas", config([], extra_length=10 ** 6), 0, None),
            ("offset wraps to the header", config([rec], extra_length=0xFFFFFFFF), 100, None),
            ("lead table wraps", config([rec], lead_count=0xFFFF, lead_record_size=0xFFFF,
                                        lead=b""), 100, None),
            ("65535 areas in a short file", config([rec], area_count=65535), 100, None),
        ]
        for size in (0, 1, 189):
            cases.append(("record size %d" % size, config([rec[:size]], record_size=size), 99, None))
        for size in (190, 191, 65535):
            r = area("NETMAIL", "C:\\MSG\\NETMAIL", record_size=size)
            cases.append(("record size %d" % size, config([r], record_size=size), 0,
                          config([with_path(r, "D:\\NEW\\NETMAIL")], record_size=size)))
        full = area("N" * 52, b"C:\\" + b"P" * 48, JAM)
        cases.append(("name field without NUL", config([full]), 0,
                      config([with_path(full, b"D:\\NEW\\" + b"P" * 48)])))
        no_nul = area("FULL", b"C:\\" + b"P" * 53, JAM)
        cases.append(("path field without NUL", config([no_nul]), 13, None))
        high = area(bytes(range(0x80, 0xB3)), bytes([0x43, 0x3A, 0x5C]) + bytes(range(0xC0, 0xF0)), JAM)
        cases.append(("bytes 0x80-0xFF", config([high]), 0,
                      config([with_path(high, b"D:\\NEW\\" + bytes(range(0xC0, 0xF0)))])))
        for word in (0xFFF3, 0x8002, 0xFFF0, 0xFFFF):
            r = area("TYPED", "C:\\M\\TYPED", word)
            selected = (word & 0xF) in (2, 3)
            cases.append(("baseType word %04X" % word, config([r]), 0,
                          config([with_path(r, "D:\\NEW\\TYPED")]) if selected else None))
        return cases

    def test_each_bad_file(self):
        import json
        import os
        tried, mishandled = 0, []
        for name, cfg, rc, rewritten in self.cases():
            self.fresh()
            r = self.run_program(["/J", "/S", "D:\\NEW"], cfg=cfg, stdin=b"")
            tried += 1
            expected = cfg if rewritten is None else rewritten
            if r.rc != rc or r.cfg != expected or (rc == 100 and b"Sanitizer" in r.err):
                mishandled.append("%s: exit %d, keelpost.cfg %s" % (
                    name, r.rc, "as expected" if r.cfg == expected else "wrong"))
        figures = os.environ.get("PATHHOP_FIGURES")
        if figures:
            with open(os.path.join(figures, "bad_files.json"), "w") as f:
                json.dump({"check": "Bad-file table", "tried": tried, "tried_unit": "files tried",
                           "failed": len(mishandled), "failed_unit": "mishandled",
                           "how": BAD_FILES_HOW}, f)
        print("\nbad-file table: %d files tried, %d mishandled" % (tried, len(mishandled)))
        self.assertEqual(mishandled, [])


BAD_FILES_HOW = """`tests/e2e/test_bad_files.py` (cut headers and tables,
offsets past the end and wrapping, record sizes 0 to 65535, fields without
NUL, bytes 0x80-0xFF, baseType words with upper bits), each with its exit
code and keelpost.cfg unchanged unless rightly rewritten."""
