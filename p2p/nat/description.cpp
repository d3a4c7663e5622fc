/*
 * Fetches a gateway's XML description and turns it into a tree of devices and services, with
 * control URLs kept as written. FetchDescription makes one GET and hands the body to
 * ParseDescription, which settles the base URL and then reads the devices recursively.
 * VisitServices walks the resulting tree, and ResolveReference turns a control URL into a full one
 * against the base. Failures are returned as errors beside an empty or null result.
 */
#include "p2p/nat/description.h"

#include "common/errors/quote.h"
#include "p2p/nat/http.h"
#include "p2p/nat/xml.h"

namespace state::p2p::nat {

namespace {

using common::errors::Errorf;
using common::url::URL;

// Checks nothing: a device or service that lacks some of these elements is still added to the
// tree.
Device ReadDevice(const Element& e) {
  Device d;
  d.DeviceType = e.ChildText("deviceType");
  d.FriendlyName = e.ChildText("friendlyName");
  d.UDN = e.ChildText("UDN");
  if (const Element* list = e.Child("serviceList")) {
    for (const Element& s : list->children) {
      if (s.name != "service") continue;
      d.Services.push_back(
          {s.ChildText("serviceType"), s.ChildText("serviceId"), s.ChildText("controlURL")});
    }
  }
  if (const Element* list = e.Child("deviceList")) {
    for (const Element& c : list->children) {
      if (c.name == "device") d.Devices.push_back(ReadDevice(c));  // depth bounded by ParseXML
    }
  }
  return d;
}

// The path with "." and ".." segments removed; a leading "/" stays, and a
// path ending in one of them ends in "/".
std::string RemoveDotSegments(std::string_view path) {
  bool absolute = path.starts_with('/');
  if (absolute) path.remove_prefix(1);
  std::vector<std::string_view> out;
  for (;;) {
    size_t slash = path.find('/');
    std::string_view seg = path.substr(0, slash);
    bool last = slash == std::string_view::npos;
    if (seg == "." || seg == "..") {
      // At the top there is nothing to remove and ".." is ignored, so "/../../../x" gives "/x".
      if (seg == ".." && !out.empty()) out.pop_back();
      // The empty segment makes the closing slash: "/a/b/./c/./d/.." leaves a, b, c and an empty
      // one, joined as "/a/b/c/".
      if (last) out.emplace_back();
    } else {
      out.push_back(seg);
    }
    if (last) break;
    path.remove_prefix(slash + 1);
  }
  std::string s = absolute ? "/" : "";
  for (size_t i = 0; i < out.size(); ++i) {
    if (i > 0) s += '/';
    s += out[i];
  }
  return s;
}

}  // namespace

std::pair<RootDevice, Error> ParseDescription(std::string_view doc, const URL& location) {
  auto [root, err] = ParseXML(doc);
  if (err) return {{}, err};
  if (root.name != "root") return {{}, Errorf("upnp: description has no <root> element")};
  const Element* dev = root.Child("device");
  if (dev == nullptr) return {{}, Errorf("upnp: description has no <device>")};
  RootDevice r;
  r.URLBase = location;
  if (std::string base = root.ChildText("URLBase"); !base.empty()) {
    auto [u, uerr] = common::url::Parse(base);
    if (uerr) return {{}, Errorf("upnp: bad URLBase: {}", uerr)};
    // Relative control URLs take their scheme and host from the base, so it must have both.
    if (u.Scheme.empty() || u.Host.empty()) {
      return {{}, Errorf("upnp: bad URLBase: {} is not absolute", common::errors::Quote(base))};
    }
    r.URLBase = std::move(u);
  }
  r.Root = ReadDevice(*dev);
  return {std::move(r), Error()};
}

bool VisitServices(const Device& dev, const std::function<bool(const Service&)>& fn) {
  for (const Service& s : dev.Services) {
    if (fn(s)) return true;
  }
  for (const Device& d : dev.Devices) {
    if (VisitServices(d, fn)) return true;
  }
  return false;
}

std::pair<URL, Error> ResolveReference(const URL& base, std::string_view ref) {
  // Handled before the general parse because such a reference has a host but no scheme of its own.
  if (ref.starts_with("//")) return common::url::Parse(base.Scheme + ":" + std::string(ref));
  auto [u, err] = common::url::Parse(ref);
  if (err) return {{}, err};
  if (!u.Scheme.empty()) return {std::move(u), Error()};
  URL out = base;
  out.Fragment.clear();
  // Without a path the reference keeps the base's path, and also its query unless it brings one.
  if (u.Path.empty()) {
    if (!u.RawQuery.empty()) out.RawQuery = u.RawQuery;
    return {std::move(out), Error()};
  }
  std::string path;
  if (u.Path.front() == '/') {
    path = u.Path;
  } else {
    // Keeps the base up to its last slash: "/igd/rootDesc.xml" gives "/igd/", so "ctl/IPConn"
    // becomes "/igd/ctl/IPConn". An empty base path counts as "/", which keeps a slash between
    // host and path.
    std::string_view bp = base.Path.empty() ? std::string_view("/") : std::string_view(base.Path);
    path = std::string(bp.substr(0, bp.rfind('/') + 1)) + u.Path;
  }
  out.Path = RemoveDotSegments(path);
  // Replaces the base's query even when the reference has none.
  out.RawQuery = u.RawQuery;
  return {std::move(out), Error()};
}

std::pair<RootDevicePtr, Error> FetchDescription(std::string_view location) {
  auto [url, err] = common::url::Parse(location);
  if (err) return {nullptr, err};
  auto [answer, xerr] = Exchange(url, HTTPRequest{"GET", {}, {}, {}}, kDescriptionTimeout);
  if (xerr) return {nullptr, xerr};
  if (answer.status != 200) {
    return {nullptr, Errorf("GET {}: HTTP status {}", url.String(), answer.status)};
  }
  auto [root, perr] = ParseDescription(answer.body, url);
  if (perr) return {nullptr, perr};
  return {std::make_shared<const RootDevice>(std::move(root)), Error()};
}

}  // namespace state::p2p::nat
