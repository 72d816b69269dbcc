# Runs kx520ctl for the modules of this collection: the parameters they share, the secrets handed
# over in files that never have a name, kx520ctl ended together with its module, and what an exit
# code of kx520ctl says about the bridge.
# Copyright (c) 2026 KX520 Configuration Utility project; MIT License.
#
# How a run is made safe, whatever ends the task:
#  - Every value from the user or from the wire goes after "--" (or joined to its option by "="),
#    so that no name or setting can be taken for an option of kx520ctl.
#  - A secret (the password, WEP keys) is written into an anonymous memory file (memfd) that
#    kx520ctl inherits and reads as /dev/fd/N. It never has a name in any folder, so nothing is
#    left behind when the module is killed, even by SIGKILL; the kernel frees it with the last
#    descriptor.
#  - kx520ctl gets SIGTERM when its module ends, however it ends (a parent-death signal set
#    between fork and exec). A process group would not do: a module that is killed alone, or left
#    behind by an ansible-playbook that went away, signals no group. SIGTERM is kx520ctl's own
#    interruption: it starts nothing new, and a write it has begun is finished or put back, never
#    left half-written.
#  - While kx520ctl runs, the module watches its own output: once no one is left to read it (the
#    task ran past its timeout, ansible-playbook was interrupted), kx520ctl is told to stop, and
#    the module ends when it has.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import ctypes
import json
import os
import select
import signal
import subprocess

# The parameters every module takes.
COMMON_ARGS = dict(
    bridge=dict(type="str"),
    interface=dict(type="str"),
    password_file=dict(type="path", no_log=True),
    password=dict(type="str", no_log=True),
    kx520ctl=dict(type="str", default="kx520ctl"),
)

# kx520ctl's exit codes that say what became of a write (kx520ctl --help lists them all).
EXIT_CHECK_REFUSED = 9  # a check refused the change; nothing was sent
EXIT_NOT_SAVED = 10  # the write did not complete; nothing was committed
EXIT_SAVED_OTHERWISE = 11  # committed, but the restarted bridge shows other settings
EXIT_COMMIT_UNKNOWN = 12  # the commit was not confirmed: it may or may not be saved
EXIT_SAVED_NOT_VERIFIED = 14  # saved and restarted, but not seen back to check it

# What the task says when kx520ctl gave no sentence of its own for these codes.
FALLBACK_MESSAGES = {
    EXIT_SAVED_OTHERWISE: "The change was saved, but the restarted bridge shows other settings "
                          "than were written; run kx520ctl config on it to see what it keeps.",
    EXIT_COMMIT_UNKNOWN: "The bridge did not confirm the commit, so it may or may not have saved "
                         "the change; run kx520ctl config on it once it answers to see which "
                         "settings it keeps.",
    EXIT_SAVED_NOT_VERIFIED: "The change was saved and the bridge restarted, but it was not seen "
                             "back to check it; run kx520ctl config on it once it answers.",
}

_PR_SET_PDEATHSIG = 1
_OWN_OUTPUT = 1  # the module's standard output, which Ansible reads the result from
_READ_SIZE = 65536


def _prctl():
    libc = ctypes.CDLL(None, use_errno=True)
    prctl = libc.prctl
    prctl.argtypes = [ctypes.c_int, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong,
                      ctypes.c_ulong]
    prctl.restype = ctypes.c_int
    return prctl


def _bound_to(parent, prctl):
    """The hook run in kx520ctl's process before it starts: SIGTERM when `parent` (the module)
    ends, and SIGPIPE ignored, so that output nobody reads any more cannot kill it in the middle
    of a write it then finishes."""

    def hook():
        if prctl(_PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0) != 0:
            raise OSError(ctypes.get_errno(), "prctl(PR_SET_PDEATHSIG) failed")
        if os.getppid() != parent:
            # The module ended before the signal was set: no one would stop this kx520ctl.
            os._exit(1)
        signal.signal(signal.SIGPIPE, signal.SIG_IGN)

    return hook


