// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "media_service.h"

#include "camera_file.h"
#include "device_service.h"
#include "ptz_xml.h"
#include "xml_ns.h"

namespace onvif {

// Answers the media operations from the configuration alone: the operation's name picks a branch,
// the branch writes its response into one SoapReply, and the reply is sent at the end. False means
// that the operation is not answered here, so that the caller may look elsewhere; true ends the
// call. A branch that refuses returns true early, so that no reply follows its fault.
bool MediaService::handle(const CallPtr &call)
{
    if (call->request.operation_ns() != ns::MEDIA)
        return false;
    const std::string op = call->request.operation_name();
    // Opened before the operation is known; an early return simply drops it unsent.
    SoapReply r;
    XmlOut &o = r.out();
    if (op == "GetProfiles") {
        o.open("trt:GetProfilesResponse");
        write_profile(o, "trt:Profiles", config_);
        o.close();
    } else if (op == "GetProfile") {
        if (!profile_known(*call))
            return true;
        o.open("trt:GetProfileResponse");
        write_profile(o, "trt:Profile", config_);
        o.close();
    } else if (op == "GetVideoSources") {
        o.open("trt:GetVideoSourcesResponse");
        o.open("trt:VideoSources");
        o.attr("token", token::VIDEO_SOURCE);
        o.leaf("tt:Framerate", std::to_string(config_.framerate));
        o.open("tt:Resolution");
        o.leaf("tt:Width", std::to_string(config_.width));
        o.leaf("tt:Height", std::to_string(config_.height));
        o.close();
        o.close();
        o.close();
    } else if (op == "GetServiceCapabilities") {
        o.open("trt:GetServiceCapabilitiesResponse");
        write_media_capabilities(o);
        o.close();
    } else if (op == "GetStreamUri" || op == "GetSnapshotUri") {
        if (!profile_known(*call))
            return true;
        const bool stream = op == "GetStreamUri";
        // A configured address (a camera another program serves) first, else the camera's server.
        std::string uri = stream ? config_.stream_uri : config_.snapshot_uri;
        // Only an empty stream_uri gets here: with rtsp_port 0 as well, uri stays empty and the
        // call ends in the NoStreamUri fault below.
        if (uri.empty() && stream && config_.rtsp_port > 0)
            uri = camera_url("rtsp", config_.rtsp_host, config_.rtsp_port, call->base_url, "/stream");
        // The test of stream keeps a GetStreamUri that found no address from being given the
        // snapshot's.
        if (uri.empty() && !stream && config_.http_port > 0)
            uri = camera_url("http", config_.http_host, config_.http_port, call->base_url, "/snapshot.jpg");
        if (uri.empty()) {
            call->fail(stream
                           ? faults::receiver("ter:NoStreamUri", "No stream address is configured for this camera")
                           : faults::receiver("ter:NoSnapshot", "No snapshot address is configured for this camera"));
            return true;
        }
        o.open(stream ? "trt:GetStreamUriResponse" : "trt:GetSnapshotUriResponse");
        o.open("trt:MediaUri");
        o.leaf("tt:Uri", uri);
        // The address does not lapse: neither a first connection nor a reboot ends it, and PT0S
        // sets no time limit.
        o.leaf("tt:InvalidAfterConnect", "false");
        o.leaf("tt:InvalidAfterReboot", "false");
        o.leaf("tt:Timeout", "PT0S");
        o.close();
        o.close();
    } else if (op == "AddPTZConfiguration") {
        if (!profile_known(*call))
            return true;
        // Nothing is stored: naming the one PTZ configuration gets an empty response, any other
        // token a fault.
        if (xml_child_text(call->op(), "ConfigurationToken") != token::PTZ_CONFIG) {
            call->fail(faults::invalid_arg("ter:NoConfig", "No such PTZ configuration"));
            return true;
        }
        o.open("trt:AddPTZConfigurationResponse");
        o.close();
    } else {
        return false;
    }
    call->reply(r.finish());
    return true;
}

}  // namespace onvif
