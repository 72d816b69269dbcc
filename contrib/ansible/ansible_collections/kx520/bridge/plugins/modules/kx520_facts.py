# Copyright (c) 2026 KX520 Configuration Utility project; MIT License.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: kx520_facts
short_description: The KX520 bridges on the host's segment, as facts
description:
  - Runs C(kx520ctl list) on the host and sets the fact C(kx520_bridges), what the bridges that
    answered say of themselves in discovery. No bridge is logged in to for that, and no password
    is sent.
  - Logs in only to the bridges named in I(bridges), each with C(kx520ctl info), and sets the
    fact C(kx520_info) with their information, by the name or MAC address each was named by.
    Any station on the segment can answer discovery, with any name, so the password goes only to
    the bridges you name, never to whatever answered.
version_added: "1.0.0"
author:
  - KX520 Configuration Utility developers
extends_documentation_fragment:
  - kx520.bridge.kx520ctl
options:
  bridges:
    description:
      - The bridges to log in to and read the information of, by name or MAC address. Without
        it no bridge is logged in to, and C(kx520_info) is empty.
    type: list
    elements: str
  info:
    description: Whether to log in to each bridge of I(bridges) to read its information; C(false)
      only lists.
    type: bool
    default: true
notes:
  - Supports check mode (it changes nothing).
"""

EXAMPLES = r"""
- name: List the bridges that answer on the site's segment (no login)
  kx520.bridge.kx520_facts:
    interface: eth1

- name: Read the firmware of the site's own bridges
  kx520.bridge.kx520_facts:
    interface: eth1
    password_file: /etc/kx520/password
    bridges: [roof, 02:4b:58:35:32:02]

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
      description: C(kx520ctl --json info) of each bridge of I(bridges), by the name or MAC
        address it was named by; empty without I(bridges).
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
    # Discovery only: the list sends no password to the stations that answer.
    listed = ctl.run_one("list", login=False)
    info = {}
    if module.params["info"]:
        for bridge in module.params["bridges"] or []:
            info[bridge] = ctl.run_one("info", values=[bridge])
    module.exit_json(changed=False,
                     ansible_facts=dict(kx520_bridges=listed, kx520_info=info))


if __name__ == "__main__":
    main()
