# Copyright (c) 2026 KX520 Configuration Utility project; MIT License.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: kx520_config
short_description: Give a KX520 bridge the settings you want
description:
  - Runs C(kx520ctl set) on the host whose Ethernet segment the bridge is on.
  - Only the settings given are compared and changed. When the bridge already has them, nothing
    is sent to it and the task reports C(changed=false).
  - In check mode kx520ctl shows what would change and sends nothing.
  - In diff mode the changed settings are shown before and after; passwords and WEP keys only
    as C(differs).
  - Passwords and keys never appear on kx520ctl's command line, in the task's result or in its
    log. I(password) and I(keys) reach kx520ctl in anonymous memory files that have no name in
    any folder, so none is left behind however the task ends (a timeout, an interrupted
    ansible-playbook, a killed module).
  - C(changed) says whether the bridge may hold a change. A write that was saved but shows other
    settings after the restart, or whose commit the bridge did not confirm (it may or may not be
    saved), fails the task with C(changed=true). A write that was saved and restarted the bridge,
    which was then not seen back to check it, does not fail the task; it reports
    C(changed=true) with a warning. A check that refused the change, a write that was not
    saved, and any failure before anything was sent report C(changed=false).
  - When the task is cut short, kx520ctl is stopped with it as kx520ctl stops on Ctrl-C; a
    write it has begun is finished or put back, never left half-written.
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
  name:
    description: The bridge name (at most 32 characters).
    type: str
  ssid:
    description: The network name the bridge joins, or C(ANY) for any network.
    type: str
  region:
    description: The region the bridge is used in, as kx520ctl names it (see C(kx520ctl set --help)).
    type: str
  dhcp:
    description:
      - C(true) to obtain the IP address automatically. Fixed addressing is chosen by giving
        I(ip); C(false) without I(ip) is refused.
    type: bool
  ip:
    description: The fixed IP address (turns automatic addressing off).
    type: str
  netmask:
    description: The subnet mask of the fixed address.
    type: str
  gateway:
    description: The gateway of the fixed address.
    type: str
  wep:
    description: WEP encryption.
    type: str
    choices: ["off", "64", "128"]
  auth:
    description: The authentication type.
    type: str
    choices: [auto, open, shared]
  keys_file:
    description: A file on the host whose lines 1 to 4 are the WEP keys.
    type: path
  keys:
    description:
      - The WEP keys 1 to 4, for example from vaulted variables. Used instead of I(keys_file).
        An empty key keeps the bridge's key at that place.
    type: list
    elements: str
  default_key:
    description: The WEP key in use, 1 to 4.
    type: int
    choices: [1, 2, 3, 4]
notes:
  - Supports check mode and diff mode.
  - The host needs kx520ctl and the right to send raw Ethernet frames (root, or the capability
    the kx520 package gives kx520ctl), and Python 3.8 or later.
"""

EXAMPLES = r"""
- name: Name the roof bridge and join the site's network
  kx520.bridge.kx520_config:
    bridge: 02:4b:58:35:32:01
    interface: eth1
    password_file: /etc/kx520/password
    name: roof
    ssid: site-a

- name: Fixed address and WEP keys from the vault
  kx520.bridge.kx520_config:
    bridge: roof
    password: "{{ vault_bridge_password }}"
    ip: 192.0.2.10
    netmask: 255.255.255.0
    gateway: 192.0.2.1
    wep: "128"
    keys: "{{ vault_wep_keys }}"
    default_key: 1
"""

RETURN = r"""
changes:
  description: What changed (or would change in check mode); secrets show only C(differs).
  returned: always
  type: list
  elements: dict
  contains:
    field:
      description: The setting, in the words of the kx520ctl set options (C(name), C(ssid),
        C(wep), ...).
      type: str
    old:
      description: Its value before.
      type: str
    new:
      description: Its value after.
      type: str
  sample: [{"field": "ssid", "old": "lab", "new": "site-a"}]
error_kind:
  description: What went wrong, in kx520ctl's words (C(check_refused), C(not_saved),
    C(saved_otherwise), C(commit_unknown), ...).
  returned: failure, when kx520ctl said
  type: str
  sample: commit_unknown
