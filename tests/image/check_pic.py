#!/usr/bin/python3
"""mkbootimage refuses an image that would need more than adding the load
offset to the decompressor's offset table: code outside the decompressor that
reaches data through the GOT, or data that stores an absolute address."""
import os
import shutil
import subprocess
import tempfile
import unittest

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
ARM = os.path.join(os.environ["TAVRO_BUILD"], "arm")
KERNEL = os.path.join(ARM, "tests", "kernel", "test_kernel_small.bin")

# Kept by the linker script (its section is one the image always keeps).
THROUGH_GOT = """
extern int some_counter;
__attribute__((section(".text.kernel_entry"))) int bad(void) { return some_counter; }
int some_counter;
"""
POINTER_TABLE = """
#pragma GCC visibility push(hidden)
extern const char message[];
const char message[] = "hi";
const char *const table[] = { message, message + 1 };
__attribute__((section(".text.kernel_entry"))) const char *bad(int i) { return table[i]; }
"""


class PositionIndependenceCheck(unittest.TestCase):
    def link_with(self, source):
        work = tempfile.mkdtemp(prefix="pic.")
        self.addCleanup(shutil.rmtree, work)
        src, obj = os.path.join(work, "bad.c"), os.path.join(work, "bad.o")
        with open(src, "w") as f:
            f.write(source)
        subprocess.run(["arm-none-eabi-gcc", "-march=armv4", "-marm", "-fpic", "-O2", "-fno-common",
                        "-c", src, "-o", obj], check=True)
        objects = os.path.join(work, "objects")
        os.mkdir(objects)
        for f in os.listdir(ARM):
            if f.endswith(".txt") or f == "image.ld":
                shutil.copy(os.path.join(ARM, f), objects)
        with open(os.path.join(objects, "image-objects.txt"), "a") as f:
            f.write(obj + "\n")
        self.image = os.path.join(work, "img")
        return subprocess.run(["/usr/bin/python3", os.path.join(SOURCE, "tools", "mkbootimage"),
                               "--objects", objects, KERNEL, self.image],
                              capture_output=True, text=True)

    def test_the_real_objects_pass(self):
        r = self.link_with("int harmless(void) { return 1; }\n")
        self.assertEqual(r.returncode, 0, r.stderr)

    def test_got_use_outside_the_decompressor_is_refused(self):
        r = self.link_with(THROUGH_GOT)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("bad reaches some_counter through the GOT", r.stderr)
        self.assertFalse(os.path.exists(self.image), "a refused link left an image behind")

    def test_a_stored_absolute_address_is_refused(self):
        r = self.link_with(POINTER_TABLE)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("absolute address of", r.stderr)
        self.assertFalse(os.path.exists(self.image), "a refused link left an image behind")


if __name__ == "__main__":
    unittest.main()
