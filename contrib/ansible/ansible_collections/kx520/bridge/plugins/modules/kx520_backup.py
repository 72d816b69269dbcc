# Copyright (c) 2026 KX520 Configuration Utility project; MIT License.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: kx520_backup
short_description: Save a KX520 bridge's whole configuration into a file
description:
  - Runs C(kx520ctl backup) on the host and puts the file at I(dest), readable by its owner
    only (mode 0600). The backup holds the bridge's password and WEP keys.
  - When I(dest) is a backup that already holds the bridge's settings (as C(kx520ctl diff)
    compares them) it is kept and the task reports C(changed=false); otherwise kx520ctl writes a
    new backup beside it and puts it in its place in one step, so I(dest) is always either the
    old backup or the whole new one. A task cut short leaves no partial file behind.
  - C(changed) is true only when I(dest) was replaced; a failing task leaves it as it was.
  - To keep the file on the controller, run the task with a C(delegate_to) of C(localhost) on a
    controller that is on the bridge's segment, or follow it with the ansible.builtin.fetch module.
version_added: "1.0.0"
author:
  - KX520 Configuration Utility developers
extends_documentation_fragment:
  - kx520.bridge.kx520ctl
options:
  bridge:
    description: The bridge, by its name or its MAC address.
    type: str
    required: true
  dest:
    description:
      - The backup file to write, on the host that runs kx520ctl. Only a regular file at that
        name is ever replaced; a link, a device, a FIFO or a folder is refused.
    type: path
    required: true
notes:
  - Supports check mode (C(changed) says whether a new backup would be written).
"""

EXAMPLES = r"""
- name: Back up the roof bridge
  kx520.bridge.kx520_backup:
    bridge: roof
    password_file: /etc/kx520/password
    dest: /var/backups/kx520/roof.kxb
  register: saved

- name: Bring it to the controller
  ansible.builtin.fetch:
    src: "{{ saved.dest }}"
    dest: backups/
"""

RETURN = r"""
dest:
  description: The backup file.
  returned: always
  type: str
  sample: /var/backups/kx520/roof.kxb
"""

import os
import stat

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.kx520.bridge.plugins.module_utils.kx520ctl import COMMON_ARGS, Kx520ctl


def main():
    args = dict(COMMON_ARGS)
    args["bridge"] = dict(type="str", required=True)
    args["dest"] = dict(type="path", required=True)
    module = AnsibleModule(
        argument_spec=args,
        supports_check_mode=True,
        mutually_exclusive=[("password", "password_file")],
    )
    dest = module.params["dest"]
    folder = os.path.dirname(os.path.abspath(dest))
    if not os.path.isdir(folder):
        module.fail_json(msg="The folder %s does not exist: create it first." % folder, dest=dest)
    # As kx520ctl backup does: only a regular file is ever replaced, never a link, a device, a
    # FIFO or a folder that stands at that name.
    if os.path.lexists(dest) and not stat.S_ISREG(os.lstat(dest).st_mode):
        module.fail_json(
            msg="%s is not a regular file and is never replaced; name a new file." % dest,
            dest=dest,
        )
    ctl = Kx520ctl(module)
    bridge = module.params["bridge"]
    # A backup already holding the bridge's settings is kept (a new one would differ only in
    # when it was taken).
    if os.path.isfile(dest):
        run = ctl.call("diff", values=[bridge, dest])
        if run.rc not in (0, 1):
            ctl.fail(run, dest=dest)
        if run.rc == 0:
            module.exit_json(changed=False, dest=dest)
    if module.check_mode:
        module.exit_json(changed=True, dest=dest)

    # kx520ctl writes the backup beside dest and renames it into place only when it is whole;
    # like the check above, --force replaces a regular file only.
    ctl.run("backup", ["--force"], [bridge, dest], dest=dest)
    module.exit_json(changed=True, dest=dest)


if __name__ == "__main__":
    main()