rc:
  description: kx520ctl's exit code.
  returned: failure
  type: int
  sample: 12
verified:
  description: C(false) when the change was saved and the bridge restarted, but it was not seen
    back to check it (kx520ctl's sentence is in C(msg) and shown as a warning).
  returned: only then
  type: bool
  sample: false
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.kx520.bridge.plugins.module_utils.kx520ctl import (
    COMMON_ARGS,
    Kx520ctl,
    one_line,
)

# The settings kx520ctl shows as changed without their values.
SECRET_FIELDS = ("password", "key1", "key2", "key3", "key4")
HIDDEN = "differs"

OPTIONS = ("name", "ssid", "region", "ip", "netmask", "gateway", "wep", "auth")


def main():
    args = dict(COMMON_ARGS)
    args["bridge"] = dict(type="str", required=True)
    args.update(
        name=dict(type="str"),
        ssid=dict(type="str"),
        region=dict(type="str"),
        dhcp=dict(type="bool"),
        ip=dict(type="str"),
        netmask=dict(type="str"),
        gateway=dict(type="str"),
        wep=dict(type="str", choices=["off", "64", "128"]),
        auth=dict(type="str", choices=["auto", "open", "shared"]),
        keys_file=dict(type="path", no_log=False),
        keys=dict(type="list", elements="str", no_log=True),
        default_key=dict(type="int", choices=[1, 2, 3, 4]),
    )
    module = AnsibleModule(
        argument_spec=args,
        supports_check_mode=True,
        mutually_exclusive=[
            ("password", "password_file"),
            ("keys", "keys_file"),
            ("dhcp", "ip"),
        ],
    )
    p = module.params
    if p["dhcp"] is False:
        module.fail_json(msg="dhcp: false alone says no address: give the fixed address in ip "
                             "(with netmask and gateway) instead.")
    if p["keys"] is not None and not 1 <= len(p["keys"]) <= 4:
        module.fail_json(msg="keys holds %d keys: give one to four WEP keys." % len(p["keys"]))

    ctl = Kx520ctl(module)
    # Values go joined to their options, so that none is taken for an option itself.
    options = ["--%s=%s" % (option, p[option]) for option in OPTIONS if p[option] is not None]
    if p["dhcp"]:
        options.append("--dhcp")
    if p["keys"] is not None:
        keys = "".join(one_line(module, "A key of keys", k) + "\n" for k in p["keys"])
        options.append("--keys-file=" + ctl.secret(keys))
    elif p["keys_file"] is not None:
        options.append("--keys-file=" + p["keys_file"])
    if p["default_key"] is not None:
        options.append("--default-key=%d" % p["default_key"])
    # A region change is agreed to by writing it in the play.
    options.append("--dry-run" if module.check_mode else "--yes")

    run = ctl.call("set", options, [p["bridge"]])
    shown = run.first("changes") or {}
    changes = []
    for c in shown.get("changes", []):
        field = c.get("field", "")
        if field in SECRET_FIELDS or c.get("secret"):
            changes.append(dict(field=field, old=HIDDEN, new=HIDDEN))
        else:
            changes.append(dict(field=field, old=c.get("old", ""), new=c.get("new", "")))
    result = dict(changes=changes)
    if module._diff:
        before = dict((c["field"], c["old"]) for c in changes)
        after = dict((c["field"], c["new"]) for c in changes)
        for c in changes:
            if c["field"] in SECRET_FIELDS:
                before[c["field"]] = "(secret)"
        result["diff"] = dict(before=before, after=after, before_header=p["bridge"],
                              after_header=p["bridge"])
    if run.rc != 0:
        # kx520ctl shows the changes just before it writes them.
        ctl.end_after_write(run, began=bool(changes) and not module.check_mode, **result)
    if run.garbled or "changes" not in shown:
        ctl.fail_json(msg="kx520ctl did not show what it changed: install a kx520ctl that "
                          "matches this collection, and run kx520ctl config on the bridge to see "
                          "its settings.", changed=not module.check_mode)
    module.exit_json(changed=bool(changes), **result)


if __name__ == "__main__":
    main()
