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
    succeeds only when the bridge then runs the image's version. C(changed) is true only when it
    flashed.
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
  returned: always
  type: str
  sample: 1.5.0
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.kx520.bridge.plugins.module_utils.kx520ctl import COMMON_ARGS, Kx520ctl


def event(lines, name):
    for line in lines:
        if line.get("event") == name:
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

    versions = event(ctl.run_lines(["upgrade", bridge, image, "--dry-run"], changed=False),
                     "versions")
    if versions is None:
        module.fail_json(msg="kx520ctl did not show the versions: install a kx520ctl that "
                             "matches this collection.", changed=False)
    installed = versions["installed"]["version"]
    wanted = versions["image"]["version"]
    result = dict(installed=installed, image=wanted, running=installed)
    if installed == wanted:
        module.exit_json(changed=False, **result)
    if module.check_mode:
        module.exit_json(changed=True, **result)

    done = event(ctl.run_lines(["upgrade", bridge, image, "--yes"], changed=True, **result),
                 "done")
    if done is not None:
        result["running"] = done["running"]["version"]
    module.exit_json(changed=True, **result)


if __name__ == "__main__":
    main()
