"""An update end to end: an installed client checks a test update server,
installs the signed package of a newer version, and the new client runs.
Also what an install and an update package carry as the engine program, and
a packager's build of the client alone."""

import base64
import contextlib
import functools
import http.server
import json
import os
import shutil
import signal
import ssl
import subprocess
import tarfile
import tempfile
import threading
import time
import unittest

from harness import BUILD_DIR, Client, Desktop, pid_alive, wait_for, write_settings

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "../../.."))
# A build of the client with the test server's address, key and authority;
# kept between runs, so that only the release values are compiled again.
TEST_BUILD = os.path.join(BUILD_DIR, "update-e2e")
MANIFEST_PATH = "/downloads/attendance/updates/latest.json"
# The development stand-in, named explicitly as the test build's engine
# program: an install never takes it on its own.
STANDIN = os.path.join(TEST_BUILD, "attendance-engine")
DEFAULT_ENGINE = os.path.join(SOURCE_DIR, "client", "binaries", "attendance-engine")


def run(*command, cwd=None):
    result = subprocess.run(command, cwd=cwd, capture_output=True, text=True)
    if result.returncode != 0:
        raise AssertionError(f"{' '.join(command)} failed:\n{result.stdout}\n{result.stderr}")
    return result.stdout


def refused(*command):
    """The error output of a command that must fail."""
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode == 0:
        raise AssertionError(f"{' '.join(command)} succeeded:\n{result.stdout}\n{result.stderr}")
    return " ".join((result.stdout + result.stderr).split())


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class UpdateServer:
    """HTTPS on 127.0.0.1 with a certificate from a test authority, serving
    the files of `site`."""

    def __init__(self, site, cert, key):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        handler = functools.partial(QuietHandler, directory=site)
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path):
        return f"https://127.0.0.1:{self.port}{path}"

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def make_authority(folder):
    """A certificate authority and a server certificate for 127.0.0.1."""
    p = lambda name: os.path.join(folder, name)
    with open(p("san.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\n")
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run("openssl", "req", "-x509", *ec, "-days", "2", "-subj", "/CN=DPZ update test authority",
        "-keyout", p("ca.key"), "-out", p("ca.pem"))
    run("openssl", "req", *ec, "-subj", "/CN=127.0.0.1", "-keyout", p("server.key"), "-out", p("server.csr"))
    run("openssl", "x509", "-req", "-days", "2", "-in", p("server.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"),
        "-CAcreateserial", "-extfile", p("san.ext"), "-out", p("server.pem"))
    return p("ca.pem"), p("server.pem"), p("server.key")


def client_pids(program):
    pids = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink(f"/proc/{entry}/exe") == program and pid_alive(int(entry)):
                    pids.append(int(entry))
            except OSError:
                pass
    return pids


class AttachedClient(Client):
    """A client that the test did not start, driven through its inspector port."""

    def __init__(self, desktop, inspector_port, pid, log_path):
        self.desktop = desktop
        self.inspector_port = inspector_port
        self.pid = pid
        self.log_path = log_path
        self.driver = None
        self.session = None

    def close(self):
        if self.driver:
            self.driver.kill()
            self.driver.wait()
        if pid_alive(self.pid):
            os.kill(self.pid, signal.SIGKILL)


class UpdateEndToEnd(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="dpz-update-e2e-")
        self.addCleanup(shutil.rmtree, self.work, True)
        keys = os.path.join(self.work, "keys")
        os.makedirs(keys)
        self.ca, cert, key = make_authority(keys)
        self.secret = os.path.join(keys, "update.key")
        public = os.path.join(keys, "update.pub")
        run("minisign", "-G", "-W", "-f", "-p", public, "-s", self.secret)
        with open(public, "rb") as f:
            self.pubkey = base64.b64encode(f.read()).decode()
        self.site = os.path.join(self.work, "site")
        os.makedirs(os.path.join(self.site, os.path.dirname(MANIFEST_PATH[1:])))
        self.server = UpdateServer(self.site, cert, key)
        self.addCleanup(self.server.close)

    def configure(self, version, engine=STANDIN):
        run("cmake", "-S", SOURCE_DIR, "-B", TEST_BUILD, "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
            f"-DDPZ_TEST_VERSION={version}",
            f"-DDPZ_TEST_UPDATE_ENDPOINT={self.server.url(MANIFEST_PATH)}",
            f"-DDPZ_TEST_UPDATE_PUBKEY={self.pubkey}",
            f"-DDPZ_TEST_UPDATE_CA_FILE={self.ca}",
            f"-DDPZ_SIGNING_KEY={self.secret}",
            f"-DDPZ_ENGINE_PROGRAM={engine}")

    def build_client(self, version, *targets):
        self.configure(version)
        run("cmake", "--build", TEST_BUILD, "-j", str(os.cpu_count() or 4), "--target", *targets)

    def publish(self, version):
        """Builds the package of `version`, signs it and offers it."""
        self.build_client(version, "dpz-attendance", "attendance-engine")
        self.build_client(version, "update-package")
        name = f"dpz-attendance-{version}-linux-x86_64.tar.gz"
        built = os.path.join(TEST_BUILD, "update-package", name)
        shutil.copy(built, os.path.join(self.site, name))
        with open(built + ".minisig", "rb") as f:
            signature = base64.b64encode(f.read()).decode()
        manifest = {
            "version": version,
            "notes": "Test release",
            "pub_date": "2026-12-13T12:00:00Z",
            "platforms": {"linux-x86_64": {"url": self.server.url("/" + name), "signature": signature}},
        }
        with open(os.path.join(self.site, MANIFEST_PATH[1:]), "w") as f:
            json.dump(manifest, f)

    def banner_title(self, client):
        return client.script(
            "const b = document.getElementById('updateBanner');"
            "const t = b.querySelector('.update-banner-title');"
            "return b.classList.contains('hidden') || !t ? null : t.textContent;")

    def test_install_and_update_package_carry_exactly_the_named_engine_program(self):
        self.build_client("1.5.27", "dpz-attendance", "attendance-engine")
        package = os.path.join(TEST_BUILD, "update-package", "dpz-attendance-1.5.27-linux-x86_64.tar.gz")
        with contextlib.suppress(FileNotFoundError):
            os.remove(package)
        no_default = f"No engine program to install: put it at {DEFAULT_ENGINE} or name it with" \
                     " -DDPZ_ENGINE_PROGRAM=/path/to/attendance-engine."
        missing = os.path.join(self.work, "no-such-engine")
        cases = [(missing, f"No engine program to install: DPZ_ENGINE_PROGRAM names {missing}, which is not a file.")]
        if not os.path.exists(DEFAULT_ENGINE):
            cases.append(("", no_default))
        for engine, message in cases:
            with self.subTest(engine=engine):
                self.configure("1.5.27", engine=engine)
                prefix = os.path.join(self.work, "refused")
                self.assertIn(message, refused("cmake", "--install", TEST_BUILD, "--prefix", prefix))
                self.assertFalse(os.path.exists(prefix), "nothing is installed")
                self.assertIn(message, refused("cmake", "--build", TEST_BUILD, "--target", "update-package"))
                self.assertFalse(os.path.exists(package))

        # A release's engine program, named through a link: the install and
        # the package carry the program itself, under the engine's name.
        release = os.path.join(self.work, "release-engine")
        with open(release, "w") as f:
            f.write("#!/bin/sh\n# the release's engine program\nexit 0\n")
        os.chmod(release, 0o755)
        link = os.path.join(self.work, "engine-link")
        os.symlink(release, link)
        self.configure("1.5.27", engine=link)
        prefix = os.path.join(self.work, "prefix")
        run("cmake", "--install", TEST_BUILD, "--prefix", prefix)
        folder = os.path.join(prefix, "lib", "dpz-attendance")
        installed = os.path.join(folder, "attendance-engine")
        self.assertFalse(os.path.islink(installed))
        self.assertEqual(read_bytes(installed), read_bytes(release))
        self.assertTrue(os.access(installed, os.X_OK))
        standin = read_bytes(STANDIN)
        for parent, _, files in os.walk(prefix):
            for name in files:
                path = os.path.join(parent, name)
                if not os.path.islink(path):
                    self.assertNotEqual(read_bytes(path), standin, f"{path} is the stand-in")

        run("cmake", "--build", TEST_BUILD, "--target", "update-package")
        with tarfile.open(package) as archive:
            members = {m.name: m for m in archive.getmembers()}
            self.assertIn("./attendance-engine", members)
            self.assertTrue(members["./attendance-engine"].isfile())
            self.assertEqual(archive.extractfile("./attendance-engine").read(), read_bytes(release))
            for member in members.values():
                if member.isfile():
                    self.assertNotEqual(archive.extractfile(member).read(), standin, member.name)
        self.assertEqual(sorted(n for n in members if n != "."),
                         sorted("./" + os.path.relpath(os.path.join(parent, n), folder)
                                for parent, dirs, files in os.walk(folder) for n in dirs + files))

    def test_installed_client_updates_itself_and_the_new_version_runs(self):
        self.publish("1.5.28")
        self.build_client("1.5.27", "dpz-attendance", "attendance-engine")
        prefix = os.path.join(self.work, "prefix")
        run("cmake", "--install", TEST_BUILD, "--prefix", prefix)
        folder = os.path.join(prefix, "lib", "dpz-attendance")
        program = os.path.join(folder, "dpz-attendance")

        # The clients end before the desktop and its lock do.
        with Desktop() as desktop, contextlib.ExitStack() as clients:
            data = os.path.join(desktop.root, "data")
            os.makedirs(data)
            write_settings(desktop, data)
            old = Client(desktop, program=os.path.join(prefix, "bin", "dpz-attendance"), DPZ_ATTENDANCE_CONSOLE="1")
            clients.callback(old.close)
            old.connect()
            self.assertEqual(old.call("app_version"), ("ok", "1.5.27"))

            old.script("document.getElementById('updateBtn').click();")
            wait_for(lambda: self.banner_title(old) == "Update available: 1.5.28", timeout=30,
                     what="the offered update")
            old.script("window.addEventListener('update-progress', (e) =>"
                       " console.log('update-progress ' + JSON.stringify(e.detail)));"
                       "document.getElementById('updateActionBtn').click();")
            self.assertEqual(old.wait(timeout=60), 0, old.output())
            size = os.path.getsize(os.path.join(self.site, "dpz-attendance-1.5.28-linux-x86_64.tar.gz"))
            events = [json.loads(line.split("update-progress ", 1)[1].split("}", 1)[0] + "}")
                      for line in old.output().splitlines() if "update-progress {" in line]
            self.assertIn({"event": "progress", "downloaded": size, "total": size}, events)
            self.assertIn({"event": "stopping-engine", "downloaded": size, "total": None}, events)

            pids = wait_for(lambda: client_pids(program), timeout=30, what="the new client")
            new = AttachedClient(desktop, old.inspector_port, pids[0], old.log_path)
            clients.callback(new.close)
            new.connect()
            self.assertEqual(new.call("app_version"), ("ok", "1.5.28"))
            wait_for(lambda: os.listdir(os.path.join(prefix, "lib")) == ["dpz-attendance"], timeout=30,
                     what="the old folder to be removed")
            with open(os.path.join(data, "engine.log")) as f:
                log = f.read()
            self.assertIn("stopping engine before update installation", log)
            self.assertIn("engine stopped; installing update", log)

            new.call("stop_engine_now")
            wait_for(lambda: not pid_alive(new.pid), what="the new client to end")


class PackagerBuild(unittest.TestCase):
    """A packager's configuration of the client alone: without the tests it
    needs neither GoogleTest nor cpp-httplib, and has no stand-in engine."""

    def configure(self, *options):
        build = tempfile.mkdtemp(prefix="dpz-packager-")
        self.addCleanup(shutil.rmtree, build, True)
        # pkg-config as the system has it, except that cpp-httplib is missing.
        wrapper = os.path.join(build, "pkg-config-without-cpp-httplib")
        with open(wrapper, "w") as f:
            f.write('#!/bin/sh\nfor a in "$@"; do case "$a" in *cpp-httplib*) exit 1;; esac; done\n'
                    'exec pkg-config "$@"\n')
        os.chmod(wrapper, 0o755)
        command = ["cmake", "-S", SOURCE_DIR, "-B", build, "-DBUILD_TESTING=OFF",
                   "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON", f"-DPKG_CONFIG_EXECUTABLE={wrapper}", *options]
        return build, command

    def test_client_alone_needs_neither_googletest_nor_cpp_httplib(self):
        build, command = self.configure()
        run(*command)
        targets = run("cmake", "--build", build, "--target", "help")
        self.assertIn("dpz-attendance", targets)
        self.assertNotIn("attendance-engine", targets)
        self.assertNotIn("gtest", targets.lower())

        # The stand-in asked for on its own needs cpp-httplib: the same
        # configuration then fails, which shows that the check above bites.
        build, command = self.configure("-DDPZ_ENGINE_STANDIN=ON")
        self.assertIn("cpp-httplib", refused(*command))


if __name__ == "__main__":
    unittest.main()
