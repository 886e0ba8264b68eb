# SPDX-License-Identifier: MIT
"""Runs the README's examples as a reader runs them, in the README's order.

A fenced block is run according to its info string:

  console sandbox   shell commands: a line "$ COMMAND" (continued by lines
                    "> MORE", as a terminal shows a continuation or a
                    here-document) and after it the lines it prints, standard
                    output and error together, "..." standing for any number
                    of lines; no lines shown, no comparison.  Each block is
                    one bash, so that a variable set by one command holds for
                    the next; every command must exit 0.  Run in the test
                    sandbox, as root, in a copy of the checkout, with tmpfs
                    over /usr/local and /opt so that the README's installs
                    land there, and sudo standing for nothing.
  console debian    the same in the clean Debian root where the packaging test
                    has installed the built packages; run there by
                    tests/packaging/installed_test.sh, in a directory whose
                    parent holds the .deb files.
  pycon sandbox     a Python session, checked by doctest, in the sandbox.
  LANG FILE         a file: one of a relative name is written into the copy
                    before any block runs (the reader has the examples at
                    hand), one of an absolute name (/etc/proxy.conf) when its
                    turn comes, as a hand edit.
  console           shown, not run: each of its commands must be in NOT_RUN
                    below, with the reason and what runs it instead.

A shell block of any other form (sh, bash, an unknown second word) fails the
test, so that no command escapes both lists.

  readme_test.py check README            the blocks' forms and NOT_RUN alone
  readme_test.py sandbox SOURCE_DIR      inside velk-sandbox, as root
  readme_test.py debian README           inside the clean Debian root
"""

from __future__ import annotations

import doctest
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
from dataclasses import dataclass, field

# Commands that the README shows and no test of this file can run, each with
# why and what runs it instead.
NOT_RUN = {
    "scripts/test": "it runs the whole suite, this test among it: it would recurse; "
                    ".ci/run runs it, as CI does",
    "scripts/test --sanitize": "the suite again under the sanitizers, this test among it; "
                               ".ci/run runs it",
    "dpkg-buildpackage -us -uc -b": "Packaging.DebianPackagesBuild runs it as it stands, in a "
                                    "copy of the checkout, and the clean root installs what it "
                                    "made; a second build here would only take the time again",
    "scripts/fuzz [seconds]": "a clang build of its own and 20 seconds a target; .ci/run runs it",
    "scripts/bench [--benchmark_filter=REGEX]": "speed is measured by the benchmarks, never by "
                                                "a test: it installs libproxy-dev and takes "
                                                "about six minutes",
    "scripts/check-format [--fix]": ".ci/run runs it first; with --fix it rewrites the sources",
    "ctest --test-dir build -L python": "a part of this very suite",
    "ctest --test-dir build -L packaging": "a part of this very suite",
    "ctest --test-dir build -L vm": "a part of this very suite",
    "ctest --test-dir build -LE vm": "this very suite without the virtual machine",
    "ctest --test-dir build -R Readme": "this very test",
    "sudoedit /etc/proxy.conf": "an interactive editor; the test writes the worked example in "
                                "its place (the ini /etc/proxy.conf block)",
    "velkproxy watch --env proxy.env --pac proxy.pac":
        "it runs until SIGTERM; tests/tools/watch_tests.cc runs it with these options",
    "sudo systemctl edit velkproxy-watch.service": "the sandbox runs no service manager; "
                                                   "Unit.WatchServiceVerifiesCleanAndIsHardened "
                                                   "verifies the unit",
    "ansible-galaxy collection build ansible/ansible_collections/velkproxy/appliance":
        "Ansible writes under the user's home; Ansible.SanityAnsibleDocAndDebianLinters "
        "checks the collection",
    "ansible-galaxy collection install velkproxy-appliance-1.0.0.tar.gz":
        "it installs into the user's home; the fleet's test uses the checkout's collection",
    "ansible-playbook -i appliances fleet.yml --check --diff":
        "there are no appliances to reach; Ansible.PlaybookOnThreeAppliancesAtOnce runs "
        "check and diff modes on three",
    "ansible-playbook -i appliances fleet.yml":
        "there are no appliances to reach; Ansible.PlaybookOnThreeAppliancesAtOnce runs it "
        "on three",
    "sudo adduser USER velkproxy": "USER stands for a service's user; the sandbox's accounts "
                                   "are the machine's copies, and the packaging test checks "
                                   "the group",
}

