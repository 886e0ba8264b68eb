#!/usr/bin/python
# -*- coding: utf-8 -*-
# SPDX-License-Identifier: MIT

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: proxy_info
short_description: Reads the appliance's proxy configuration, its protection and its routes
version_added: "1.0.0"
description:
  - Gives the keys of C(/etc/proxy.conf) as the library loads them (read from
    the file itself, not the library's cache), without the password; the
    file's owner, group, mode and whether it is protected; the lines that
    C(velkproxy check) reports; and the route that the library gives for
    each of I(urls).
  - Changes nothing.
options:
  urls:
    description: URLs whose route to give, as the library decides it.
    type: list
    elements: str
    default: []
  findings:
    description: Whether to run C(velkproxy check) for the lines it reports.
    type: bool
    default: true
requirements:
  - the velkproxy Python binding (Debian package python3-velkproxy) and
    libvelkproxy4 on the managed host
  - the velkproxy command (package velkproxy) for I(findings)
attributes:
  check_mode:
    support: full
    description: Reads only, in check mode as in any other.
  diff_mode:
    support: none
    description: Nothing is changed, so there is nothing to show.
author:
  - libvelkproxy developers
'''

EXAMPLES = r'''
- name: The proxy of every appliance, and where two URLs go
  velkproxy.appliance.proxy_info:
    urls:
      - https://updates.example.com/
      - http://10.1.2.3/
  register: proxy

- name: Every appliance's configuration reads as meant
  ansible.builtin.assert:
    that:
      - proxy.findings == []
      - proxy.protection.protected
'''

RETURN = r'''
config:
  description:
    - Every key as the library loads it (defaults for missing keys,
      switches as booleans), without C(proxy_pwd); C(password_set) says
      whether a password is set.
  returned: always
  type: dict
  sample: {proxy_enabled: true, http_host: proxy.example.net, http_port: "3128",
           password_set: true}
protection:
  description: The file's owner, group, mode, access list and whether it is protected.
  returned: always
  type: dict
  sample: {exists: true, regular: true, uid: 0, group: velkproxy, mode: "0640",
           acl: false, protected: true}
findings:
  description: The lines that C(velkproxy check) reports, each as its line number and words.
  returned: when I(findings) is true
  type: list
  elements: dict
  sample: [{line: 3, text: "http_port=80800: port must be 1 to 65535"}]
routes:
  description: The route of each of I(urls), C(direct) or the proxy's URL without the credential.
  returned: always
  type: dict
  sample: {"https://updates.example.com/": "http://proxy.example.net:3128"}
'''

import re

from ansible.module_utils.basic import AnsibleModule, missing_required_lib

from ansible_collections.velkproxy.appliance.plugins.module_utils import binding
from ansible_collections.velkproxy.appliance.plugins.module_utils import proxy_conf

FINDING = re.compile(r'^%s:(\d+): (.*)$' % re.escape(proxy_conf.CONF_PATH))


def findings(module):
    command = module.get_bin_path('velkproxy', required=True)
    rc, out, err = module.run_command([command, 'check'])
    found = []
    for line in out.splitlines():
        match = FINDING.match(line)
        if match:
            found.append(dict(line=int(match.group(1)), text=match.group(2)))
    if rc != 0 and not found:
        module.fail_json(msg=err.strip() or "velkproxy check failed (status %d)" % rc)
    return found


def main():
    module = AnsibleModule(argument_spec=dict(urls=dict(type='list', elements='str', default=[]),
                                              findings=dict(type='bool', default=True)),
                           supports_check_mode=True)
    if binding.velkproxy is None:
        module.fail_json(msg=missing_required_lib('velkproxy (python3-velkproxy)'),
                         exception=binding.IMPORT_ERROR)
    try:
        config = proxy_conf.public(proxy_conf.loaded(proxy_conf.read_file()))
    except OSError as error:
        module.fail_json(msg="cannot read %s: %s" % (proxy_conf.CONF_PATH, error.strerror))
    result = dict(changed=False, config=config, protection=proxy_conf.protection())
    routes = {}
    for url in module.params['urls']:
        try:
            routes[url] = binding.route(url)
        except binding.velkproxy.VelkProxyError as error:
            module.fail_json(msg=str(error), **result)
    result['routes'] = routes
    if module.params['findings']:
        result['findings'] = findings(module)
    module.exit_json(**result)


if __name__ == '__main__':
    main()
