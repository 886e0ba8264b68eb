#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Three appliances at once through ansible-playbook and Ansible's chroot
connection: each a root of its own (the machine's /usr read-only, its own
/etc, /tmp and configuration) sharing the built library, binding and command.
Over a table of cases: check mode predicts what the real run then changes,
writing nothing; a second run changes nothing; a diff never holds the
password; a refused value fails its host alone, in the library's words; a
hand edit is corrected by the next run.  Run as root inside the test sandbox.

    fleet_test.py BUILD_DIR SOURCE_DIR
"""

import json
import os
import shutil
import stat
import subprocess
import sys

HOSTS = ("alpha", "beta", "gamma")
SECRET = "Fleet-s3cret-1"
NEW_SECRET = "Fleet-s3cret-2"
TASK = "The configuration is root:velkproxy 0640, with the keys asked for"

BASE = {"enabled": True, "http_host": "proxy.example.net", "http_port": 3128, "auth": True,
        "user": "fleet", "password": SECRET, "no_proxy": [".lan", "10.0.0.0/8"]}
BASE2 = dict(BASE, password=NEW_SECRET)

# Each host's configuration before the first run: none; one that holds some
# keys already, a key of no record's and others' reading; one already
# protected whose "YES" reads as on.
INITIAL = {
    "alpha": None,
    "beta": ("proxy_enabled=yes\nhttp_host=proxy.example.net\nhttp_port=3128\n"
             "custom_key=kept\n", 0o644, False),
    "gamma": ("proxy_enabled=YES\nhttp_host=old.example.net\nno_proxy=.lan\n", 0o640, True),
}

ALL = ["proxy_enabled", "auth_enabled", "proxy_user", "proxy_pwd", "http_host", "http_port",
       "no_proxy"]

# name, what to do to the hosts first, each host's options, each host's
# expected (changed keys, protection changed), or a refusal's key.
CASES = [
    ("first run", None,
     {"alpha": BASE, "beta": BASE, "gamma": BASE},
     {"alpha": (ALL, True),
      "beta": (["auth_enabled", "proxy_user", "proxy_pwd", "no_proxy"], True),
      "gamma": (["auth_enabled", "proxy_user", "proxy_pwd", "http_host", "http_port",
                 "no_proxy"], False)}),
    ("the password alone", None,
     {"alpha": BASE2, "beta": BASE2, "gamma": BASE2},
     {h: (["proxy_pwd"], False) for h in HOSTS}),
    ("each host its own change", None,
     {"alpha": dict(BASE2, enabled=False), "beta": dict(BASE2, http_port="8080", bypass=False),
      "gamma": BASE2},
     {"alpha": (["proxy_enabled"], False), "beta": (["bypass_enabled", "http_port"], False),
      "gamma": ([], False)}),
    ("a hand edit on beta", ("beta", "http_port=80800\n"),
     {"alpha": dict(BASE2, enabled=False), "beta": dict(BASE2, http_port="8080", bypass=False),
      "gamma": BASE2},
     {"alpha": ([], False), "beta": (["http_port"], False), "gamma": ([], False)}),
    ("a refused port on gamma", None,
     {"alpha": dict(BASE2, enabled=False), "beta": dict(BASE2, http_port="8080", bypass=False),
      "gamma": dict(BASE2, http_port=70000, http_host="other.example.net")},
     {"alpha": ([], False), "beta": ([], False), "gamma": "http_port=70000"}),
    ("a refused user on alpha, a change on beta", None,
     {"alpha": dict(BASE2, user="a:b"), "beta": dict(BASE2, http_port="3128", bypass=False),
      "gamma": BASE2},
     {"alpha": "proxy_user=a:b", "beta": (["http_port"], False), "gamma": ([], False)}),
]

PLAYBOOK = """---
- name: The fleet's proxy
  hosts: appliances
  gather_facts: false
  environment: "{{ fleet_env }}"
  tasks:
    - name: The appliance role's proxy tasks
      ansible.builtin.include_role:
        name: velkproxy.appliance.appliance
        tasks_from: proxy
      vars:
        appliance_proxy: "{{ proxy_args }}"