RUN_KINDS = ("sandbox", "debian")
SHELL_LANGS = ("console", "sh", "bash", "shell", "shell-session", "zsh")
PROMPT, MORE = "$ ", "> "


@dataclass
class Command:
    text: str
    expected: list[str] = field(default_factory=list)
    line: int = 0


@dataclass
class Block:
    lang: str
    arg: str
    body: str
    line: int  # of the opening fence

    def commands(self) -> list[Command]:
        commands: list[Command] = []
        for number, text in enumerate(self.body.splitlines(), self.line + 1):
            if text.startswith(PROMPT) or text == "$":
                commands.append(Command(text[len(PROMPT):], line=number))
            elif text.startswith(MORE) and commands and not commands[-1].expected:
                commands[-1].text += "\n" + text[len(MORE):]
            elif commands:
                commands[-1].expected.append(text)
            else:
                raise SystemExit(f"README.md:{number}: output before any command: {text!r}")
        return commands


def blocks(readme: str) -> list[Block]:
    found = []
    lines = readme.splitlines()
    i = 0
    while i < len(lines):
        match = re.match(r"^```(\S*)\s*(.*)$", lines[i])
        if not match:
            i += 1
            continue
        start = i
        i += 1
        while i < len(lines) and lines[i] != "```":
            i += 1
        if i == len(lines):
            raise SystemExit(f"README.md:{start + 1}: a block that never ends")
        body = "\n".join(lines[start + 1:i]) + "\n"
        found.append(Block(match.group(1), match.group(2).strip(), body, start + 1))
        i += 1
    return found


def check_forms(all_blocks: list[Block]) -> list[str]:
    """Every shell block is run or shown with its commands named; every name
    of NOT_RUN is still in the README.  The problems found."""
    problems = []
    shown = set()
    for b in all_blocks:
        where = f"README.md:{b.line}"
        if b.lang in SHELL_LANGS:
            if b.lang != "console":
                problems.append(f"{where}: a {b.lang} block: commands go in console blocks")
            elif b.arg in RUN_KINDS:
                if not b.commands():
                    problems.append(f"{where}: a console {b.arg} block without a command")
            elif b.arg:
                problems.append(f"{where}: console {b.arg}: neither sandbox nor debian")
            else:
                for c in b.commands():
                    if c.text in NOT_RUN:
                        shown.add(c.text)
                    else:
                        problems.append(f"README.md:{c.line}: {c.text!r} is in a block that is "
                                        "not run, and not in NOT_RUN with a reason")
        elif b.lang == "pycon" and b.arg != "sandbox":
            problems.append(f"{where}: a pycon block that is not run (pycon sandbox)")
    for text in NOT_RUN:
        if text not in shown:
            problems.append(f"NOT_RUN names {text!r}, which no block of the README shows")
    return problems


def matches(expected: list[str], seen: list[str]) -> bool:
    """`seen` against `expected`, where a line "..." stands for any lines."""
    if not expected:
        return not seen
    if expected[0] == "...":
        return any(matches(expected[1:], seen[k:]) for k in range(len(seen) + 1))
    return bool(seen) and seen[0] == expected[0] and matches(expected[1:], seen[1:])


# Every block's bash starts so: sudo stands for nothing (the test runs as
# root), stderr goes where stdout goes, as on a terminal.
PRELUDE = 'sudo() { "$@"; }\nexec 2>&1\n'
MARK = "\x1e"


