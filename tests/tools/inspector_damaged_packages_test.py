#!/usr/bin/python3
"""Checks tools/inspect-installer on packages whose resource tree or headers were damaged at
random, against what each does when it runs under Wine.

Usage: inspector_damaged_packages_test.py WORK_DIR [unittest arguments]   (build tree: $BUILD_DIR)
"""

import os
import random
import shutil
import unittest

from tools_support import (BUILD, Layout, PredictionCase, pack, read_bytes, take_work_directory,
                           write_bytes)

# Enough damaged packages to meet each kind of fault, few enough for the suite's time.
DAMAGED_PACKAGES = 36
WORK = None


class DamagedPackagesTest(PredictionCase):
    def test_randomly_damaged_packages(self):
        """Packages with a few bytes of their resource tree or headers changed at random: the
        inspector never fails, what it predicts is what the run does, and it calls nothing
        unloadable that runs."""
        directory = os.path.join(WORK, "damaged")
        archive = write_bytes(os.path.join(directory, "browser.7z"), os.urandom(20000))
        # A real program: the builder packs no BN setup that the loader could not start.
        setup = os.path.join(directory, "setup.exe")
        shutil.copyfile(os.path.join(BUILD, "bin", "fake_setup.exe"), setup)
        bases = [pack(directory, "b7bl.exe", archive, setup, "--previous-version", "11.0"),
                 pack(directory, "bnbn.exe", archive, setup, "--archive-type", "BN",
                      "--setup-type", "BN", "--archive-name", "browser-über.7z")]
        generator = random.Random(16)
        problems = []
        for index in range(DAMAGED_PACKAGES):
            base = generator.choice(bases)
            layout = Layout(base)
            data = read_bytes(base)
            changes = []
            for _ in range(generator.randint(1, 3)):
                if generator.random() < 0.7:
                    start, end = layout.root, layout.directory_end
                else:
                    start, end = generator.choice(layout.header_fields())
                offset = generator.randrange(start, end)
                for position in range(offset, min(offset + generator.randint(1, 4), len(data))):
                    data[position] = generator.randrange(256)
                    changes.append(position)
            installer = write_bytes(os.path.join(directory, f"d{index}", "installer.exe"), data)
            problem = self.compare(installer)
            if problem:
                problems.append(f"{installer} (bytes {changes}): {problem}")
        self.assertEqual(problems, [])


if __name__ == "__main__":
    WORK = take_work_directory()
    unittest.main()
