"""The examples of examples/ run as a sysop would run them.

  python3 -m tests.examples.examples_test --binary build/dvxku [TEST ...]

  cron     the crontab's command (the part cron hands to sh, under the
           crontab's PATH with the tool at its front, as an installed dvxku
           would be found) on a good mailbox and on one without init.dvx:
           what it prints, which is what cron mails, is nothing and exactly
           the failure line; the README and the manual page show the same
           lines as examples/crontab
  script   examples/dvxku-run.sh on a fresh good mailbox (the import
           directory made, the file handed on) and on a failing one (the
           last complete file kept, the status passed on); the README shows
           it as it is
  systemd  the service's shell command run as the cron job's is (the
           mailbox directory, named once, put in); User= and Group= the
           placeholders, no StandardOutput=truncate: (systemd 248), a
           commented OnFailure=; then systemd-analyze verify over the service
           and the timer (the manual page on MANPATH for Documentation=),
           skipped without systemd-analyze

The mailbox directory /srv/dravix of the examples is put in by a fresh copy
of examples/mailbox. One line per test, then "N passed, N failed, N
skipped" (tests/helpers/harness.py); status 1 when one failed, 77 when none
ran, else 0.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

from tests.helpers import ROOT, diagnostics, expected, harness
from tests.helpers.harness import Skip, check, test

EXAMPLES = os.path.join(ROOT, "examples")
BINARY = None
TIMEOUT = harness.scaled(30)
LINE_53 = diagnostics.failure_line(53, "0201", expected.TEXTS[53].decode("cp437"))


def read(path, mode="r"):
    with open(path, mode) as f:
        return f.read()


def mailbox(top, name="mailbox", init=True):
    """A fresh copy of the example mailbox under `top`, init.dvx left out when not `init`."""
    path = os.path.join(top, name)
    shutil.copytree(os.path.join(EXAMPLES, "mailbox"), path)
    if not init:
        os.remove(os.path.join(path, "init.dvx"))
    return path


def tool_on_path(top):
    """A directory holding `dvxku`, the tool under test, for the front of PATH."""
    bin_dir = os.path.join(top, "bin")
    os.makedirs(bin_dir, exist_ok=True)
    link = os.path.join(bin_dir, "dvxku")
    if not os.path.exists(link):
        os.symlink(BINARY, link)
    return bin_dir


def environment(top):
    env = dict(os.environ, LC_ALL="C.UTF-8")
    env["PATH"] = tool_on_path(top) + os.pathsep + env.get("PATH", "/usr/bin:/bin")
    return env


def expected_import():
    """What the example mailbox's run writes, as the native tool gives it."""
    with tempfile.TemporaryDirectory(prefix="dvxku-examples-") as top:
        box = mailbox(top)
        p = subprocess.run([BINARY], cwd=box, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=TIMEOUT)
        check(p.returncode == 0, f"the example mailbox ends with {p.returncode}")
        return read(os.path.join(box, "dvxku.imp"), "rb")


def crontab_lines():
    """The crontab's PATH value and its job line."""
    lines = [l for l in read(os.path.join(EXAMPLES, "crontab")).splitlines()
             if l.strip() and not l.startswith("#")]
    check(len(lines) == 2 and lines[0].startswith("PATH="),
          f"examples/crontab holds {lines}, not a PATH line and a job")
    return lines[0][len("PATH="):], lines[1]


def run_job(command, path):
    """The job's shell command on a good mailbox and on one without init.dvx, the
    mailbox's directory /srv/dravix put in, under PATH `path` with the tool at its
    front; each must print (to both streams, as cron and the journal take them) nothing
    and exactly the failure line, with status 0 and 53."""
    check(command.count("/srv/dravix") == 1, f"the mailbox's directory is not named once: "
          f"{command!r}")
    check("/usr/bin/dvxku" not in command, f"the command names /usr/bin/dvxku: {command!r}")
    want_import = expected_import()
    for init, want in ((True, ""), (False, LINE_53 + "\n")):
        with tempfile.TemporaryDirectory(prefix="dvxku-job-") as top:
            box = mailbox(top, init=init)
            here = command.replace("/srv/dravix", box)
            env = dict(os.environ, LC_ALL="C.UTF-8", PATH=tool_on_path(top) + os.pathsep + path)
            p = subprocess.run(["/bin/sh", "-c", here], cwd=top, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env,
                               timeout=TIMEOUT)
            said = p.stdout.decode("utf-8")
            what = "a good mailbox" if init else "a mailbox without init.dvx"
            check(said == want, f"{what}: the job printed {said!r}, expected {want!r}")
            check(p.returncode == (0 if init else 53), f"{what}: status {p.returncode}")
            log = read(os.path.join(box, "dvxku.log"), "rb")
            if init:
                check(read(os.path.join(box, "dvxku.imp"), "rb") == want_import,
                      "dvxku.imp is not the example's")
                check(log.endswith(expected.summary(9, b"Q1BOX")), f"dvxku.log ends {log[-40:]!r}")
            else:
                check(expected.report(53, b"0201") in log, f"dvxku.log holds {log!r}")


