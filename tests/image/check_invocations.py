#!/usr/bin/python3
"""mkbootimage given what a new user might mistype: every mistake ends in one
line naming the argument, a non-zero status, and no image or ELF left
behind, also when the mistake only shows once the image is built."""
import os
import shutil
import struct
import subprocess
import tempfile
import unittest

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
ARM = os.path.join(os.environ["TAVRO_BUILD"], "arm")
KERNEL = os.path.join(ARM, "tests", "kernel", "test_kernel_small.bin")


class BadInvocations(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="invocations.")
        self.addCleanup(shutil.rmtree, self.work)
        self.image = self.at("out.img")
        self.elf = self.at("out.elf")
        os.mkdir(self.at("folder"))
        open(self.at("empty"), "wb").close()
        # One byte more than the size word holds (sparse: it takes no room).
        with open(self.at("huge"), "wb") as f:
            f.truncate(0x100000000)

    def at(self, name):
        return os.path.join(self.work, name)

    def mkbootimage(self, args):
        return subprocess.run(["/usr/bin/python3", os.path.join(SOURCE, "tools", "mkbootimage"),
                               "--objects", ARM] + args, capture_output=True, text=True)

    def assert_refused(self, what, args, words):
        for leftover in (self.image, self.elf):  # of an earlier case, so that each case stands alone
            if os.path.exists(leftover):
                os.remove(leftover)
        r = self.mkbootimage(args)
        self.assertNotEqual(r.returncode, 0, what)
        lines = r.stderr.splitlines()
        self.assertEqual(len(lines), 1, f"{what}: {r.stderr}")
        self.assertTrue(lines[0].startswith("mkbootimage: "), f"{what}: {lines[0]}")
        for w in words:
            self.assertIn(w, lines[0], what)
        self.assertFalse(os.path.exists(self.image), f"{what}: an image was left behind")
        self.assertFalse(os.path.exists(self.elf), f"{what}: an ELF was left behind")
        self.assertEqual(os.listdir(self.at("folder")), [], what)

    def test_each_mistake_is_one_line_naming_its_argument(self):
        img, missing = self.image, self.at("missing")
        cases = [
            # (what, arguments, words the line must hold)
            ("kernel missing", [missing, img], ["argument kernel", missing, "No such file"]),
            ("kernel a folder", [self.at("folder"), img], ["argument kernel", "Is a directory"]),
            ("kernel under a file", [KERNEL + "/x", img], ["argument kernel", "Not a directory"]),
            ("kernel empty", [self.at("empty"), img], ["argument kernel", "empty"]),
            ("kernel past the size word", [self.at("huge"), img], ["argument kernel", "4294967296 bytes"]),
            ("extra negative", ["--kernel-extra", "-5", KERNEL, img], ["argument --kernel-extra", "-5"]),
            ("extra past 32 bits", ["--kernel-extra", "0x100000000", KERNEL, img], ["argument --kernel-extra"]),
            ("extra not a number", ["--kernel-extra", "5k", KERNEL, img], ["argument --kernel-extra", "5k"]),
            ("preset unknown", ["--preset", "42", KERNEL, img], ["argument --preset", "42"]),
            ("preset with a stray option", ["--preset", "9e -v", KERNEL, img], ["argument --preset"]),
            ("dictionary not a size", ["--dict", "big", KERNEL, img], ["argument --dict", "big"]),
            ("dictionary below xz's least", ["--dict", "4095", KERNEL, img], ["argument --dict"]),
            ("dictionary above xz's most", ["--dict", "2GiB", KERNEL, img], ["argument --dict"]),
            ("console unknown", ["--console", "uart", KERNEL, img], ["argument --console", "uart"]),
            ("image in a missing folder", [KERNEL, os.path.join(missing, "out.img")], ["argument image", missing]),
            ("image a folder", [KERNEL, self.at("folder")], ["argument image", "Is a directory"]),
            ("ELF in a missing folder", ["--elf", os.path.join(missing, "x.elf"), KERNEL, img],
             ["argument --elf", missing]),
            ("objects missing", ["--objects", missing, KERNEL, img], ["argument --objects", missing]),
            ("stream missing", ["--stream", missing, "--kernel-size", "5", KERNEL, img], ["argument --stream"]),
            ("stream a folder", ["--stream", self.at("folder"), "--kernel-size", "5", KERNEL, img],
             ["argument --stream", "Is a directory"]),
            ("stream without its size", ["--stream", KERNEL, KERNEL, img], ["--stream needs --kernel-size"]),
            ("stream size past 32 bits", ["--stream", KERNEL, "--kernel-size", "0x100000000", KERNEL, img],
             ["argument --kernel-size"]),
            ("nothing named", [], ["kernel, image"]),
        ]
        for what, args, words in cases:
            with self.subTest(what):
                self.assert_refused(what, args, words)

    @unittest.skipUnless(os.path.exists("/dev/full"), "needs /dev/full")
    def test_an_output_that_fails_at_the_end_takes_the_image_with_it(self):
        # The image is written first; the ELF then finds its device full.
        self.assert_refused("ELF on a full device", ["--elf", "/dev/full", KERNEL, self.image],
                            ["argument --elf", "/dev/full", "No space left"])
        self.assertTrue(os.path.exists("/dev/full"))

    def test_a_good_invocation_still_writes_both(self):
        r = self.mkbootimage(["--kernel-extra", "0x10", "--preset", "6", "--dict", "64KiB", "--elf", self.elf,
                              KERNEL, self.image])
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(self.image, "rb") as f:
            data = f.read()
        # The extension table's entry: count, "KLSZ", size word offset, extra bytes.
        count, tag, _, extra = struct.unpack_from("<4I", data, struct.unpack_from("<I", data, 0x38)[0])
        self.assertEqual((count, tag, extra), (6, 0x5A534C4B, 0x10))
        self.assertGreater(os.path.getsize(self.elf), 0)

    def test_a_stream_path_with_quotes_and_backslashes_is_read_as_named(self):
        # Such a path must neither break the link nor make it read another file.
        named = self.at('a "quoted\\" stream.xz')
        with open(KERNEL, "rb") as src, open(named, "wb") as dst:
            subprocess.run(["xz", "-T1", "--format=xz", "--check=crc32", "--arm", "--lzma2=preset=9e", "-c"],
                           stdin=src, stdout=dst, check=True)
        from_stream = self.at("from_stream.img")
        r = self.mkbootimage(["--stream", named, "--kernel-size", str(os.path.getsize(KERNEL)), KERNEL, from_stream])
        self.assertEqual(r.returncode, 0, r.stderr)
        r = self.mkbootimage([KERNEL, self.image])
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(from_stream, "rb") as a, open(self.image, "rb") as b:
            self.assertEqual(a.read(), b.read())


if __name__ == "__main__":
    unittest.main()
