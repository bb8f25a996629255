// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "device_service.h"

#include <glib.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "xml_ns.h"

namespace onvif {

namespace {
// Answers the ONVIF device service: what the device is, what it offers and at which addresses.
// handle() picks a method by the operation's name; each one writes its answer into a SoapReply
// through XmlOut, closes every element it opened, and then replies before it returns. The content
// comes from config_, the call's base_url, and the system's clock and host name. The capability
// writers are free functions, so that GetServices and GetServiceCapabilities can share the
// device's.
std::string uri_part(const std::string &s)
{
    // With no extra characters allowed and UTF-8 off, all but letters, digits and "-._~" is
    // percent-encoded: "Pan/tilt head" becomes "Pan%2Ftilt%20head". A bare slash would split the
    // name into two levels of the scope's path.
    gchar *e = g_uri_escape_string(s.c_str(), nullptr, FALSE);
    std::string out = e;
    // GLib allocated this string, and out has its own copy by now.
    g_free(e);
    return out;
}

void version(XmlOut &o, int major, int minor)
{
    o.open("tds:Version");
    o.leaf("tt:Major", std::to_string(major));
    o.leaf("tt:Minor", std::to_string(minor));
    o.close();
}
}  // namespace

// Only the last two scopes depend on the configuration; they are built anew on each call.
std::vector<std::string> device_scopes(const Config &c)
{
    return {"onvif://www.onvif.org/Profile/Streaming", "onvif://www.onvif.org/type/ptz",
            "onvif://www.onvif.org/type/video_encoder", "onvif://www.onvif.org/name/" + uri_part(c.name),
            "onvif://www.onvif.org/hardware/" + uri_part(c.hardware_id)};
}

// The same facts go out a second time in capabilities(), there as child elements instead of
// attributes. A change to one belongs in the other, or a client gets two different answers
// depending on which operation it calls.
void write_device_capabilities(XmlOut &o)
{
    o.open("tds:Capabilities");
    o.open("tds:Network");
    o.attr("IPFilter", "false");
    o.attr("ZeroConfiguration", "false");
    o.attr("IPVersion6", "false");
    o.attr("DynDNS", "false");
    o.close();
    o.open("tds:Security");
    o.attr("TLS1.0", "false");
    o.attr("TLS1.1", "false");
    o.attr("TLS1.2", "false");
    o.attr("UsernameToken", "true");
    o.attr("HttpDigest", "false");
    o.close();
    o.open("tds:System");
    o.attr("DiscoveryResolve", "false");
    o.attr("DiscoveryBye", "true");
    o.attr("RemoteDiscovery", "false");
    o.attr("SystemBackup", "false");
    o.attr("SystemLogging", "false");
    o.attr("FirmwareUpgrade", "false");
    o.close();
    o.close();
}

void write_media_capabilities(XmlOut &o)
{
    o.open("trt:Capabilities");
    // Both attributes belong to trt:Capabilities, so they are written before its first child is
    // opened.
    o.attr("SnapshotUri", "false");
    o.attr("Rotation", "false");
    o.open("trt:ProfileCapabilities");
    o.attr("MaximumNumberOfProfiles", "1");
    o.close();
    o.open("trt:StreamingCapabilities");
    o.attr("RTPMulticast", "false");
    o.attr("RTP_TCP", "false");
    o.attr("RTP_RTSP_TCP", "true");
    o.close();
    o.close();
}

void write_ptz_capabilities(XmlOut &o)
{
    o.open("tptz:Capabilities");
    o.attr("EFlip", "false");
    o.attr("Reverse", "false");
    o.attr("GetCompatibleConfigurations", "true");
    o.attr("MoveStatus", "true");
    o.attr("StatusPosition", "true");
    o.close();
}

// False means that nothing was answered, for a foreign namespace or an operation not listed here,
// and the call is still the caller's to deal with. After true it has had its reply.
bool DeviceService::handle(const CallPtr &call)
{
    // Services share operation names, GetServiceCapabilities for one, so the name alone does not
    // tell whose call it is.
    if (call->request.operation_ns() != ns::DEVICE)
        return false;
    const std::string op = call->request.operation_name();
    if (op == "GetServices") {
        services(*call);
    } else if (op == "GetCapabilities") {
        capabilities(*call);
    } else if (op == "GetSystemDateAndTime") {
        system_date_and_time(*call);
    } else if (op == "GetDeviceInformation") {
        device_information(*call);
    } else if (op == "GetHostname") {
        hostname(*call);
    } else if (op == "GetScopes") {
        scopes(*call);
    } else if (op == "GetServiceCapabilities") {
        SoapReply r;
        r.out().open("tds:GetServiceCapabilitiesResponse");
        write_device_capabilities(r.out());
        r.out().close();
        call->reply(r.finish());
    } else {
        return false;
    }
    return true;
}

void DeviceService::services(const Call &call)
{
    // An XML boolean may be spelled "true" or "1"; any other text leaves the capabilities out.
    bool with = xml_child_text(call.op(), "IncludeCapability") == "true" ||
                xml_child_text(call.op(), "IncludeCapability") == "1";
    struct Entry {
        const char *ns, *path;
        void (*caps)(XmlOut &);
        int major, minor;
    };
    // Each row ties a namespace to its path, its capability writer and its version. A new service
    // needs a row here and a block of its own in capabilities().
    const Entry entries[] = {{ns::DEVICE, path::DEVICE, write_device_capabilities, 2, 60},
                             {ns::MEDIA, path::MEDIA, write_media_capabilities, 2, 60},
                             {ns::PTZ, path::PTZ, write_ptz_capabilities, 2, 60}};
    SoapReply r;
    XmlOut &o = r.out();
    o.open("tds:GetServicesResponse");
    for (const Entry &e : entries) {
        o.open("tds:Service");
        o.leaf("tds:Namespace", e.ns);
        o.leaf("tds:XAddr", call.base_url + e.path);
        if (with) {
            // This element is the wrapper in the device namespace; caps() writes the service's own
            // Capabilities element inside it.
            o.open("tds:Capabilities");
            e.caps(o);
            o.close();
        }
        // The schema puts Version last, after the optional Capabilities.
        version(o, e.major, e.minor);
        o.close();
    }
    o.close();
    call.reply(r.finish());
}

// Does not read the request: Device, Media and PTZ are all written, whatever category was asked
// for.
void DeviceService::capabilities(const Call &call)
{
    SoapReply r;
    XmlOut &o = r.out();
    o.open("tds:GetCapabilitiesResponse");
    o.open("tds:Capabilities");
    o.open("tt:Device");
    o.leaf("tt:XAddr", call.base_url + path::DEVICE);
    o.open("tt:Network");
    for (const char *name : {"tt:IPFilter", "tt:ZeroConfiguration", "tt:IPVersion6", "tt:DynDNS"})
        o.leaf(name, "false");
    o.close();
    o.open("tt:System");
    o.leaf("tt:DiscoveryResolve", "false");
    o.leaf("tt:DiscoveryBye", "true");
    for (const char *name : {"tt:RemoteDiscovery", "tt:SystemBackup", "tt:SystemLogging", "tt:FirmwareUpgrade"})
        o.leaf(name, "false");
    o.open("tt:SupportedVersions");
    // Version 2.60, the same as the device row in services(); the two have to move together.
    o.leaf("tt:Major", "2");
    o.leaf("tt:Minor", "60");
    // close() takes no name and ends the innermost open element: here SupportedVersions, then
    // System, then Device.
    o.close();
    o.close();
    o.close();
    o.open("tt:Media");
    o.leaf("tt:XAddr", call.base_url + path::MEDIA);
    o.open("tt:StreamingCapabilities");
    o.leaf("tt:RTPMulticast", "false");
    o.leaf("tt:RTP_TCP", "false");
    o.leaf("tt:RTP_RTSP_TCP", "true");
    o.close();
    o.close();
    o.open("tt:PTZ");
    o.leaf("tt:XAddr", call.base_url + path::PTZ);
    o.close();
    o.close();
    o.close();
    call.reply(r.finish());
}

void DeviceService::system_date_and_time(const Call &call)
{
    // One reading of the clock serves all six fields. With separate readings, a call at midnight
    // could pair the old day's time with the new day's date.
    GDateTime *now = g_date_time_new_now_utc();
    SoapReply r;
    XmlOut &o = r.out();
    o.open("tds:GetSystemDateAndTimeResponse");
    o.open("tds:SystemDateAndTime");
    o.leaf("tt:DateTimeType", "NTP");
    o.leaf("tt:DaylightSavings", "false");
    o.open("tt:TimeZone");
    // A POSIX time zone string: UTC, with an offset of zero.
    o.leaf("tt:TZ", "UTC0");
    o.close();
    o.open("tt:UTCDateTime");
    // The schema has Time before Date.
    o.open("tt:Time");
    o.leaf("tt:Hour", std::to_string(g_date_time_get_hour(now)));
    o.leaf("tt:Minute", std::to_string(g_date_time_get_minute(now)));
    o.leaf("tt:Second", std::to_string(g_date_time_get_second(now)));
    o.close();
    o.open("tt:Date");
    o.leaf("tt:Year", std::to_string(g_date_time_get_year(now)));
    // GLib counts months from 1, as the reply does, so nothing is added.
    o.leaf("tt:Month", std::to_string(g_date_time_get_month(now)));
    o.leaf("tt:Day", std::to_string(g_date_time_get_day_of_month(now)));
    o.close();
    o.close();
    o.close();
    o.close();
    g_date_time_unref(now);
    call.reply(r.finish());
}

void DeviceService::device_information(const Call &call)
{
    SoapReply r;
    XmlOut &o = r.out();
    o.open("tds:GetDeviceInformationResponse");
    // The order is the schema's sequence, not that of the fields in Config; a client that
    // validates replies depends on it.
    o.leaf("tds:Manufacturer", config_.manufacturer);
    o.leaf("tds:Model", config_.model);
    o.leaf("tds:FirmwareVersion", config_.firmware_version);
    o.leaf("tds:SerialNumber", config_.serial_number);
    o.leaf("tds:HardwareId", config_.hardware_id);
    o.close();
    call.reply(r.finish());
}

void DeviceService::hostname(const Call &call)
{
    char name[256] = {};
    // A host name longer than the buffer may be cut off without a terminator; the zeroed array and
    // the size less one keep one in place. If the call fails, the client gets an empty name and
    // not a fault.
    if (gethostname(name, sizeof name - 1) != 0)
        name[0] = '\0';
    SoapReply r;
    XmlOut &o = r.out();
    o.open("tds:GetHostnameResponse");
    o.open("tds:HostnameInformation");
    o.leaf("tt:FromDHCP", "false");
    o.leaf("tt:Name", name);
    o.close();
    o.close();
    call.reply(r.finish());
}

void DeviceService::scopes(const Call &call)
{
    SoapReply r;
    XmlOut &o = r.out();
    o.open("tds:GetScopesResponse");
    // The loop keeps the returned vector alive until it ends, so s stays valid throughout.
    for (const std::string &s : device_scopes(config_)) {
        o.open("tds:Scopes");
        // "Fixed" tells clients that they cannot change the scope, in line with handle(), which
        // takes no operation that sets one.
        o.leaf("tt:ScopeDef", "Fixed");
        o.leaf("tt:ScopeItem", s);
        o.close();
    }
    o.close();
    call.reply(r.finish());
}

}  // namespace onvif