@test
def test_cron():
    """The crontab line mails nothing after a good run and the failure line after a bad one."""
    path, line = crontab_lines()
    readme = read(os.path.join(ROOT, "README.md"))
    man = read(os.path.join(ROOT, "docs", "dvxku.1")).replace("\\-", "-")
    for shown in ("PATH=" + path, line):
        check("    " + shown + "\n" in readme, f"the README does not show {shown!r}")
        check("\n" + shown + "\n" in man, f"the manual page does not show {shown!r}")
    dirs = path.split(":")
    check("/usr/local/bin" in dirs and "/usr/bin" in dirs, f"the crontab's PATH is {path}")
    fields = line.split(None, 5)
    check(len(fields) == 6, f"not a crontab line: {line!r}")
    run_job(fields[5], path)


def readme_script():
    """The README's script: the indented block that begins with #!/bin/sh."""
    readme = read(os.path.join(ROOT, "README.md"))
    m = re.search(r"^    #!/bin/sh\n(?:    .*\n|\n)*", readme, re.M)
    check(m is not None, "the README shows no script")
    return "".join(l[4:] + "\n" for l in m.group(0).rstrip("\n").split("\n"))


@test
def test_script():
    """dvxku-run.sh hands the file on after a good run, keeps the last one after a bad run."""
    script = os.path.join(EXAMPLES, "dvxku-run.sh")
    check(os.access(script, os.X_OK), "examples/dvxku-run.sh is not executable")
    check(readme_script() == read(script), "the README's script is not examples/dvxku-run.sh")
    want_import = expected_import()
    with tempfile.TemporaryDirectory(prefix="dvxku-script-") as top:
        env = environment(top)
        box = mailbox(top)
        # A fresh mailbox: no import directory yet, the default one is made.
        p = subprocess.run([script, box], stdin=subprocess.DEVNULL, capture_output=True, env=env,
                           timeout=TIMEOUT)
        check(p.returncode == 0 and p.stderr == b"",
              f"a good mailbox: status {p.returncode}, standard error {p.stderr!r}")
        handed = os.path.join(box, "import", "dvxku.imp")
        check(os.path.isfile(handed) and read(handed, "rb") == want_import,
              "the import file was not handed on")
        check(sorted(os.listdir(os.path.join(box, "import"))) == ["dvxku.imp"],
              "the import directory holds more than the file")
        # The same mailbox broken: the last complete file stays.
        os.remove(os.path.join(box, "init.dvx"))
        p = subprocess.run([script, box], stdin=subprocess.DEVNULL, capture_output=True, env=env,
                           timeout=TIMEOUT)
        said = p.stderr.decode("utf-8")
        want = (LINE_53 + "\n" + f"dvxku failed with status 53; {box}/import keeps the last "
                "complete file\n")
        check(p.returncode == 53, f"a failing mailbox: status {p.returncode}")
        check(said == want, f"a failing mailbox: standard error {said!r}, expected {want!r}")
        check(read(handed, "rb") == want_import, "the last complete file was not kept")
        # A directory that is not there: the script says so and stops.
        p = subprocess.run([script, os.path.join(top, "nowhere")], stdin=subprocess.DEVNULL,
                           capture_output=True, env=env, timeout=TIMEOUT)
        check(p.returncode != 0 and p.stderr, f"no mailbox: status {p.returncode}")
        # An import directory named by hand.
        other = os.path.join(top, "elsewhere", "in")
        box2 = mailbox(top, "second")
        p = subprocess.run([script, box2, other], stdin=subprocess.DEVNULL, capture_output=True,
                           env=env, timeout=TIMEOUT)
        check(p.returncode == 0 and read(os.path.join(other, "dvxku.imp"), "rb") == want_import,
              f"a named import directory: status {p.returncode}, {p.stderr!r}")