"""

failures = []


def expect(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what)


def run(*args, **kwargs):
    return subprocess.run(list(args), check=True, **kwargs)


def make_host(work, build, name):
    """A root whose /usr is the machine's, read-only, with its own /etc and
    /tmp, and the build tree at its own path."""
    root = os.path.join(work, "hosts", name)
    for d in ("usr", "etc", "tmp", "proc", "dev", "sys", "root", build.lstrip("/")):
        os.makedirs(os.path.join(root, d), exist_ok=True)
    for link in ("bin", "sbin", "lib", "lib64"):
        if os.path.islink("/" + link):
            os.symlink(os.readlink("/" + link), os.path.join(root, link))
    run("mount", "--bind", "/usr", root + "/usr")
    run("mount", "-o", "remount,bind,ro", root + "/usr")
    run("cp", "-a", "/etc/.", root + "/etc")
    for d in ("dev", "proc", "sys"):
        run("mount", "--rbind", "/" + d, os.path.join(root, d))
    run("mount", "-t", "tmpfs", "tmpfs", root + "/tmp")
    run("mount", "--bind", build, root + build)
    run("mount", "-o", "remount,bind,ro", root + build)
    # As the packages make it.
    if subprocess.run(["chroot", root, "getent", "group", "velkproxy"],
                      stdout=subprocess.DEVNULL).returncode != 0:
        run("chroot", root, "groupadd", "--system", "velkproxy")
    conf = root + "/etc/proxy.conf"
    if os.path.lexists(conf):
        os.unlink(conf)
    initial = INITIAL[name]
    if initial is not None:
        text, mode, protect = initial
        with open(conf, "w") as f:
            f.write(text)
        os.chmod(conf, mode)
        os.chown(conf, 0, host_gid(root) if protect else 0)
    return root


def host_gid(root):
    with open(root + "/etc/group") as f:
        for line in f:
            fields = line.split(":")
            if fields[0] == "velkproxy":
                return int(fields[2])
    raise KeyError("velkproxy")


def snapshot(root):
    conf = root + "/etc/proxy.conf"
    try:
        st = os.lstat(conf)
    except FileNotFoundError:
        return None
    with open(conf, "rb") as f:
        return (f.read(), st.st_ino, st.st_mtime_ns, st.st_mode, st.st_uid, st.st_gid)


def file_text(root):
    with open(root + "/etc/proxy.conf") as f:
        return f.read()


class Fleet:
    def __init__(self, build, source, work):
        self.work = work
        self.build = build
        self.roots = {h: make_host(work, build, h) for h in HOSTS}
        inventory = {"appliances": {"hosts": {
            h: {"ansible_host": self.roots[h], "ansible_connection": "community.general.chroot",
                "ansible_python_interpreter": "/usr/bin/python3"} for h in HOSTS}}}
        self.inventory = os.path.join(work, "inventory.json")
        with open(self.inventory, "w") as f:
            json.dump(inventory, f)
        self.playbook = os.path.join(work, "fleet.yml")
        with open(self.playbook, "w") as f:
            f.write(PLAYBOOK)
        config = os.path.join(work, "ansible.cfg")
        with open(config, "w") as f:
            f.write("[defaults]\nforks = 3\nretry_files_enabled = false\n"
                    "[connection]\npipelining = true\n")
        home = os.path.join(work, "home")
        os.makedirs(home, exist_ok=True)
        self.env = dict(os.environ, HOME=home, ANSIBLE_CONFIG=config,
                        ANSIBLE_COLLECTIONS_PATH=os.path.join(source, "ansible"),
                        ANSIBLE_LOCAL_TEMP=os.path.join(work, "local-tmp"),
                        ANSIBLE_STDOUT_CALLBACK="ansible.posix.json", ANSIBLE_NOCOLOR="1")
        self.fleet_env = {"LD_LIBRARY_PATH": os.path.join(build, "src"),
                          "PYTHONPATH": os.path.join(build, "python", "package"),
                          "PATH": os.path.join(build, "tools") + ":/usr/sbin:/usr/bin:/sbin:/bin"}

    def play(self, args, *options):
        extra = os.path.join(self.work, "extra.json")
        with open(extra, "w") as f:
            json.dump({"fleet_env": self.fleet_env}, f)
        for h in HOSTS:
            vars_dir = os.path.join(self.work, "host_vars")
            os.makedirs(vars_dir, exist_ok=True)
            with open(os.path.join(vars_dir, h + ".json"), "w") as f:
                json.dump({"proxy_args": args[h]}, f)
        # host_vars next to the inventory.
        proc = subprocess.run(["ansible-playbook", "-i", self.inventory, "-e", "@" + extra,
                               *options, self.playbook], env=self.env, cwd=self.work,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            out = json.loads(proc.stdout)
        except ValueError:
            print(proc.stdout[-4000:], proc.stderr[-4000:])
            raise
        results = {}
        for play in out["plays"]:
            for task in play["tasks"]:
                if task["task"]["name"].split(" : ")[-1] == TASK:
                    results.update(task["hosts"])
        return proc, out, results


def words_of(build, assignment):
    """The command's words for a refused value: the library's value rules."""
    proc = subprocess.run([os.path.join(build, "tools", "velkproxy"), "set", assignment],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert proc.returncode == 2, proc
    return proc.stderr.strip().split("set: ", 1)[1].splitlines()[0]


def main():
    build, source = (os.path.abspath(p) for p in sys.argv[1:3])
    if os.geteuid() != 0:
        print("SKIPPED: Ansible's chroot connection needs root")
        return 77
    if shutil.which("ansible-playbook") is None:
        print("FAIL: no ansible-playbook (scripts/install-deps test)")
        return 1
    work = os.path.join(build, "ansible-fleet")
    subprocess.run(["umount", "-R", "-q"] + [os.path.join(work, "hosts", h) + "/" + d
                    for h in HOSTS for d in ("usr", "dev", "proc", "sys", "tmp", build[1:])],
                   stderr=subprocess.DEVNULL)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    fleet = Fleet(build, source, work)
    figures = []
    agreed = 0
    for name, before, args, expected in CASES:
        if before is not None:
            host, line = before
            with open(fleet.roots[host] + "/etc/proxy.conf", "a") as f:
                f.write(line)
        snaps = {h: snapshot(fleet.roots[h]) for h in HOSTS}
        _, check_out, check = fleet.play(args, "--check", "--diff")
        expect(all(snapshot(fleet.roots[h]) == snaps[h] for h in HOSTS),
               "%s: check mode wrote a file" % name)
        proc, real_out, real = fleet.play(args, "--diff")
        again_snaps = {h: snapshot(fleet.roots[h]) for h in HOSTS}
        _, again_out, again = fleet.play(args)
        row = [name]
        for h in HOSTS:
            want = expected[h]
            c, r, a = check.get(h, {}), real.get(h, {}), again.get(h, {})
            if isinstance(want, str):
                words = words_of(build, want)
                for what, res in (("check", c), ("real", r)):
                    expect(res.get("failed") is True and res.get("msg") == words,
                           "%s: %s run on %s: %r, not the failure %r" % (name, what, h,
                                                                       res.get("msg"), words))
                expect(snapshot(fleet.roots[h]) == snaps[h], "%s: refused %s wrote" % (name, h))
                expect(real_out["stats"][h]["failures"] == 1, "%s: %s not failed" % (name, h))
                row.append("%s failed" % h)
                agreed += r.get("msg") is not None and c.get("msg") == r.get("msg")
                continue
            keys, protection = want
            predicted = (c.get("changed_keys"), c.get("protection_changed"), c.get("changed"))
            done = (r.get("changed_keys"), r.get("protection_changed"), r.get("changed"))
            expect(not r.get("failed"), "%s: %s failed: %s" % (name, h, r.get("msg")))
            expect(done == (keys, protection, bool(keys) or protection),
                   "%s: %s changed %r, expected %r" % (name, h, done, (keys, protection)))
            expect(predicted == done, "%s: %s check predicted %r, the run did %r"
                   % (name, h, predicted, done))
            agreed += predicted == done and None not in done
            expect(real_out["stats"][h]["changed"] == int(bool(keys) or protection),
                   "%s: %s stats %r" % (name, h, real_out["stats"][h]))
            # The second run: nothing changed, nothing written.
            expect(a.get("changed") is False and again_out["stats"][h]["changed"] == 0,
                   "%s: second run on %s changed %r" % (name, h, a.get("changed_keys")))
            expect(snapshot(fleet.roots[h]) == again_snaps[h],
                   "%s: second run rewrote %s's file" % (name, h))
            for res in (c, r):
                d = json.dumps(res.get("diff", {}))
                expect(SECRET not in d and NEW_SECRET not in d and "********" not in d,
                       "%s: %s's diff shows the password: %s" % (name, h, d))
                if "proxy_pwd" in keys:
                    expect("proxy_pwd=(changed)" in d, "%s: %s's diff: %s" % (name, h, d))
            text = file_text(fleet.roots[h])
            st = os.stat(fleet.roots[h] + "/etc/proxy.conf")
            expect(st.st_uid == 0 and st.st_gid == host_gid(fleet.roots[h]) and
                   stat.S_IMODE(st.st_mode) == 0o640, "%s: %s not root:velkproxy 0640" % (name, h))
            if h == "beta":
                expect("custom_key=kept\n" in text, "%s: beta lost its other key" % name)
            row.append("%s %d/%d" % (h, real_out["stats"][h]["changed"],
                                     again_out["stats"][h]["changed"]))
        figures.append(row)
    print("hosts: %d; check-mode predictions equal to the real run: %d of %d"
          % (len(HOSTS), agreed, len(HOSTS) * len(CASES)))
    for row in figures:
        print("%-45s %s" % (row[0] + ":", "  ".join(row[1:])))
    if failures:
        print("%d failures" % len(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
