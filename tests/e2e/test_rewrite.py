"""Selection, the base name, the length limit and the write-back."""

from harness import BANNER, PROMPT, Scratch, head_lines, lines, stamped, status
import keelcfg as cfgbuild
from keelcfg import JAM, SQUISH, area, config, with_path

NEW = "D:\\NEW"


def changed(names):
    return lines(*[status(n, " path changed OK.") for n in names])


def tail_lines(count):
    return lines("\n%d areas changed." % count, "Writing keelpost.cfg...", "*** OK.")


class Selection(Scratch):
    AREAS = [
        area("NETMAIL", "C:\\MSGBASE\\JAM\\NETMAIL", JAM, group=0, after_nul=b"OLDTAIL"),
        area("SQ.B", "C:\\SQ\\LOCAL", SQUISH, group=1),
        area("PASSTHRU", "C:\\PT\\AREA", 0, group=0),
        area("JAM.B.UPPERBITS", "BARE", 0xFFF3, group=1),
        area("OTHER", "C:\\X\\Y", 4, group=1),
        area("SQ.Z", "C:\\Z.OLD\\NET.OLD", 0x0102, group=25),
    ]

    def expected_file(self, chosen, new="D:\\NEW\\"):
        recs = list(self.AREAS)
        for i, base in chosen:
            recs[i] = with_path(recs[i], new + base)
        return config(recs, tail=b"TAIL" * 10)

    def test_by_format_and_group(self):
        cfg = config(self.AREAS, tail=b"TAIL" * 10)
        cases = [
            (["/J"], "*", [(0, "NETMAIL"), (3, "BARE")], ["NETMAIL", "JAM.B.UPPERBITS"]),
            (["/S"], "*", [(1, "LOCAL"), (5, "NET")], ["SQ.B", "SQ.Z"]),
            (["/J", "/S", "/gb"], "B", [(1, "LOCAL"), (3, "BARE")], ["SQ.B", "JAM.B.UPPERBITS"]),
            (["/S", "/GZ"], "Z", [(5, "NET")], ["SQ.Z"]),
            (["/J", "/S", "/GB", "/G*"], "*", [(1, "LOCAL"), (3, "BARE")],
             ["SQ.B", "JAM.B.UPPERBITS"]),
        ]
        for args, group, chosen, names in cases:
            with self.subTest(args=args):
                self.fresh()
                r = self.run_program(args + [NEW], cfg=cfg)
                self.assertEqual(r.rc, 0, r.err)
                log = head_lines(b"D:\\NEW\\", 6, 4644, group=group) + changed(names) + \
                    tail_lines(len(names))
                self.assertEqual(stamped(r.log), log)
                self.assertEqual(stamped(r.out), lines(BANNER) + log.replace(
                    b"Selected group: %s\n\r\n" % group.encode(),
                    b"Selected group: %s\n\r\n" % group.encode() + lines(PROMPT)))
                self.assertEqual(r.cfg, self.expected_file(chosen))

    def test_nothing_selected_leaves_the_file_alone(self):
        cfg = config(self.AREAS)
        for args in (["/M"], ["/J", "/G6"]):
            with self.subTest(args=args):
                self.fresh()
                r = self.run_program(args + [NEW], cfg=cfg)
                self.assertEqual(r.rc, 0)
                self.assertTrue(r.log.endswith(b"Selected group: %s\n\r\nNothing to do.\r\n"
                                               % (b"6" if "/G6" in args else b"*")))
                self.assertEqual(r.cfg, cfg)

    def test_second_run_rewrites_and_counts_again(self):
        self.run_program(["/J", NEW], cfg=config(self.AREAS, tail=b"TAIL" * 10))
        r = self.run_program(["/J", NEW])
        self.assertEqual(r.rc, 0)
        self.assertIn(tail_lines(2), r.out)
        self.assertEqual(r.cfg, self.expected_file([(0, "NETMAIL"), (3, "BARE")]))


class PathField(Scratch):
    def test_length_limit(self):
        # D:\ plus 52 characters is 55 and fits; one more does not.
        fits = area("FITS", "C:\\" + "F" * 52, JAM)
        too_long = area("TOO.LONG", "C:\\" + "L" * 53, JAM)
        r = self.run_program(["/J", "D:\\"], cfg=config([fits]))
        self.assertEqual(r.rc, 0)
        self.assertEqual(r.cfg, config([with_path(fits, "D:\\" + "F" * 52)]))

        cfg = config([fits, too_long, area("LONGEST", "X" * 54, JAM),
                      area("SQUISH", "Y" * 55, SQUISH)])
        r = self.run_program(["/J", "D:\\"], cfg=cfg)
        self.assertEqual(r.rc, 13)
        expected = changed(["FITS"]) + lines(
            "*** Error! New base path is too long:", "TOO.LONG  D:\\" + "L" * 53,
            "Maximum is 55 symbols.", "*** Program halted.")
        self.assertTrue(r.log.endswith(expected), r.log)
        self.assertTrue(r.out.endswith(expected))
        self.assertEqual(r.cfg, cfg)

    def test_path_field_bytes_after_the_new_nul_are_kept(self):
        long_old = area("LONG", "C:\\VERY\\LONG\\DIRECTORY\\NAME\\NETMAIL", JAM, after_nul=b"XYZ")
        full = area("N" * 52, b"C:\\" + b"P" * 53, JAM)  # name and path fill their fields
        empty = area("EMPTY", "", JAM, after_nul=b"junk")
        trailing = area("TRAIL", "C:\\MSG\\", JAM)
        eight_bit = area(b"\xc4rea \xe9", b"C:\\M\\N\xc4T\xe9.X", JAM)
        recs = [long_old, full, empty, trailing, eight_bit]
        tail = bytes(range(256))
        cfg = config(recs, lead_count=2, lead_record_size=33, extra=b"E" * 17, tail=tail)
        r = self.run_program(["/J", "D:\\N"], cfg=cfg)
        self.assertEqual(r.rc, 13)  # D:\N\ plus 53 characters is too long
        cfg = config([long_old, empty, trailing, eight_bit], lead_count=2,
                     lead_record_size=33, extra=b"E" * 17, tail=tail)
        r = self.run_program(["/J", "D:\\N"], cfg=cfg)
        self.assertEqual(r.rc, 0, r.err)
        expected = config([with_path(long_old, "D:\\N\\NETMAIL"), with_path(empty, "D:\\N\\"),
                           with_path(trailing, "D:\\N\\"),
                           with_path(eight_bit, b"D:\\N\\N\xc4T\xe9")],
                          lead_count=2, lead_record_size=33, extra=b"E" * 17, tail=tail)
        self.assertEqual(r.cfg, expected)
        self.assertIn(status(b"\xc4rea \xe9", " path changed OK.") + b"\r\n", r.log)
        self.assertIn(b"Area's offset: %d\r\n" % (4644 + 17 + 66), r.log)

    def test_full_name_is_shown_whole_with_two_dots(self):
        rec = area("N" * 52, "C:\\NET", JAM)
        r = self.run_program(["/J", NEW], cfg=config([rec]))
        self.assertIn(b"N" * 52 + b".. path changed OK.\r\n", r.out)

    def test_two_bases_of_one_name_get_one_new_path(self):
        a, b = area("A", "C:\\ONE\\NET", JAM), area("B", "C:\\TWO\\NET", JAM)
        r = self.run_program(["/J", NEW], cfg=config([a, b]))
        self.assertEqual(r.rc, 0)
        self.assertEqual(r.cfg, config([with_path(a, "D:\\NEW\\NET"), with_path(b, "D:\\NEW\\NET")]))