def service_command(text):
    """The shell command of the service's ExecStart=/bin/sh -c '...'."""
    m = re.search(r"^ExecStart=/bin/sh -c '([^']*)'$", text, re.M)
    check(m is not None, "the service's ExecStart= is not /bin/sh -c '...'")
    return m.group(1)


@test
def test_systemd():
    """The service's command runs as the cron job's does; its settings are the ones a sysop
    must see; systemd-analyze verify finds nothing wrong with the service and the timer."""
    units = os.path.join(EXAMPLES, "systemd")
    service = read(os.path.join(units, "dvxku.service"))
    settings = [l for l in service.splitlines() if l and not l.startswith("#")]
    for want in ("User=CHANGE-ME", "Group=CHANGE-ME", "StandardError=journal"):
        check(want in settings, f"the service has no {want}")
    check("#OnFailure=dvxku-failed.service" in service.splitlines(),
          "the service shows no OnFailure= example")
    check(not any(l.startswith(("StandardOutput=", "WorkingDirectory=")) for l in settings),
          "the service sets StandardOutput= or WorkingDirectory= (the shell's cd and "
          "redirection do, for systemd 247)")
    check(sum("/srv/dravix" in l for l in settings) == 1,
          "the service names the mailbox's directory more than once")
    # systemd's PATH for a service; dvxku must be found on it.
    run_job(service_command(service), "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin")
    analyze = shutil.which("systemd-analyze")
    if analyze is None:
        raise Skip("systemd-analyze is not installed (apt-get install systemd)")
    if shutil.which("man") is None:
        raise Skip("man is not installed, which systemd-analyze asks for Documentation=")
    with tempfile.TemporaryDirectory(prefix="dvxku-systemd-") as top:
        for name in ("dvxku.service", "dvxku.timer"):
            shutil.copy(os.path.join(units, name), top)
        # Documentation=man:dvxku(1) is looked up with man.
        man1 = os.path.join(top, "man", "man1")
        os.makedirs(man1)
        shutil.copy(os.path.join(ROOT, "docs", "dvxku.1"), man1)
        env = dict(os.environ, MANPATH=os.path.join(top, "man"))
        p = subprocess.run([analyze, "verify", os.path.join(top, "dvxku.service"),
                            os.path.join(top, "dvxku.timer")],
                           capture_output=True, text=True, env=env, timeout=harness.scaled(120))
        said = (p.stdout + p.stderr).strip()
        check(p.returncode == 0 and said == "",
              f"systemd-analyze verify: status {p.returncode}: {said}")


def readme_sample():
    """The README's sample output of its first command: the indented block after the
    sentence that says what it shows."""
    readme = read(os.path.join(ROOT, "README.md"))
    m = re.search(r"^The first command shows[^\n]*\n(?:[^\n]+\n)*\n((?:    .*\n|\n)+)", readme,
                  re.M)
    check(m is not None, "the README shows no sample output")
    return "".join(l[4:] + "\n" for l in m.group(1).rstrip("\n").split("\n"))


@test
def test_readme_sample():
    """The README's sample output is what its first command prints, byte for byte but the
    CR of each line's CR LF, the banner's address as the build gives it."""
    with tempfile.TemporaryDirectory(prefix="dvxku-readme-") as top:
        box = mailbox(top)
        p = subprocess.run([BINARY], cwd=box, stdin=subprocess.DEVNULL, capture_output=True,
                           timeout=TIMEOUT)
        check(p.returncode == 0, f"status {p.returncode}")
        console = p.stdout + read(os.path.join(box, "dvxku.imp"), "rb")
    check(console.count(b"\r\n") == console.count(b"\n"), "a line without CR LF")
    got = console.decode("cp437").replace("\r\n", "\n")
    want = readme_sample()
    banner = got.split("\n", 1)[0]
    check(banner.startswith(expected.BANNER_START.decode()), f"banner {banner!r}")
    # The banner's address is a build setting; the README shows the default.
    want_banner = want.split("\n", 1)[0]
    check(want.split("\n", 1)[1] == got.split("\n", 1)[1],
          f"the README shows\n{want!r}\nthe tool prints\n{got!r}")
    check(want_banner.startswith(expected.BANNER_START.decode()),
          f"the README's banner {want_banner!r}")


def arguments(parser):
    parser.add_argument("--binary", required=True, type=os.path.abspath, help="the tool")


def start(options):
    global BINARY
    BINARY = options.binary


if __name__ == "__main__":
    sys.exit(harness.main(__doc__, arguments, start))
