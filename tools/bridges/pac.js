// SPDX-License-Identifier: MIT
// The part of velkproxy pac's auto-config file that is the same for every
// configuration, after the variables that the command writes: velkHttp,
// velkHttps, velkBypass, velkMapped, velkPrivate4, velkPrivate6,
// velkSubnets, and the no_proxy list's velkListAll, velkListNames,
// velkListed4 and velkListed6.  Address texts are taken apart here rather than by isInNet,
// which knows no IPv6, and isInNetEx, which not every engine has.  The
// command embeds the text from the first line after this comment's blank
// line.

// The address text's bytes (4 or 16), or null.
function velkV4(text) {
  var parts = text.split(".");
  if (parts.length != 4) return null;
  var bytes = [];
  for (var i = 0; i < 4; i++) {
    if (!/^[0-9]{1,3}$/.test(parts[i]) || parseInt(parts[i], 10) > 255) return null;
    bytes.push(parseInt(parts[i], 10));
  }
  return bytes;
}
function velkV6(text) {
  var zone = text.indexOf("%");
  if (zone >= 0) text = text.substring(0, zone);
  var halves = text.split("::");
  if (halves.length > 2) return null;
  var head = halves[0] == "" ? [] : halves[0].split(":");
  var tail = halves.length < 2 || halves[1] == "" ? [] : halves[1].split(":");
  var last = halves.length == 2 ? tail : head;
  if (last.length > 0 && last[last.length - 1].indexOf(".") >= 0) {
    var quad = velkV4(last.pop());
    if (quad == null) return null;
    last.push((quad[0] * 256 + quad[1]).toString(16), (quad[2] * 256 + quad[3]).toString(16));
  }
  var count = head.length + tail.length;
  if (halves.length == 2 ? count > 7 : count != 8) return null;
  var groups = head;
  while (groups.length + tail.length < 8) groups.push("0");
  groups = groups.concat(tail);
  var bytes = [];
  for (var i = 0; i < 8; i++) {
    if (!/^[0-9a-fA-F]{1,4}$/.test(groups[i])) return null;
    var value = parseInt(groups[i], 16);
    bytes.push(value >> 8, value & 255);
  }
  return bytes;
}
function velkBytes(text) {
  return text.indexOf(":") >= 0 ? velkV6(text) : velkV4(text);
}
function velkParsed(list) {
  var out = [];
  for (var i = 0; i < list.length; i++)
    out.push([velkBytes(list[i][0]), velkBytes(list[i][1])]);
  return out;
}
function velkIn(bytes, nets) {
  for (var i = 0; i < nets.length; i++) {
    var net = nets[i][0], mask = nets[i][1], j;
    if (net.length != bytes.length) continue;
    for (j = 0; j < bytes.length && (bytes[j] & mask[j]) == (net[j] & mask[j]); j++);
    if (j == bytes.length) return true;
  }
  return false;
}

// Some callers pass the URL's host with its port, or an IPv6 one in
// brackets: the host alone is decided, as the library takes it.
function velkHostOnly(host) {
  if (host.charAt(0) == "[")
    return host.substring(1, host.indexOf("]") < 0 ? host.length : host.indexOf("]"));
  if (host.indexOf(":") >= 0 && host.indexOf(":") == host.lastIndexOf(":"))
    return host.substring(0, host.indexOf(":"));
  return host;
}

// Every address of the host, as the library's resolver gives them; none
// when the name cannot be resolved.  Without dnsResolveEx, a name gives at
// most its first IPv4 address.
function velkAddresses(host) {
  host = velkHostOnly(host);
  if (host.indexOf(":") >= 0) {
    var literal = velkV6(host);
    return literal == null ? [] : [literal];
  }
  var texts = [];
  if (typeof dnsResolveEx == "function") {
    var all = dnsResolveEx(host);
    if (all) texts = String(all).split(";");
  } else {
    var first = dnsResolve(host);
    if (first) texts = [String(first)];
  }
  var out = [];
  for (var i = 0; i < texts.length; i++) {
    var bytes = velkBytes(texts[i]);
    if (bytes != null) out.push(bytes);
  }
  return out;
}

// A name of the list matches itself and every name below it, in any case,
// a trailing dot ignored; an address is no name.
function velkNameListed(host) {
  var name = velkHostOnly(host).toLowerCase();
  if (name.charAt(name.length - 1) == ".") name = name.substring(0, name.length - 1);
  if (name == "" || velkBytes(name) != null) return false;
  for (var i = 0; i < velkListNames.length; i++) {
    var listed = velkListNames[i];
    if (name == listed) return true;
    if (name.length > listed.length &&
        name.substring(name.length - listed.length - 1) == "." + listed) return true;
  }
  return false;
}

var velkList4 = velkParsed(velkListed4);
var velkList6 = velkParsed(velkListed6);
var velkLocal4 = velkParsed(velkPrivate4.concat(velkSubnets));
var velkLocal6 = velkParsed(velkPrivate6);
var velkMappedPrefix = [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 255];

function velkUnmapped(bytes) {
  if (bytes.length != 16) return null;
  var j;
  for (j = 0; j < 12 && bytes[j] == velkMappedPrefix[j]; j++);
  return j == 12 ? bytes.slice(12) : null;
}
function velkBypassed(bytes) {
  var v4 = velkMapped ? velkUnmapped(bytes) : null;
  if (v4 != null) bytes = v4;
  return velkIn(bytes, bytes.length == 4 ? velkLocal4 : velkLocal6);
}
// The list's networks test a mapped address as itself and as its IPv4 one.
function velkListed(bytes) {
  var v4 = velkUnmapped(bytes);
  return velkIn(bytes, bytes.length == 4 ? velkList4 : velkList6) ||
    (v4 != null && velkIn(v4, velkList4));
}

// The list's names are decided before any lookup.  A host that cannot be
// resolved is not reachable directly: the proxy.
function FindProxyForURL(url, host) {
  var proxy = /^[ \t\r\n]*https:\/\//i.test(url) ? velkHttps : velkHttp;
  if (proxy == "DIRECT") return proxy;
  if (velkListAll || velkNameListed(host)) return "DIRECT";
  if (!velkBypass && velkList4.length + velkList6.length == 0) return proxy;
  var addresses = velkAddresses(host);
  for (var i = 0; i < addresses.length; i++)
    if (velkListed(addresses[i]) || (velkBypass && velkBypassed(addresses[i]))) return "DIRECT";
  return proxy;
}
