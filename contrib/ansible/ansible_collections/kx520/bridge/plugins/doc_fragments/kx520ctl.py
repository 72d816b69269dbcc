# Copyright (c) 2026 KX520 Configuration Utility project; MIT License.
# The options every module of the collection shares: how it reaches kx520ctl and the bridge.

from __future__ import absolute_import, division, print_function

__metaclass__ = type


class ModuleDocFragment(object):
    DOCUMENTATION = r"""
options:
  interface:
    description: The host's Ethernet adapter the bridge is reached through (each one when not given).
    type: str
  password_file:
    description:
      - A file on the host whose first line is the bridge's password. It is given to kx520ctl
        only for the commands that log in to a bridge that the task names.
    type: path
  password:
    description:
      - The bridge's password, for example from a vaulted variable. Used instead of
        I(password_file).
      - It reaches kx520ctl in an anonymous memory file that has no name in any folder, so no
        copy is left behind however the task ends. Ansible itself writes a module's arguments
        into a file in the remote temporary folder while the task runs, and leaves that file
        behind when ansible-playbook is interrupted, unless pipelining is on; turn pipelining on
        (C(pipelining = true) in C(ansible.cfg), or C(ANSIBLE_PIPELINING=1)) or use
        I(password_file).
    type: str
  kx520ctl:
    description: The kx520ctl program to run, by name or path.
    type: str
    default: kx520ctl
"""
