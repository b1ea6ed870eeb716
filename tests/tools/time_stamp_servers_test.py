#!/usr/bin/python3
"""Checks how tools/pack-installer gets a time stamp from servers that fail in each way a server
can: not there, silent after accepting, an HTTP error, an answer that is no time stamp, a time
stamp for other data, a failure that passes.

Usage: time_stamp_servers_test.py WORK_DIR [unittest arguments]

Every try of a silent server is cut by --timestamp-timeout; the tests give a short one and assert
what the build did, never how long it took.
"""

import json
import os
import socket
import subprocess
import threading
import unittest
import urllib.request

import pefile

from tools_support import (INSPECTOR, QuietHandler, LoopbackServer, TimeStampAuthority,
                           Workspace, make_certificate, program_bytes, take_work_directory)

# Short, since a silent server takes all of it on each of its two tries.
SHORT_TIMEOUT = "0.5"


class SilentServer:
    """Accepts connections on the loopback, reads nothing and never answers; counts them."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen()
        self.url = f"http://127.0.0.1:{self.listener.getsockname()[1]}/"
        self.connections = []
        self.thread = threading.Thread(target=self.accept, daemon=True)
        self.thread.start()

    def accept(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            self.connections.append(connection)

    def close(self):
        self.listener.shutdown(socket.SHUT_RDWR)
        self.listener.close()
        self.thread.join()
        for connection in self.connections:
            connection.close()


class AnsweringServer:
    """An HTTP server on the loopback that answers each POST with answer(index, query): a
    (status, body) pair for the index-th request (from 0)."""

    def __init__(self, answer):
        server = self
        self.requests = 0

        class Handler(QuietHandler):
            def do_POST(self):
                query = self.rfile.read(int(self.headers["Content-Length"]))
                index = server.requests
                server.requests += 1
                status, body = answer(index, query)
                self.send_response(status)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.loopback = LoopbackServer(Handler)
        self.url = f"http://127.0.0.1:{self.loopback.port}/"

    def close(self):
        self.loopback.close()


def ask(authority, query):
    """The authority's answer to a query, as a server that passes it on would get it."""
    request = urllib.request.Request(authority.url, data=query,
                                     headers={"Content-Type": "application/timestamp-query"})
    with urllib.request.urlopen(request) as answer:
        return answer.read()


def dead_url():
    """A loopback port bound and never listened on: a connection there is refused. The socket
    is returned too, so that no one else takes the port while it is used."""
    bound = socket.socket()
    bound.bind(("127.0.0.1", 0))
    return f"http://127.0.0.1:{bound.getsockname()[1]}/", bound


class TimeStampServersTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.workspace = Workspace("time_stamp_servers")
        cls.cert, cls.key = make_certificate(cls.workspace)
        cls.archive = cls.workspace.file("browser.packed.7z", os.urandom(100000))
        cls.setup = cls.workspace.file("setup.exe", program_bytes(3000))
        cls.authority = TimeStampAuthority(cls.workspace)

    @classmethod
    def tearDownClass(cls):
        cls.authority.close()

    def serve(self, server):
        self.addCleanup(server.close)
        return server

    def pack(self, name, *urls, timeout=SHORT_TIMEOUT):
        output = self.workspace.path(name)
        result = self.workspace.pack(
            "--archive", self.archive, "--setup", self.setup, "--output", output,
            "--sign-cert", self.cert, "--sign-key", self.key, "--timestamp-timeout", timeout,
            "--json", *[part for url in urls for part in ("--timestamp-url", url)])
        return result, output

    def assert_stamped_by(self, result, output, url):
        """Built, stamped by url, and the stamp is what osslsigncode and the inspector read."""
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        stamp = json.loads(result.stdout)["signature"]["time_stamp"]
        self.assertEqual(stamp["url"], url)
        verified = subprocess.run(["osslsigncode", "verify", "-in", output, "-CAfile", self.cert,
                                   "-TSA-CAfile", self.authority.cert], stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True)
        self.assertEqual(verified.returncode, 0, verified.stdout)
        self.assertIn("Timestamp Server Signature verification: ok", verified.stdout)
        inspected = subprocess.run([INSPECTOR, "--json", "--ca", self.cert, output],
                                   stdout=subprocess.PIPE, text=True, check=True)
        signature = json.loads(inspected.stdout)["signature"]
        inspected = signature["time_stamp"]
        self.assertEqual((inspected["time"], inspected["authority"]),
                         (stamp["time"], stamp["authority"]))
        self.assertTrue(signature["intact"] and signature["authentic"] and signature["trusted"],
                        signature)
        # The time stamp grew the signature: the checksum must cover the file as it is now.
        pe = pefile.PE(output, fast_load=True)
        self.assertEqual(pe.OPTIONAL_HEADER.CheckSum, pe.generate_checksum())
        pe.close()

    def test_a_failing_first_server_is_passed_over(self):
        """The first server is not there, or accepts and never answers; the second stamps."""
        for first in ("dead", "silent"):
            with self.subTest(first=first):
                if first == "dead":
                    url, bound = dead_url()
                    self.addCleanup(bound.close)
                else:
                    silent = self.serve(SilentServer())
                    url = silent.url
                requests = self.authority.requests
                result, output = self.pack(f"after-{first}.exe", url, self.authority.url)
                self.assert_stamped_by(result, output, self.authority.url)
                self.assertEqual(self.authority.requests, requests + 1)
                if first == "silent":
                    self.assertEqual(len(silent.connections), 1)

    def test_a_server_that_fails_once_is_tried_again(self):
        """The one server fails its first request and answers the next: the build is stamped
        on the second round."""
        flaky = self.serve(AnsweringServer(lambda index, query: (
            (503, b"busy") if index == 0 else (200, ask(self.authority, query)))))
        result, output = self.pack("flaky.exe", flaky.url)
        self.assert_stamped_by(result, output, flaky.url)
        self.assertEqual(flaky.requests, 2)

    def test_no_server_gives_a_time_stamp(self):
        """Every way a server fails, in one build: it is refused with one line naming each
        server and its reason, each was tried twice, and nothing is left."""
        dead, bound = dead_url()
        self.addCleanup(bound.close)
        silent = self.serve(SilentServer())
        # An answer the authority gave for another query: a good time stamp, of other data.
        stale_query = subprocess.run(
            ["openssl", "ts", "-query", "-digest", "00" * 32, "-sha256", "-cert"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True).stdout
        stale = ask(self.authority, stale_query)
        servers = {
            "error": self.serve(AnsweringServer(lambda index, query: (500, b"down"))),
            "garbage": self.serve(AnsweringServer(lambda index, query: (200, b"<html>"))),
            "stale": self.serve(AnsweringServer(lambda index, query: (200, stale))),
        }
        urls = [dead, silent.url, *(server.url for server in servers.values())]
        reasons = [f"{dead}: Connection refused",
                   f"{silent.url}: no answer within 0.5 s",
                   f"{servers['error'].url}: it answered HTTP 500 Internal Server Error",
                   f"{servers['garbage'].url}: its answer is not a time-stamp response",
                   f"{servers['stale'].url}: its time stamp is for other data"]
        result, output = self.pack("refused.exe", *urls)
        self.assertEqual(result.returncode, 1, result.stderr)
        lines = result.stderr.splitlines()
        self.assertEqual(len(lines), 1, result.stderr)
        self.assertTrue(lines[0].startswith("pack-installer: no time-stamping server gave a "
                                            "time stamp (each was tried 2 times): "), lines[0])
        at = [lines[0].find(reason) for reason in reasons]
        self.assertNotIn(-1, at, lines[0])
        self.assertEqual(at, sorted(at), "the servers are named in the order given")
        self.assertEqual(result.stdout, "")
        self.assertEqual(len(silent.connections), 2)
        self.assertEqual([server.requests for server in servers.values()], [2, 2, 2])
        self.assertFalse(os.path.lexists(output))
        self.assertEqual([n for n in os.listdir(self.workspace.directory)
                          if n.startswith(".")], [])

    def test_options(self):
        """Time limits that are no time, and addresses that are no web server, are refused
        before any work."""
        rows = [(["--timestamp-timeout", value, "--timestamp-url", self.authority.url],
                 "is not a number of seconds above 0")
                for value in ("0", "-1", "nan", "inf", "86401", "soon")]
        rows += [(["--timestamp-url", url], "is not an http:// or https:// URL")
                 for url in ("file:///etc/passwd", "ftp://127.0.0.1/", "127.0.0.1:80",
                             "http:///no-host")]
        rows.append((["--timestamp-timeout", "5"], "--timestamp-timeout needs --timestamp-url"))
        output = self.workspace.path("option.exe")
        for arguments, message in rows:
            with self.subTest(arguments=arguments):
                result = self.workspace.pack(
                    "--archive", self.archive, "--setup", self.setup, "--output", output,
                    "--sign-cert", self.cert, "--sign-key", self.key, *arguments)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertFalse(os.path.lexists(output))


if __name__ == "__main__":
    take_work_directory()
    unittest.main()
