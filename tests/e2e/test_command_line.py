"""Ends before anything is opened: usage screen, unknown group, no path."""

from harness import WINDOWS, Scratch, lines
import keelcfg as cfgbuild

USAGE = (b"KeelPost bases move and rename utility v.0.1.\n\r\n" + lines(
    " usage: pathhop.exe /J|S [/G<group>] [/M] disk:\\path",
    "  /J - process only JAM areas",
    "  /S - process only Squish areas",
    "  /G<group> - process only this group (A...6), default - everyone",
    "\n  default action - change only area paths in keelpost.cfg",
    "  /M - also move bases to new destination",
    "  /E - continue work if errors (file not found, etc.)",
    "       see areahop.log for error details",
    "\nAND MAKE BACKUP OF YOUR KEELPOST.CFG BEFORE ANY ACTION!"))


class EarlyEnds(Scratch):
    CASES = [
        ([], USAGE),
        (["/H"], USAGE), (["-h"], USAGE), (["/?"], USAGE), (["-?"], USAGE),
        (["/J", "/H", "D:\\NEW"], USAGE),
        (["/J", "/G7", "D:\\NEW"], lines("Unknown group - 7")),
        (["/G0", "/H"], lines("Unknown group - 0")),
        (["/G", "D:\\NEW"], lines("Unknown group - ")),
    ] + ([] if WINDOWS else [
        # Wine passes arguments through its Unicode conversion, so only the
        # Linux build sees an 8-bit argument byte for byte.
        ([b"/G\xe9", "D:\\NEW"], lines(b"Unknown group - \xe9")),
    ]) + [
        (["/J"], lines("*** Error: No new path specified.")),
        (["/J", "NEW\\BASES"], lines("*** Error: No new path specified.")),
        (["/J", "D:/NEW"], lines("*** Error: No new path specified.")),
    ]

    def test_output_and_exit_code_and_nothing_opened(self):
        cfg = cfgbuild.config([cfgbuild.area("NETMAIL", "C:\\MSG\\NETMAIL")])
        for args, expected in self.CASES:
            with self.subTest(args=args):
                self.fresh()
                r = self.run_program(args, cfg=cfg)
                self.assertEqual(r.out, expected)
                self.assertEqual(r.err, b"")
                self.assertEqual(r.rc, 0)
                self.assertIsNone(r.log)
                self.assertEqual(r.cfg, cfg)
