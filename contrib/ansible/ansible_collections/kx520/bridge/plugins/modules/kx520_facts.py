# Copyright (c) 2026 KX520 Configuration Utility project; MIT License.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: kx520_facts
short_description: The KX520 bridges on the host's segment, as facts
description:
  - Runs C(kx520ctl list) on the host, then C(kx520ctl info) for each bridge given in I(bridges),
    or for each bridge that answered when none is given.
  - Sets the facts C(kx520_bridges) (what the list shows) and C(kx520_info) (the information of
    each bridge, by the name or MAC address it was asked by).
version_added: "1.0.0"
author:
  - KX520 Configuration Utility developers
extends_documentation_fragment:
  - kx520.bridge.kx520ctl
options:
  bridges:
    description:
      - The bridges to read the information of, by name or MAC address. Default is every bridge
        that answered.
    type: list
    elements: str
  info:
    description: Whether to log in to each bridge to read its information; C(false) only lists.
    type: bool
    default: true
notes:
  - Supports check mode (it changes nothing).
"""

EXAMPLES = r"""
- name: Read the bridges of the site
  kx520.bridge.kx520_facts:
    interface: eth1
    password_file: /etc/kx520/password

- name: Show the firmware of the roof bridge
  ansible.builtin.debug:
    msg: "{{ ansible_facts.kx520_info.roof.firmware.version | default('unknown') }}"
"""

RETURN = r"""
ansible_facts:
  description: The facts set.
  returned: always
  type: dict
  contains:
    kx520_bridges:
      description: The bridges that answered, as C(kx520ctl --json list) shows them.
      type: list
      elements: dict
      sample: [{"name": "roof", "mac": "02-4b-58-35-32-01", "adapter": "eth1"}]
    kx520_info:
      description: C(kx520ctl --json info) of each bridge, by the name or MAC address it was
        asked by.
      type: dict
      sample: {"roof": {"name": "roof", "mac": "02-4b-58-35-32-01"}}
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.kx520.bridge.plugins.module_utils.kx520ctl import COMMON_ARGS, Kx520ctl


def main():
    args = dict(COMMON_ARGS)
    del args["bridge"]
    args.update(bridges=dict(type="list", elements="str"), info=dict(type="bool", default=True))
    module = AnsibleModule(
        argument_spec=args,
        supports_check_mode=True,
        mutually_exclusive=[("password", "password_file")],
    )
    ctl = Kx520ctl(module)
    listed = ctl.run(["list"], changed=False)
    wanted = module.params["bridges"]
    if wanted is None:
        # A bridge with no name (or a name shared) is asked by its MAC address.
        names = [b.get("name", "") for b in listed]
        wanted = [b["name"] if b.get("name") and names.count(b["name"]) == 1 else b["mac"]
                  for b in listed]
    info = {}
    if module.params["info"]:
        for bridge in wanted:
            info[bridge] = ctl.run(["info", bridge], changed=False)
    module.exit_json(changed=False,
                     ansible_facts=dict(kx520_bridges=listed, kx520_info=info))


if __name__ == "__main__":
    main()
