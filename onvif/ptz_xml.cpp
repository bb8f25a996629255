// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
#include "ptz_xml.h"

#include "call.h"
#include "ptz_spaces.h"

namespace onvif {

namespace {
// The bounds are passed as text, so the same shape serves numbers ("-1" to "1") and durations
// ("PT1S" to "PT600S").
void range(XmlOut &o, const char *element, const char *min, const char *max)
{
    o.open(element);
    o.leaf("tt:Min", min);
    o.leaf("tt:Max", max);
    o.close();
}

// Both axes get the fixed range -1 to 1, so this suits the position, translation and velocity
// spaces but not the speed space, which starts at 0.
void space_2d(XmlOut &o, const char *element, const char *uri)
{
    o.open(element);
    o.leaf("tt:URI", uri);
    range(o, "tt:XRange", "-1", "1");
    range(o, "tt:YRange", "-1", "1");
    o.close();
}
}  // namespace

// The three attributes belong to the start tag, so they must follow open() before any child or
// text is written.
void write_pan_tilt(XmlOut &o, const char *element, double x, double y, const char *space)
{
    o.open(element);
    o.attr("x", xml_double(x));
    o.attr("y", xml_double(y));
    o.attr("space", space);
    o.close();
}

// The node and the configuration options both take their list from here, so a space added or
// removed changes both answers alike. Only the wrapping element's name differs.
void write_ptz_spaces(XmlOut &o, const char *element)
{
    o.open(element);
    space_2d(o, "tt:AbsolutePanTiltPositionSpace", space::POSITION);
    space_2d(o, "tt:RelativePanTiltTranslationSpace", space::TRANSLATION);
    // The element repeats once per translation space; a client tells the two apart by the URI
    // alone.
    space_2d(o, "tt:RelativePanTiltTranslationSpace", space::TRANSLATION_FOV);
    space_2d(o, "tt:ContinuousPanTiltVelocitySpace", space::VELOCITY);
    // A speed has no direction, so its range is 0 to 1 and there is no YRange; space_2d would
    // write the wrong shape here.
    o.open("tt:PanTiltSpeedSpace");
    o.leaf("tt:URI", space::SPEED);
    range(o, "tt:XRange", "0", "1");
    o.close();
    o.close();
}

void write_ptz_node(XmlOut &o, const char *element, size_t max_presets)
{
    o.open(element);
    o.attr("token", token::PTZ_NODE);
    o.attr("FixedHomePosition", "false");
    o.attr("GeoMove", "false");
    o.leaf("tt:Name", token::PTZ_NODE);
    write_ptz_spaces(o, "tt:SupportedPTZSpaces");
    o.leaf("tt:MaximumNumberOfPresets", std::to_string(max_presets));
    o.leaf("tt:HomeSupported", "true");
    o.leaf("tt:AuxiliaryCommands", "tt:Reference|Home");
    o.close();
}

// The NodeToken written here must equal the token attribute in write_ptz_node, since that is how a
// client finds the node behind this configuration.
void write_ptz_configuration(XmlOut &o, const char *element)
{
    o.open(element);
    o.attr("token", token::PTZ_CONFIG);
    o.leaf("tt:Name", token::PTZ_CONFIG);
    o.leaf("tt:UseCount", "1");
    o.leaf("tt:NodeToken", token::PTZ_NODE);
    // The schema's own spelling.
    o.leaf("tt:DefaultAbsolutePantTiltPositionSpace", space::POSITION);
    o.leaf("tt:DefaultRelativePanTiltTranslationSpace", space::TRANSLATION);
    o.leaf("tt:DefaultContinuousPanTiltVelocitySpace", space::VELOCITY);
    o.open("tt:DefaultPTZSpeed");
    // A speed of 1 is the whole of an axis's MaxSpeed, so the default is full speed on both axes.
    write_pan_tilt(o, "tt:PanTilt", 1, 1, space::SPEED);
    o.close();
    // With the constant at 10 this gives "PT10S". Keep it within the PTZTimeout range of
    // write_ptz_configuration_options.
    o.leaf("tt:DefaultPTZTimeout", "PT" + std::to_string(DEFAULT_PTZ_TIMEOUT_S) + "S");
    o.open("tt:PanTiltLimits");
    space_2d(o, "tt:Range", space::POSITION);
    o.close();
    o.close();
}

void write_ptz_configuration_options(XmlOut &o)
{
    o.open("tptz:PTZConfigurationOptions");
    write_ptz_spaces(o, "tt:Spaces");
    range(o, "tt:PTZTimeout", "PT1S", "PT600S");
    o.close();
}

void write_profile(XmlOut &o, const char *element, const Config &c)
{
    o.open(element);
    o.attr("token", token::PROFILE);
    o.attr("fixed", "true");
    o.leaf("tt:Name", token::PROFILE);

    o.open("tt:VideoSourceConfiguration");
    o.attr("token", token::VIDEO_SOURCE_CONFIG);
    o.leaf("tt:Name", token::VIDEO_SOURCE_CONFIG);
    o.leaf("tt:UseCount", "1");
    o.leaf("tt:SourceToken", token::VIDEO_SOURCE);
    // The bounds start at 0,0 and use the same width and height as the encoder's resolution below,
    // so the profile describes the whole picture without cropping or scaling.
    o.open("tt:Bounds");
    o.attr("x", "0");
    o.attr("y", "0");
    o.attr("width", std::to_string(c.width));
    o.attr("height", std::to_string(c.height));
    o.close();
    o.close();

    o.open("tt:VideoEncoderConfiguration");
    o.attr("token", token::VIDEO_ENCODER_CONFIG);
    o.leaf("tt:Name", token::VIDEO_ENCODER_CONFIG);
    o.leaf("tt:UseCount", "1");
    o.leaf("tt:Encoding", "H264");
    o.open("tt:Resolution");
    o.leaf("tt:Width", std::to_string(c.width));
    o.leaf("tt:Height", std::to_string(c.height));
    o.close();
    o.leaf("tt:Quality", "5");
    o.open("tt:RateControl");
    o.leaf("tt:FrameRateLimit", std::to_string(c.framerate));
    o.leaf("tt:EncodingInterval", "1");
    o.leaf("tt:BitrateLimit", std::to_string(c.bitrate_kbps));
    o.close();
    o.open("tt:H264");
    // Counted in frames, not seconds: at 25 frames per second this is 50, a key frame every two
    // seconds.
    o.leaf("tt:GovLength", std::to_string(2 * c.framerate));  // the camera's key frame interval
    o.leaf("tt:H264Profile", c.h264_profile);
    o.close();
    o.open("tt:Multicast");
    o.open("tt:Address");
    o.leaf("tt:Type", "IPv4");
    o.leaf("tt:IPv4Address", "0.0.0.0");
    o.close();
    o.leaf("tt:Port", "0");
    o.leaf("tt:TTL", "1");
    o.leaf("tt:AutoStart", "false");
    o.close();
    o.leaf("tt:SessionTimeout", "PT60S");
    o.close();

    // Written by the same function as the standalone configuration, so the two cannot differ in
    // content.
    write_ptz_configuration(o, "tt:PTZConfiguration");
    o.close();
}

}  // namespace onvif
