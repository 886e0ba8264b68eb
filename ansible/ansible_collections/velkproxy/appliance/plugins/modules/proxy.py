#!/usr/bin/python
# -*- coding: utf-8 -*-
# SPDX-License-Identifier: MIT

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: proxy
short_description: Sets the appliance's outbound proxy in /etc/proxy.conf
version_added: "1.0.0"
description:
  - Sets the keys of the appliance's proxy configuration, C(/etc/proxy.conf),
    through the velkproxy Python binding, in one save of the library's, so
    that no reader sees a switch on before its host.
  - Only the options given are touched; every other key of the file stays.
  - The current values are read from the file itself, not from the library's
    cache, so that a hand edit is seen and corrected.
  - A key is C(changed) unless its last line in the file already holds the
    value asked (a switch's yes or no in any case, as the library reads it);
    a key without a line is changed, even to its default, as
    C(velkproxy set) has it.  A run where everything is already as asked
    writes nothing.
  - Every value is checked by the library's value rules before anything is
    written; a refused value fails the task with the library's words and
    changes nothing.
options:
  enabled:
    description: Whether the proxy is used at all (C(proxy_enabled)).
    type: bool
  adv:
    description:
      - Whether https URLs go through the HTTPS proxy of I(https_host) and
        I(https_port) (C(adv_enabled)); without it every URL uses the HTTP proxy.
    type: bool
  bypass:
    description:
      - Whether private and local destinations are reached directly
        (C(bypass_enabled)).
    type: bool
  auth:
    description: Whether the proxy is given the credential (C(auth_enabled)).
    type: bool
  user:
    description: The proxy user (C(proxy_user)); it cannot hold a colon.
    type: str
  password:
    description:
      - The proxy password (C(proxy_pwd)).  Never shown, logged or put into
        a diff; a diff says only that it changed.
    type: str
  http_host:
    description: The HTTP proxy's host name or address (C(http_host)).
    type: str
  http_port:
    description: The HTTP proxy's port, 1 to 65535 (C(http_port)).
    type: raw
  https_host:
    description: The HTTPS proxy's host name or address (C(https_host)).
    type: str
  https_port:
    description: The HTTPS proxy's port, 1 to 65535 (C(https_port)).
    type: raw
  no_proxy:
    description:
      - The destinations always reached directly (C(no_proxy)), in curl's
        C(NO_PROXY) syntax; a list is joined with commas.
    type: list
    elements: str
  protect:
    description:
      - Makes C(/etc/proxy.conf) owner root, group velkproxy, mode 0640,
        without any other access list entry, as C(velkproxy protect) does
        (an empty file is made when there is none).  Reported as changed
        only when the file was not so already.  Done before the save, so
        that a new password never stands in a file that others may read.
    type: bool
    default: false
requirements:
  - the velkproxy Python binding (Debian package python3-velkproxy) and
    libvelkproxy4 on the managed host
  - the velkproxy command (package velkproxy) on the managed host for
    I(protect)
attributes:
  check_mode:
    support: full
    description: Predicts exactly the keys that a real run would change.
  diff_mode:
    support: full
    description: The changed keys' old and new values; the password only as changed.
notes:
  - Runs as root on the managed host (the file is root's).
author:
  - libvelkproxy developers
'''

EXAMPLES = r'''
- name: Proxy through the office's proxy, with a password
  velkproxy.appliance.proxy:
    enabled: true
    http_host: proxy.example.net
    http_port: 3128
    auth: true
    user: appliance
    password: "{{ vault_proxy_password }}"
    no_proxy:
      - .internal.example.net
      - 10.0.0.0/8
    protect: true

- name: Switch the proxy off, leaving its host and credential
  velkproxy.appliance.proxy:
    enabled: false
'''

RETURN = r'''
changed_keys:
  description: The keys whose values changed (or, in check mode, would change).
  returned: always
  type: list
  elements: str
  sample: [proxy_enabled, http_host]
unchanged_keys:
  description: The keys given that were already as asked.
  returned: always
  type: list
  elements: str
  sample: [http_port]
protected:
  description:
    - Whether the file is (or, in check mode, would be) root:velkproxy 0640
      after the run.
  returned: always
  type: bool
  sample: true
protection_changed:
  description: Whether the file's owner, group, mode or access list changed.
  returned: always
  type: bool
  sample: false
'''

from ansible.module_utils.basic import AnsibleModule, missing_required_lib

from ansible_collections.velkproxy.appliance.plugins.module_utils import binding
from ansible_collections.velkproxy.appliance.plugins.module_utils import proxy_conf


ARGUMENT_SPEC = dict(
    enabled=dict(type='bool'),
    adv=dict(type='bool'),
    bypass=dict(type='bool'),
    auth=dict(type='bool'),
    user=dict(type='str'),
    password=dict(type='str', no_log=True),
    http_host=dict(type='str'),
    http_port=dict(type='raw'),
    https_host=dict(type='str'),
    https_port=dict(type='raw'),
    no_proxy=dict(type='list', elements='str'),
    protect=dict(type='bool', default=False),
)


def protection_text(state):
    if not state.get('exists'):
        return "# no file\n"
    return "# %s:%s %s%s\n" % ("root" if state['uid'] == 0 else state['uid'], state['group'],
                               state['mode'], " with an access list" if state['acl'] else "")


def protect(module):
    """`velkproxy protect`: the file, its access list and the cache's copy."""
    command = module.get_bin_path('velkproxy', required=True)
    rc, out, err = module.run_command([command, 'protect'])
    if rc != 0:
        module.fail_json(msg=(err or out).strip() or "velkproxy protect failed (status %d)" % rc)


def run(module):
    params = module.params
    asked = proxy_conf.wanted(params)
    refused = [words for words in (binding.refusal(key, value) for key, value in asked.items())
               if words is not None]
    if refused:
        module.fail_json(msg="; ".join(refused), changed=False)
    try:
        values = proxy_conf.read_file()
    except OSError as error:
        module.fail_json(msg="cannot read %s: %s" % (proxy_conf.CONF_PATH, error.strerror))
    current = proxy_conf.loaded(values)
    changed, unchanged = proxy_conf.changes(values, asked)

    before = proxy_conf.protection()
    protect_change = params['protect'] and not before['protected']
    result = dict(changed=bool(changed) or protect_change, changed_keys=changed,
                  unchanged_keys=unchanged, protection_changed=protect_change,
                  protected=before['protected'] or protect_change)
    if module._diff:  # pylint: disable=protected-access
        result['diff'] = proxy_conf.diff(current, asked, changed)
        if protect_change:
            result['diff']['before'] += protection_text(before)
            result['diff']['after'] += "# root:%s %04o\n" % (proxy_conf.READERS_GROUP,
                                                             proxy_conf.PROTECTED_MODE)
    if module.check_mode:
        module.exit_json(**result)

    if protect_change:
        protect(module)
    try:
        binding.apply(dict((key, asked[key]) for key in changed))
    except binding.velkproxy.VelkProxyError as error:
        module.fail_json(msg=str(error), **result)
    # The file as the save left it must read as asked.
    left, _ = proxy_conf.changes(proxy_conf.read_file(), asked)
    if left:
        module.fail_json(msg="the save left %s otherwise than asked" % ", ".join(left), **result)
    module.exit_json(**result)


def main():
    module = AnsibleModule(argument_spec=ARGUMENT_SPEC, supports_check_mode=True)
    if binding.velkproxy is None:
        module.fail_json(msg=missing_required_lib('velkproxy (python3-velkproxy)'),
                         exception=binding.IMPORT_ERROR)
    run(module)


if __name__ == '__main__':
    main()
