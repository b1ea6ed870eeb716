"""A Wine prefix of a test's own: its server started detached, programs run with their output
caught, its registry reached in the 32-bit view the installer uses."""

import os
import subprocess

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"


class Wine:
    def __init__(self, prefix):
        self.env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=")
        subprocess.run([os.path.join(ROOT, "cmake", "wine-up"), prefix], env=self.env,
                       check=True)

    def run(self, *command, env=None):
        return subprocess.run([WINE, *command], env=dict(self.env, **(env or {})),
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT)

    def reg(self, *arguments):
        return self.run("reg", *arguments, "/reg:32")

    def stop(self):
        subprocess.run([WINESERVER, "-k"], env=self.env, stderr=subprocess.DEVNULL)