def run_console(b: Block, cwd: pathlib.Path, env: dict[str, str]) -> list[str]:
    commands = b.commands()
    script = PRELUDE
    for i, c in enumerate(commands):
        # The mark closes the command's output; a failure ends the block.
        script += (f"{c.text}\n__status=$?; printf '{MARK}%d %d{MARK}\\n' {i} \"$__status\"; "
                   "[ \"$__status\" = 0 ] || exit 0\n")
    try:
        out = subprocess.run(["/bin/bash", "-c", script], cwd=cwd, env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             timeout=600).stdout
    except subprocess.TimeoutExpired as e:
        # What it printed until then; the missing mark names the command.
        out = e.stdout or b""
    out = out.decode(errors="replace")
    problems: list[str] = []
    passed = 0
    parts = out.split(MARK)
    # parts: output 0, "0 STATUS", "\n" + output 1, "1 STATUS", ...
    for i, c in enumerate(commands):
        where = f"README.md:{c.line}: $ {c.text.splitlines()[0]}"
        if 2 * i + 1 >= len(parts) or not re.fullmatch(r"\d+ \d+", parts[2 * i + 1]):
            tail = "".join(parts[2 * i:])[-3000:]
            problems.append(f"{where}: did not finish:\n{tail}")
            break
        text = parts[2 * i]
        if i > 0:
            text = text[1:]  # the mark's own line end
        status = int(parts[2 * i + 1].split()[1])
        seen = text.splitlines()
        if status != 0:
            problems.append(f"{where}: exit status {status}; it printed:\n{text}")
            break
        if c.expected and not matches(c.expected, seen):
            problems.append(f"{where}: printed\n{text}--- where the README shows\n" +
                            "\n".join(c.expected))
        else:
            passed += 1
    print(f"README.md:{b.line}: console {b.arg}: {passed} of {len(commands)} commands "
          "as shown")
    return problems


def run_pycon(b: Block, cwd: pathlib.Path) -> list[str]:
    test = doctest.DocTestParser().get_doctest(b.body, {}, f"README.md:{b.line}", "README.md",
                                               b.line)
    report: list[str] = []
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    here = os.getcwd()
    os.chdir(cwd)
    try:
        result = runner.run(test, out=report.append)
    finally:
        os.chdir(here)
    print(f"README.md:{b.line}: pycon: {result.attempted - result.failed} of "
          f"{result.attempted} examples as shown")
    return ["".join(report)] if result.failed else []


def write_file(b: Block, cwd: pathlib.Path) -> None:
    path = pathlib.Path(b.arg)
    if path.is_absolute() and not str(path).startswith("/etc/"):
        raise SystemExit(f"README.md:{b.line}: a file outside /etc and the copy: {b.arg}")
    target = path if path.is_absolute() else cwd / path
    target.parent.mkdir(parents=True, exist_ok=True)
    target.write_text(b.body)
    print(f"README.md:{b.line}: wrote {b.arg}")


def is_file(b: Block) -> bool:
    return b.lang not in SHELL_LANGS + ("pycon",) and bool(b.arg)


def copy_checkout(source: pathlib.Path, dest: pathlib.Path) -> None:
    """The checkout's files as they are now, committed or not, without build
    trees, committed in a repository of their own: what a reader has after
    a clone."""
    copy_files(source, dest)
    git = ["git", "-C", str(dest), "-c", "user.name=README", "-c", "user.email=readme@invalid"]
    for step in (["init", "-q"], ["add", "-A"], ["commit", "-q", "-m", "The checkout"]):
        subprocess.run(git + step, check=True)


def copy_files(source: pathlib.Path, dest: pathlib.Path) -> None:
    listed = subprocess.run(["git", "-C", str(source), "ls-files", "-z", "-co",
                             "--exclude-standard"], capture_output=True)
    if listed.returncode != 0:
        # Not a clone: the tree without its build directories.
        shutil.copytree(source, dest, symlinks=True, dirs_exist_ok=True,
                        ignore=shutil.ignore_patterns("build*", "obj-*"))
        return
    for name in listed.stdout.decode().split("\0"):
        if not name or not (source / name).exists() or name.startswith("build"):
            continue
        (dest / name).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(source / name, dest / name, follow_symlinks=False)


