"""A Wine prefix of a test's own: its server started detached, programs run with their output
caught and a start that failed inside Wine retried, its registry reached in the 32-bit view the
installer uses."""

import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "cmake"))
import wine_start  # noqa: E402


class Wine:
    def __init__(self, prefix):
        self.env = wine_start.environment(prefix)
        wine_start.bring_up(self.env)

    def run(self, *command, env=None, silent_start_fails=False):
        return wine_start.run_captured([self.env["WINE"], *command],
                                       dict(self.env, **(env or {})), "wine_prefix",
                                       silent_start_fails)

    def reg(self, *arguments):
        # reg writes a line whatever it does, so ending with 1 and nothing written is a start
        # that failed inside Wine (seen under load: a delete that never ran left a stale value).
        return self.run("reg", *arguments, "/reg:32", silent_start_fails=True)

    def stop(self):
        subprocess.run([self.env["WINESERVER"], "-k"], env=self.env, stderr=subprocess.DEVNULL)
