"""Real Locust runs of the example locustfile against the real cn-refserver:
headless in one process, a master with two workers, and servers that refuse
the password or go silent, whose failures must name the cause."""

import csv
import os
import subprocess
import sys
import tempfile
import time
import unittest

from peers import GAME_XML, LOCUSTFILE, RefServer, free_port

USERS = 20
FIRST = 100000
STEPS = [("login", "login"), ("connect", "connect"), ("connect", "game key"), ("request", "chat"), ("request", "move")]


class LocustRuns(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="cn-locust-")
        self.addCleanup(self.dir.cleanup)
        self.accounts = os.path.join(self.dir.name, "accounts.txt")
        with open(self.accounts, "w") as f:
            f.writelines(f"{FIRST + k} range pass\n" for k in range(USERS))

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def locust(self, server, *extra, accounts=None, prefix="run"):
        return [
            sys.executable, "-m", "locust", "-f", LOCUSTFILE,
            "--host", f"127.0.0.1:{server.port}",
            "--account-host", f"127.0.0.1:{server.account_port}",
            "--schema", GAME_XML,
            "--accounts", accounts or self.accounts,
            "--csv", self.path(prefix), "--html", self.path(prefix + ".html"),
            "--only-summary",
            *extra,
        ]  # fmt: skip

    def run_locust(self, argv, timeout=120):
        r = subprocess.run(argv, capture_output=True, text=True, timeout=timeout, stdin=subprocess.DEVNULL)
        return r

    def stats(self, prefix="run"):
        with open(self.path(prefix + "_stats.csv"), newline="") as f:
            return {(row["Type"], row["Name"]): row for row in csv.DictReader(f)}

    def failures(self, prefix="run"):
        with open(self.path(prefix + "_failures.csv"), newline="") as f:
            return list(csv.DictReader(f))

    def check_clean_run(self, r, prefix="run"):
        output = r.stdout + r.stderr
        stats = self.stats(prefix)
        for step in STEPS:
            with self.subTest(step=step):
                self.assertIn(step, stats, output)
                self.assertGreater(int(stats[step]["Request Count"]), 0, stats[step])
                self.assertEqual(int(stats[step]["Failure Count"]), 0, self.failures(prefix))
        # Every user logged in and connected once.
        self.assertEqual(int(stats[("login", "login")]["Request Count"]), USERS)
        self.assertEqual(int(stats[("connect", "game key")]["Request Count"]), USERS)
        self.assertEqual(self.failures(prefix), [])
        with open(self.path(prefix + ".html"), encoding="utf-8") as f:
            html = f.read()
        self.assertIn("Locust", html)
        self.assertIn("game key", html)

    def test_headless_run_on_one_machine(self):
        with RefServer(range_=(FIRST, FIRST + USERS - 1)) as server:
            r = self.run_locust(self.locust(server, "--headless", "-u", str(USERS), "-r", str(USERS), "-t", "4s"))
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            self.check_clean_run(r)

    def test_master_and_two_workers(self):
        with RefServer(range_=(FIRST, FIRST + USERS - 1)) as server:
            port = free_port()
            base = self.locust(server)
            master = subprocess.Popen(
                base + ["--master", "--master-bind-host", "127.0.0.1", "--master-bind-port", str(port),
                        "--expect-workers", "2", "--headless", "-u", str(USERS), "-r", str(USERS), "-t", "5s"],
                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, stdin=subprocess.DEVNULL,
            )  # fmt: skip
            workers = [
                subprocess.Popen(
                    self.locust(server, "--worker", "--master-host", "127.0.0.1", "--master-port", str(port),
                                prefix=f"worker{k}"),
                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, stdin=subprocess.DEVNULL,
                )  # fmt: skip
                for k in range(2)
            ]
            try:
                out, _ = master.communicate(timeout=120)
                worker_out = [w.communicate(timeout=60)[0] for w in workers]
            finally:
                for p in [master] + workers:
                    if p.poll() is None:
                        p.kill()
                        p.wait()
            self.assertEqual(master.returncode, 0, out)
            self.assertNotIn("pre 2.0", out)
            self.assertIn("2 workers connected", out.replace("workers connected", "workers connected"), out)
            for k, w in enumerate(workers):
                self.assertEqual(w.returncode, 0, worker_out[k])
            self.check_clean_run(subprocess.CompletedProcess([], 0, out, ""))

    def test_failures_name_their_cause(self):
        wrong = self.path("wrong.txt")
        with open(wrong, "w") as f:
            f.writelines(f"{FIRST + k} not the password\n" for k in range(USERS))
        cases = [
            ("a refused password", [], wrong, ("login", "login"), "LoginRefused", "refused (a wrong password"),
            ("a silent game server", ["--fault", "silent"], None, ("connect", "game key"), "TimeoutError",
             "no game key within"),
            ("a silent account service", ["--account-mode", "silent"], None, ("login", "login"), "TimeoutError",
             "the account service did not answer within"),
        ]  # fmt: skip
        for what, options, accounts, step, kind, says in cases:
            with self.subTest(what), RefServer(*options, range_=(FIRST, FIRST + USERS - 1)) as server:
                prefix = "fail" + str(cases.index((what, options, accounts, step, kind, says)))
                r = self.run_locust(
                    self.locust(server, "--headless", "-u", "5", "-r", "5", "-t", "6s", "--step-timeout", "1.5",
                                accounts=accounts, prefix=prefix)
                )  # fmt: skip
                failures = self.failures(prefix)
                named = [f for f in failures if (f["Method"], f["Name"]) == step]
                self.assertTrue(named, r.stdout + r.stderr + repr(failures))
                self.assertIn(kind, named[0]["Error"])
                self.assertIn(says, named[0]["Error"])
                self.assertEqual(sum(int(f["Occurrences"]) for f in named), 5)
                self.assertEqual(r.returncode, 1, "Locust exits with 1 when requests failed")


if __name__ == "__main__":
    unittest.main()