def _stop(proc):
    if proc.poll() is None:
        try:
            proc.send_signal(signal.SIGTERM)
        except OSError:
            pass


class _Abandoned(Exception):
    """No one reads the module's output any more."""


def _collect(proc):
    """Reads what kx520ctl prints until it ends; returns (stdout, stderr) as bytes. When the
    module's own output loses its reader, or the module is interrupted, kx520ctl gets SIGTERM and
    is still read until it has ended (it finishes a write it has begun); then _Abandoned or the
    interruption is raised."""
    chunks = {proc.stdout.fileno(): [], proc.stderr.fileno(): []}
    poller = select.poll()
    for fd in chunks:
        poller.register(fd, select.POLLIN)
    # Asked for no event, a pipe, socket or terminal still reports that its reader has gone.
    poller.register(_OWN_OUTPUT, 0)
    watching = True
    pending = len(chunks)
    raised = None
    while pending:
        try:
            events = poller.poll()
        except BaseException as e:  # interrupted (SIGINT): kx520ctl stops too
            if raised is not None:
                raise
            raised = e
            _stop(proc)
            continue
        for fd, event in events:
            if fd == _OWN_OUTPUT:
                poller.unregister(fd)
                watching = False
                if event & (select.POLLERR | select.POLLHUP) and raised is None:
                    raised = _Abandoned()
                    _stop(proc)
                continue
            data = os.read(fd, _READ_SIZE)
            if data:
                chunks[fd].append(data)
            else:
                poller.unregister(fd)
                pending -= 1
    if watching:
        poller.unregister(_OWN_OUTPUT)
    proc.wait()
    if raised is not None:
        raise raised
    return b"".join(chunks[proc.stdout.fileno()]), b"".join(chunks[proc.stderr.fileno()])


class Run:
    """What one run of kx520ctl --json ended with: its exit code, what it printed, each line of
    its output as JSON, and its error object ({"kind", "exit_code", "message"}) if it printed
    one (on its last line)."""

    def __init__(self, rc, out, err):
        self.rc = rc
        self.out = out
        self.err = err
        self.lines = []
        self.garbled = False
        for line in out.splitlines():
            if not line.strip():
                continue
            try:
                self.lines.append(json.loads(line))
            except ValueError:
                self.garbled = True
        last = self.lines[-1] if self.lines else None
        self.error = None
        if isinstance(last, dict) and isinstance(last.get("error"), dict):
            self.error = last["error"]

    def first(self, key):
        """The first object printed that holds `key`, or None."""
        for line in self.lines:
            if isinstance(line, dict) and key in line:
                return line
        return None

    def message(self):
        """kx520ctl's own sentence about its failure."""
        if self.error is not None and self.error.get("message"):
            return self.error["message"]
        if self.err.strip():
            return self.err.strip()
        if self.rc in FALLBACK_MESSAGES:
            return FALLBACK_MESSAGES[self.rc]
        if self.rc < 0:
            return "kx520ctl was ended by signal %d before it was done." % -self.rc
        return ("kx520ctl ended with exit code %d without saying why; run it by hand to see what "
                "went wrong." % self.rc)


