// UPnP device descriptions: the root description a gateway serves at the
// location its search answer names, read into devices and services, and the
// resolution of the service URLs it holds against its base URL.
//
//   root       := <root> [<URLBase>url</URLBase>] device </root>
//   device     := <device> <deviceType/> <friendlyName/> <UDN/>
//                   [<serviceList> service* </serviceList>]
//                   [<deviceList> device* </deviceList>] </device>
//   service    := <service> <serviceType/> <serviceId/> <controlURL/> ... </service>
//
// Other elements are skipped. The base URL is URLBase when given, else the
// location the description came from.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/errors/error.h"
#include "common/mclock/mclock.h"
#include "common/url/url.h"

namespace state::p2p::nat {

using common::errors::Error;

struct Service {
  std::string ServiceType;
  std::string ServiceId;
  std::string ControlURL;  // as written: absolute, or relative to the base URL
};

struct Device {
  std::string DeviceType;
  std::string FriendlyName;
  std::string UDN;
  std::vector<Service> Services;
  std::vector<Device> Devices;  // embedded devices
};

struct RootDevice {
  common::url::URL URLBase;
  Device Root;
};

using RootDevicePtr = std::shared_ptr<const RootDevice>;

// The description doc fetched from location. Errors: the XML reader's, "upnp:
// description has no <root> element", "upnp: description has no <device>",
// "upnp: bad URLBase: <URL error>".
std::pair<RootDevice, Error> ParseDescription(std::string_view doc,
                                              const common::url::URL& location);

// Calls fn for the services of dev, then for those of each embedded device
// (depth first), in document order, until fn returns true. True when fn did.
bool VisitServices(const Device& dev, const std::function<bool(const Service&)>& fn);

// ref read against base: an absolute URL as it stands, "//host/..." with
// base's scheme, "/path" on base's host, other paths beside base's last path
// element, "." and ".." segments removed.
std::pair<common::url::URL, Error> ResolveReference(const common::url::URL& base,
                                                    std::string_view ref);

// How long a description fetch may take to connect, send and read.
inline constexpr common::mclock::Duration kDescriptionTimeout = std::chrono::seconds(3);

// GETs the root description at location and reads it. Errors: the URL
// parser's, Exchange's, "GET <url>: HTTP status <n>" for an answer other
// than 200, ParseDescription's.
std::pair<RootDevicePtr, Error> FetchDescription(std::string_view location);

}  // namespace state::p2p::nat