def prepare_sandbox(work: pathlib.Path) -> None:
    """A machine as a reader's: nothing of the library installed, no
    configuration, a writable loader configuration, example.com a public
    address in /etc/hosts (as in the clean root) and no name server, only
    loopback (the sandbox's own network)."""
    for d in ("/usr/local", "/opt", "/var/cache/ldconfig"):
        subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=755", "tmpfs", d], check=True)
    # The loader's directory is a read-only view of the machine's in the
    # sandbox: a tmpfs with copies of its files takes its place.
    keep = {p.name: p.read_bytes() for p in pathlib.Path("/etc/ld.so.conf.d").iterdir()
            if p.is_file()}
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=755", "tmpfs", "/etc/ld.so.conf.d"],
                   check=True)
    for name, data in keep.items():
        (pathlib.Path("/etc/ld.so.conf.d") / name).write_bytes(data)
    subprocess.run(["ldconfig"], check=True)
    pathlib.Path("/etc/hosts").write_text("127.0.0.1 localhost\n::1 localhost\n"
                                          "198.51.100.7 example.com\n")
    # Names from that file alone: no name server decides an answer.
    pathlib.Path("/etc/nsswitch.conf").write_text("hosts: files\n")
    for f in ("/etc/proxy.conf", "/tmp/velkproxy.conf"):
        pathlib.Path(f).unlink(missing_ok=True)
    work.mkdir(parents=True, exist_ok=True)


def environment() -> dict[str, str]:
    env = {"PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
           "HOME": os.environ.get("HOME", "/root"), "LC_ALL": "C.UTF-8", "TERM": "dumb"}
    for name in ("VELKPROXY_TEST_SANDBOX", "TMPDIR"):
        if name in os.environ:
            env[name] = os.environ[name]
    return env


def run(kind: str, readme: pathlib.Path, cwd: pathlib.Path) -> list[str]:
    all_blocks = blocks(readme.read_text())
    problems = check_forms(all_blocks)
    if problems:
        return problems
    if kind == "sandbox":
        for b in all_blocks:
            if is_file(b) and not pathlib.Path(b.arg).is_absolute():
                write_file(b, cwd)
    env = environment()
    counts = {"console": 0, "pycon": 0}
    for b in all_blocks:
        if kind == "sandbox" and is_file(b) and pathlib.Path(b.arg).is_absolute():
            write_file(b, cwd)
        elif b.lang == "console" and b.arg == kind:
            problems += run_console(b, cwd, env)
            counts["console"] += len(b.commands())
        elif b.lang == "pycon" and kind == "sandbox":
            problems += run_pycon(b, cwd)
            counts["pycon"] += 1
        if problems:
            break
    if not problems:
        print(f"README {kind}: {counts['console']} commands and {counts['pycon']} Python "
              "sessions as shown; not run here, with the reason: "
              f"{len(NOT_RUN)} commands (NOT_RUN)")
    return problems


def main(argv: list[str]) -> int:
    if len(argv) != 3 or argv[1] not in ("check", "sandbox", "debian"):
        print(__doc__.split("\n\n")[-1], file=sys.stderr)
        return 2
    kind = argv[1]
    if kind == "check":
        all_blocks = blocks(pathlib.Path(argv[2]).read_text())
        problems = check_forms(all_blocks)
        for b in all_blocks:
            if b.lang == "console" and not b.arg:
                for c in b.commands():
                    print(f"not run: {c.text.splitlines()[0]}: {NOT_RUN.get(c.text)}")
    elif kind == "sandbox":
        if "VELKPROXY_TEST_SANDBOX" not in os.environ:
            print("run me inside velk-sandbox", file=sys.stderr)
            return 2
        if os.geteuid() != 0 or not os.path.exists("/proc/self/uid_map") or \
                pathlib.Path("/proc/self/uid_map").read_text().split()[:2] != ["0", "0"]:
            print("SKIPPED: the README's installs and protect need real root (its group, "
                  "other owners); run scripts/test as root")
            return 77
        source = pathlib.Path(argv[2])
        work = pathlib.Path(tempfile.mkdtemp(prefix="readme.")) / "libvelkproxy"
        prepare_sandbox(work)
        copy_checkout(source, work)
        problems = run(kind, source / "README.md", work)
    else:
        problems = run(kind, pathlib.Path(argv[2]), pathlib.Path.cwd())
    for p in problems:
        print(f"FAIL: {p}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
