"""The wrapper that runs every test program under Wine, and the helper of the tools' tests, with a
stand-in for Wine's loader: a start that failed inside Wine is retried and said so; a program
that ran keeps its output, status and streams; a silent failure leaves its evidence.

Usage: wine_run_test.py BUILD_DIR"""

import contextlib
import io
import os
import subprocess
import sys
import tempfile
import unittest

import wine_start

WINE_RUN = None
WINE_SAYS = "wine client error:0: recvmsg: Connection reset by peer"
# Fails the first FAIL_STARTS starts as Wine's client does, then runs its first argument as the
# program (a shell command), counting every start in the file STARTS.
FAKE_LOADER = f"""#!/bin/sh
starts=$(( $(cat "$STARTS" 2>/dev/null || echo 0) + 1 ))
echo $starts >"$STARTS"
if [ $starts -le "$FAIL_STARTS" ]; then
  echo "{WINE_SAYS}" >&2
  exit 1
fi
exec /bin/sh -c "$1"
"""


class WineStartTest(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.mkdtemp()
        self.loader = os.path.join(self.directory, "wine64")
        with open(self.loader, "w") as loader:
            loader.write(FAKE_LOADER)
        os.chmod(self.loader, 0o755)
        self.starts_file = os.path.join(self.directory, "starts")

    def tearDown(self):
        subprocess.run(["rm", "-rf", self.directory], check=True)

    def env(self, fail_starts):
        """The environment of a run whose first `fail_starts` starts fail; counts from zero."""
        with contextlib.suppress(FileNotFoundError):
            os.remove(self.starts_file)
        return dict(os.environ, WINE_RUN_LOADER=self.loader, STARTS=self.starts_file,
                    FAIL_STARTS=str(fail_starts))

    def starts(self):
        with open(self.starts_file) as starts:
            return int(starts.read())

    def wrap(self, program, fail_starts=0, stdin=b""):
        return subprocess.run([WINE_RUN, program], env=self.env(fail_starts), input=stdin,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def test_retries_only_a_start_that_failed_before_the_program_ran(self):
        # (what the program does, failed starts, expected starts, status, output, retried)
        rows = [
            ("echo ran; exit 3", 1, 2, 3, b"ran\n", True),
            ("echo ran", 2, 3, 0, b"ran\n", True),
            # A program that wrote output has run, whatever Wine says after it.
            (f"echo partial; echo '{WINE_SAYS}' >&2; exit 1", 0, 1, 1, b"partial\n", False),
            # A thread with an id: the program may have run.
            ("echo 'wine client error:2c: read: Connection reset by peer' >&2; exit 1", 0, 1, 1,
             b"", False),
            (f"echo '{WINE_SAYS}' >&2; exit 2", 0, 1, 2, b"", False),
            # Something besides Wine's line came from the program.
            (f"echo '{WINE_SAYS}' >&2; echo more >&2; exit 1", 0, 1, 1, b"", False),
            # Status 1 and nothing on either stream: a test program always writes before it
            # fails, so this is a failed start too, tried three times in all.
            ("exit 1", 0, 3, 1, b"", True),
        ]
        for program, fail_starts, starts, status, output, retried in rows:
            with self.subTest(program=program, fail_starts=fail_starts):
                result = self.wrap(program, fail_starts)
                self.assertEqual(self.starts(), starts)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertEqual(result.stdout, output)
                self.assertEqual(b"starting it again" in result.stderr, retried, result.stderr)
                if retried:
                    self.assertIn(b"retry 1 of 2", result.stderr)
                if fail_starts:
                    self.assertIn(WINE_SAYS.encode(), result.stderr)

    def test_gives_up_after_two_retries(self):
        result = self.wrap("echo ran", fail_starts=3)
        self.assertEqual(self.starts(), 3)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, b"")
        self.assertIn(b"retry 2 of 2", result.stderr)
        self.assertIn(b"3 times before it ran; giving up", result.stderr)
        self.assertIn(b"ended with status 1 and no output; on standard error:\n" +
                      WINE_SAYS.encode(), result.stderr)

    def test_a_silent_failure_leaves_its_status_and_what_wine_wrote(self):
        rows = [
            ("exit 5", b"ended with status 5 and no output and nothing on standard error"),
            ("echo 'wine: Read access denied' >&2; exit 7",
             b"ended with status 7 and no output; on standard error:\nwine: Read access denied"),
            ("kill -TERM $$", b"ended with signal 15 (SIGTERM) and no output"),
        ]
        for program, evidence in rows:
            with self.subTest(program=program):
                self.assertIn(evidence, self.wrap(program).stderr)

    def test_a_program_with_output_or_success_adds_nothing(self):
        for program in ("echo out; exit 4", "echo warning >&2"):
            with self.subTest(program=program):
                result = self.wrap(program)
                self.assertNotIn(b"wine-run:", result.stderr)

    def test_ends_by_the_signal_that_ended_the_program(self):
        result = self.wrap("kill -KILL $$")
        self.assertEqual(result.returncode, -9)
        self.assertEqual(self.starts(), 1)

    def test_streams_as_they_come(self):
        # The program answers only after its first line was read from the wrapper and a line
        # was written back: a wrapper that held output back until the end would hang here.
        process = subprocess.Popen([WINE_RUN, 'echo first; read line; echo "got $line" >&2'],
                                   env=self.env(0), stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(process.stdout.readline(), b"first\n")
        process.stdin.write(b"second\n")
        process.stdin.close()
        self.assertEqual(process.stderr.readline(), b"got second\n")
        self.assertEqual(process.wait(), 0)
        process.stdout.close()
        process.stderr.close()

    def test_the_tools_helper_retries_and_leaves_the_failed_start_out(self):
        # (failed starts, expected starts, status, caught output, note)
        rows = [
            (1, 2, 0, b"ran\n", b"retry 1 of 2"),
            (3, 3, 1, f"{WINE_SAYS}\n".encode(), b"giving up"),
        ]
        for fail_starts, starts, status, output, said in rows:
            with self.subTest(fail_starts=fail_starts):
                error = io.StringIO()
                with contextlib.redirect_stderr(error):
                    result = wine_start.run_captured([self.loader, "echo ran"],
                                                     self.env(fail_starts), "wine_prefix")
                self.assertEqual(self.starts(), starts)
                self.assertEqual(result.returncode, status)
                self.assertEqual(result.stdout, output)
                self.assertIn(said.decode(), error.getvalue())

    def test_the_tools_helper_retries_a_silent_status_1_only_when_told(self):
        # An installer may end with 1 and say nothing: only Wine's own line marks a failed start.
        # A program that always writes (reg) is run with silent_start_fails.
        for silent_start_fails, starts, said in ((False, 1, ""), (True, 3, "giving up")):
            with self.subTest(silent_start_fails=silent_start_fails):
                error = io.StringIO()
                with contextlib.redirect_stderr(error):
                    result = wine_start.run_captured([self.loader, "exit 1"], self.env(0),
                                                     "wine_prefix", silent_start_fails)
                self.assertEqual(self.starts(), starts)
                self.assertEqual(result.returncode, 1)
                self.assertIn(said, error.getvalue())
                if not silent_start_fails:
                    self.assertEqual(error.getvalue(), "")


if __name__ == "__main__":
    WINE_RUN = os.path.join(sys.argv.pop(1), "wine-run")
    unittest.main()