class Kx520ctl:
    def __init__(self, module):
        self.module = module
        self._secret_fds = []
        self._password = None

    def secret(self, text):
        """A path that kx520ctl reads `text` from: /dev/fd/N of an anonymous memory file that it
        inherits. The file has no name anywhere and goes away with the module."""
        if not hasattr(os, "memfd_create"):
            self.module.fail_json(msg="The kx520 modules hand secrets over without files and need "
                                      "Python 3.8 or later on the host; install it, or set "
                                      "ansible_python_interpreter to it.")
        fd = os.memfd_create("kx520-secret")
        self._secret_fds.append(fd)
        data = text.encode("utf-8")
        while data:
            data = data[os.write(fd, data):]
        return "/dev/fd/%d" % fd

    def password_path(self):
        p = self.module.params
        if p.get("password") is None:
            return p.get("password_file")
        if self._password is None:
            self._password = self.secret(one_line(self.module, "password", p["password"]) + "\n")
        return self._password

    def argv(self, command, options=(), values=(), login=True):
        """kx520ctl --json [the shared options] COMMAND OPTIONS -- VALUES. The password goes only
        to commands that log in (`login`)."""
        p = self.module.params
        argv = [p["kx520ctl"], "--json"]
        if p.get("interface"):
            argv.append("--interface=" + p["interface"])
        if login and self.password_path():
            argv.append("--password-file=" + self.password_path())
        return argv + [command] + list(options) + ["--"] + list(values)

    def call(self, command, options=(), values=(), login=True):
        """Runs kx520ctl and returns its Run; only a kx520ctl that cannot be started fails the
        task here."""
        argv = self.argv(command, options, values, login)
        try:
            proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, close_fds=True,
                                    pass_fds=self._secret_fds,
                                    preexec_fn=_bound_to(os.getpid(), _prctl()))
        except (OSError, subprocess.SubprocessError) as e:
            self.module.fail_json(
                msg="Could not run %s (%s): install kx520ctl on this host or give its path in the "
                    "kx520ctl parameter." % (argv[0], e), changed=False)
        try:
            out, err = _collect(proc)
        except _Abandoned:
            # Nothing can be reported to anyone; kx520ctl has ended.
            raise SystemExit(1)
        return Run(proc.returncode, out.decode("utf-8", "replace"),
                   err.decode("utf-8", "replace"))

    def run(self, command, options=(), values=(), login=True, **result):
        """Runs kx520ctl and returns what it printed as JSON, one item per line. A failure fails
        the task with kx520ctl's own sentence and exit code, and `result` (changed false unless
        it says otherwise)."""
        run = self.call(command, options, values, login)
        if run.rc != 0:
            self.fail(run, **result)
        if run.garbled:
            self.fail_json(msg="kx520ctl printed something other than JSON: install a kx520ctl "
                               "that matches this collection.", **result)
        return run.lines

    def run_one(self, command, options=(), values=(), login=True, **result):
        """As run, for a command that prints one JSON document."""
        lines = self.run(command, options, values, login, **result)
        if len(lines) != 1:
            self.fail_json(msg="kx520ctl printed %d JSON documents where one was expected: "
                               "install a kx520ctl that matches this collection." % len(lines),
                           **result)
        return lines[0]

    def end_after_write(self, run, began, **result):
        """Ends the task after a command that writes to the bridge (set, upgrade) ended with
        `run`, not 0. `changed` says whether the bridge may now hold a change: true for a write
        that was saved or may have been, or that had begun (`began`) and ended otherwise; false
        when nothing was sent or the bridge certainly keeps what it had. A change that was saved
        but not seen back is no failure: the task warns, reports it changed and `verified`
        false."""
        if run.rc == EXIT_SAVED_NOT_VERIFIED:
            self.module.warn(run.message())
            self.module.exit_json(changed=True, verified=False, msg=run.message(), **result)
        if run.rc in (EXIT_SAVED_OTHERWISE, EXIT_COMMIT_UNKNOWN):
            changed = True
        elif run.rc in (EXIT_CHECK_REFUSED, EXIT_NOT_SAVED):
            changed = False
        else:
            changed = began
        self.fail(run, **dict(result, changed=changed))

    def fail(self, run, **result):
        """Fails the task with kx520ctl's sentence, exit code and error kind."""
        result.setdefault("changed", False)
        if run.error is not None and run.error.get("kind"):
            result["error_kind"] = run.error["kind"]
        self.fail_json(msg=run.message(), rc=run.rc, stderr=run.err, **result)

    def fail_json(self, **result):
        result.setdefault("changed", False)
        self.module.fail_json(**result)


def one_line(module, name, text):
    """`text`, refused when it holds a line break: kx520ctl reads secrets line by line, and the
    rest would be lost or taken for another key."""
    if "\n" in text or "\r" in text:
        module.fail_json(msg="%s holds a line break; give it on one line." % name, changed=False)
    return text
