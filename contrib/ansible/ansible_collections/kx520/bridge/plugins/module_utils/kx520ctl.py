# Runs kx520ctl for the modules of this collection: the common parameters, the secrets in files
# readable by their owner only, and a failure of kx520ctl turned into a failed task.
# Copyright (c) 2026 KX520 Configuration Utility project; MIT License.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os
import tempfile

# The parameters every module takes.
COMMON_ARGS = dict(
    bridge=dict(type="str"),
    interface=dict(type="str"),
    password_file=dict(type="path", no_log=True),
    password=dict(type="str", no_log=True),
    kx520ctl=dict(type="str", default="kx520ctl"),
)


def secret_file(module, text):
    """Writes `text` to a new file readable by its owner only, for kx520ctl to read (a secret
    never goes on its command line); the file is removed when the task ends, failed or not."""
    fd, path = tempfile.mkstemp(prefix="kx520-")  # created 0600
    module.add_cleanup_file(path)
    with os.fdopen(fd, "w") as out:
        out.write(text)
    return path


class Kx520ctl:
    def __init__(self, module):
        self.module = module
        self.password_file = module.params.get("password_file")
        if module.params.get("password") is not None:
            self.password_file = secret_file(module, module.params["password"] + "\n")

    def base(self, json_output=True):
        p = self.module.params
        argv = [p["kx520ctl"]]
        if p.get("interface"):
            argv += ["-i", p["interface"]]
        if self.password_file:
            argv += ["--password-file", self.password_file]
        if json_output:
            argv.append("--json")
        return argv

    def run_lines(self, args, **result):
        """Runs kx520ctl --json with `args`, which prints one JSON object per line; returns
        them."""
        out = self.run(args, json_output=None, **result)
        try:
            return [json.loads(line) for line in out.splitlines() if line.strip()]
        except ValueError:
            self.fail("kx520ctl printed something other than JSON: install a kx520ctl that "
                      "matches this collection.", **result)

    def differs(self, bridge, backup, **result):
        """Whether the bridge's settings differ from those in the backup file, as kx520ctl diff
        compares them (the password and keys included, never shown)."""
        return self.run(["diff", bridge, backup], json_output=False, ok=(0, 1), **result)[0] == 1

    def run(self, args, json_output=True, ok=None, **result):
        """Runs kx520ctl with `args`; returns what it printed, parsed when json_output is True
        (with json_output None it runs with --json and returns the text). A failure fails the
        task with kx520ctl's own sentence and exit code. With `ok`, the exit codes that are no
        failure: it returns the exit code and the text."""
        argv = self.base(json_output is not False) + list(args)
        try:
            rc, out, err = self.module.run_command(argv)
        except Exception as e:  # run_command raises when the program is missing
            self.fail(
                "Could not run %s (%s): install kx520ctl on this host or give its path in the "
                "kx520ctl parameter." % (argv[0], e), rc=None, **result)
        if ok is not None and rc in ok:
            return rc, out
        if rc != 0:
            message = err.strip() or ("kx520ctl ended with exit code %d." % rc)
            error = error_object(out) if json_output is not False else None
            if error is not None:
                message = error.get("message") or message
                result = dict(result, error_kind=error.get("kind"))
            self.fail(message, rc=rc, stderr=err, **result)
        if json_output is not True:
            return out
        try:
            return json.loads(out)
        except ValueError:
            self.fail("kx520ctl printed something other than JSON: install a kx520ctl that "
                      "matches this collection.", rc=rc, **result)

    def fail(self, msg, **result):
        self.module.fail_json(msg=msg, **result)


def error_object(out):
    """The error object that kx520ctl --json prints on a failure ({"error": {"kind",
    "exit_code", "message"}}, on the last line of its output), or None."""
    lines = [line for line in out.splitlines() if line.strip()]
    if not lines:
        return None
    try:
        last = json.loads(lines[-1])
    except ValueError:
        return None
    if isinstance(last, dict) and isinstance(last.get("error"), dict):
        return last["error"]
    return None
