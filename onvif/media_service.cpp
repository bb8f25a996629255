/*
 * Answers media calls for one fixed profile, written from the configuration at each call. A result
 * of false means that the call was not taken and is still unanswered; true means that it is dealt
 * with. Branches that succeed write into the shared r and fall through to the one reply at the
 * end, while those that refuse return early and leave r unsent.
 */
#include "media_service.h"

#include "device_service.h"
#include "ptz_xml.h"
#include "xml_ns.h"

namespace onvif {

bool MediaService::handle(const CallPtr &call)
{
    if (call->request.operation_ns() != ns::MEDIA)
        return false;
    const std::string op = call->request.operation_name();
    SoapReply r;
    XmlOut &o = r.out();
    if (op == "GetProfiles") {
        o.open("trt:GetProfilesResponse");
        write_profile(o, "trt:Profiles", config_);
        o.close();
    } else if (op == "GetProfile") {
        // Nothing is sent here on failure, so profile_known must itself have answered the call
        // when it returns false.
        if (!profile_known(*call))
            return true;
        o.open("trt:GetProfileResponse");
        write_profile(o, "trt:Profile", config_);
        o.close();
    } else if (op == "GetVideoSources") {
        o.open("trt:GetVideoSourcesResponse");
        o.open("trt:VideoSources");
        o.attr("token", token::VIDEO_SOURCE);
        o.leaf("tt:Framerate", "25");
        o.open("tt:Resolution");
        o.leaf("tt:Width", std::to_string(config_.width));
        o.leaf("tt:Height", std::to_string(config_.height));
        // The three closes end tt:Resolution, trt:VideoSources and the response, innermost first.
        o.close();
        o.close();
        o.close();
    } else if (op == "GetServiceCapabilities") {
        o.open("trt:GetServiceCapabilitiesResponse");
        write_media_capabilities(o);
        o.close();
    } else if (op == "GetStreamUri") {
        if (!profile_known(*call))
            return true;
        if (config_.stream_uri.empty()) {
            call->fail(faults::receiver("ter:NoStreamUri", "No stream address is configured for this camera"));
            return true;
        }
        o.open("trt:GetStreamUriResponse");
        o.open("trt:MediaUri");
        o.leaf("tt:Uri", config_.stream_uri);
        o.leaf("tt:InvalidAfterConnect", "false");
        o.leaf("tt:InvalidAfterReboot", "false");
        o.leaf("tt:Timeout", "PT0S");
        o.close();
        o.close();
    } else if (op == "GetSnapshotUri") {
        call->fail(faults::action_not_supported());
        return true;
    } else if (op == "AddPTZConfiguration") {
        if (!profile_known(*call))
            return true;
        // The one profile already holds this configuration, so adding it changes nothing and an
        // empty response is enough; another token is refused.
        if (xml_child_text(call->op(), "ConfigurationToken") != token::PTZ_CONFIG) {
            call->fail(faults::invalid_arg("ter:NoConfig", "No such PTZ configuration"));
            return true;
        }
        o.open("trt:AddPTZConfigurationResponse");
        o.close();
    } else {
        // An unknown operation in the media namespace is left to the caller as well.
        return false;
    }
    call->reply(r.finish());
    return true;
}

}  // namespace onvif
