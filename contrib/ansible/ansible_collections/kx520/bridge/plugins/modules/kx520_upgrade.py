# Copyright (c) 2026 KX520 Configuration Utility project; MIT License.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: kx520_upgrade
short_description: Upgrade a KX520 bridge's firmware when it runs another version
description:
  - Compares the firmware version the bridge runs with the version of the image I(image) (a file
    on the host) through C(kx520ctl upgrade --dry-run), which sends no image.
  - When they differ, runs C(kx520ctl upgrade), which sends the image, restarts the bridge and
    succeeds only when the bridge then runs the image's version.
  - C(changed) says whether the bridge may hold a change. A failure once the image began to be
    sent reports C(changed=true) (kx520ctl's message says how far it got); a failure before
    that, C(changed=false).
  - In check mode nothing is sent; C(changed) says whether the bridge would be upgraded.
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
  image:
    description: The firmware image file (*.bin) on the host that runs kx520ctl.
    type: path
    required: true
notes:
  - Supports check mode.
  - An upgrade takes minutes; do not interrupt it. Run one bridge at a time (C(serial) or
    C(throttle)) when a site's link depends on them.
  - When the task is cut short, kx520ctl is stopped with it as kx520ctl stops on Ctrl-C.
"""

EXAMPLES = r"""
- name: Bring the roof bridge to the site's firmware
  kx520.bridge.kx520_upgrade:
    bridge: roof
    password_file: /etc/kx520/password
    image: /var/lib/kx520/firmware.bin
"""

RETURN = r"""
installed:
  description: The firmware version the bridge ran before.
  returned: always
  type: str
  sample: 1.4.2
image:
  description: The firmware version of the image.
  returned: always
  type: str
  sample: 1.5.0
running:
  description: The firmware version the bridge runs after the task.
  returned: success, unless the bridge was not seen back after its restart
  type: str
  sample: 1.5.0
verified:
  description: C(false) when the change was saved and the bridge restarted, but it was not seen
    back to check it (kx520ctl's sentence is in C(msg) and shown as a warning).
  returned: only then
  type: bool
  sample: false
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.kx520.bridge.plugins.module_utils.kx520ctl import COMMON_ARGS, Kx520ctl


def event(lines, name):
    for line in lines:
        if isinstance(line, dict) and line.get("event") == name:
            return line
    return None


def main():
    args = dict(COMMON_ARGS)
    args["bridge"] = dict(type="str", required=True)
    args["image"] = dict(type="path", required=True)
    module = AnsibleModule(
        argument_spec=args,
        supports_check_mode=True,
        mutually_exclusive=[("password", "password_file")],
    )
    bridge = module.params["bridge"]
    image = module.params["image"]
    ctl = Kx520ctl(module)

    versions = event(ctl.run("upgrade", ["--dry-run"], [bridge, image]), "versions")
    if versions is None:
        ctl.fail_json(msg="kx520ctl did not show the versions: install a kx520ctl that matches "
                          "this collection.")
    installed = versions["installed"]["version"]
    wanted = versions["image"]["version"]
    result = dict(installed=installed, image=wanted)
    if installed == wanted:
        module.exit_json(changed=False, running=installed, **result)
    if module.check_mode:
        module.exit_json(changed=True, running=installed, **result)

    run = ctl.call("upgrade", ["--yes"], [bridge, image])
    if run.rc != 0:
        # kx520ctl shows the versions once it is logged in, just before it sends the image.
        ctl.end_after_write(run, began=event(run.lines, "versions") is not None, **result)
    done = event(run.lines, "done")
    if done is not None:
        result["running"] = done["running"]["version"]
    module.exit_json(changed=True, **result)


if __name__ == "__main__":
    main()
