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
    description: A file on the host whose first line is the bridge's password.
    type: path
  password:
    description:
      - The bridge's password, for example from a vaulted variable. Used instead of
        I(password_file).
    type: str
  kx520ctl:
    description: The kx520ctl program to run, by name or path.
    type: str
    default: kx520ctl
"""
