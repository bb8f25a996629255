// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The PTZ service against a fake head: which head calls a request makes, when it is answered, what
// GetStatus says around a move, the faults, and the schema's element order in replies.
#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <cstring>
#include <map>
#include <vector>

#include "fake_head.h"
#include "ptz_service.h"
#include "xml_ns.h"

using namespace onvif;

namespace {
// Drives the real PTZ service with SOAP text and watches both of its sides: the calls that arrive
// at the fake head and the replies that go back to the client. Moves stay pending in the fake
// until a test answers them, while preset calls are answered at once, so a test can look at the
// state between request and acceptance. The end of a move is reported by hand through
// on_move_finished. Expected values follow from the fake's geometry: 51200 microsteps a turn, tilt
// from 0 to 25600, top speeds of 40000 for pan and 20000 for tilt.
class PtzTest : public ::testing::Test {
protected:
    // Members are built in the order they are declared, not in the order written here, so config,
    // head and home must stay declared before ptz, which is given all three.
    PtzTest() : home(::testing::TempDir() + "/ptz_service_test_home.conf"), ptz(config, head, home) {}
    // The home position is written to a real file, which would otherwise be left for the next test
    // that uses the same path.
    void TearDown() override { std::remove((::testing::TempDir() + "/ptz_service_test_home.conf").c_str()); }

    // Sends one PTZ operation; the replies it got so far are in `replies`.
    void send(const std::string &inner)
    {
        // The call is shared because its answer may come long after this function has returned,
        // when the test accepts the moves.
        auto call = std::make_shared<Call>();
        // The caller leaves out the opening "<p:" but writes the closing tag itself. The text is
        // cut at the first space, ">" or "/" so that the namespaces fit in behind the operation's
        // name: "GetNodes/>" becomes "<p:GetNodes xmlns:p=... xmlns:t=.../>". Text without any of
        // these three characters would make substr throw.
        const std::string text = "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body>"
                                 "<p:" +
                                 inner.substr(0, inner.find_first_of(" >/")) + " xmlns:p=\"" + ns::PTZ +
                                 "\" xmlns:t=\"" + ns::SCHEMA + "\"" + inner.substr(inner.find_first_of(" >/")) +
                                 "</s:Body></s:Envelope>";
        ASSERT_EQ(call->request.parse(text.data(), text.size()), SoapRequest::Parse::ok) << text;
        call->respond = [this](const HttpReply &r) { replies.push_back(r); };
        // A failed ASSERT leaves only this helper, not the test that called it, so the test goes
        // on with whatever replies there are.
        ASSERT_TRUE(ptz.handle(call));
    }
    // Returns the reply from MoveStatus up to UtcTime, which keeps an Error element between the
    // two and leaves out the time, as that differs from run to run. The request adds its own entry
    // to the replies, which matters to a test that counts them.
    std::string status()
    {
        send("GetStatus><ProfileToken>Profile1</ProfileToken></p:GetStatus>");
        std::string body = replies.back().body;
        size_t b = body.find("<tt:MoveStatus>");
        return body.substr(b, body.find("<tt:UtcTime>") - b);
    }
    Config config;
    FakeHead head;
    HomeStore home;
    PtzService ptz;
    std::vector<HttpReply> replies;
};

// Builds the text that send() expects for a move. The extra text lands inside the container, after
// PanTilt, which is the place for Zoom elements; a Speed or Timeout would have to go after the
// container instead.
std::string move(const char *op, const char *container, const std::string &attrs, const std::string &more = "")
{
    return std::string(op) + "><ProfileToken>Profile1</ProfileToken><" + container + "><t:PanTilt " + attrs + "/>" +
           more + "</" + container + "></p:" + op + ">";
}

// Here the extra text follows the token and is a sibling of it, as a Speed must be.
std::string preset_op(const char *op, const std::string &token, const std::string &more = "")
{
    return std::string(op) + "><ProfileToken>Profile1</ProfileToken><PresetToken>" + token + "</PresetToken>" + more +
           "</p:" + op + ">";
}

// The element names below the first element called `name`, in document order.
std::vector<std::string> children(const std::string &xml, const char *name)
{
    std::vector<std::string> out;
    xmlDoc *doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, XML_PARSE_NONET);
    // The vector is used as a stack for a walk in depth. A node's children are pushed from last to
    // first, so the first child is taken next and the elements are visited in document order.
    std::vector<xmlNode *> todo{xmlDocGetRootElement(doc)};
    while (!todo.empty()) {
        xmlNode *n = todo.back();
        todo.pop_back();
        // libxml2 keeps the prefix apart from the name, so "PTZNode" matches whatever prefix the
        // reply uses.
        if (std::string(reinterpret_cast<const char *>(n->name)) == name) {
            for (xmlNode *c = n->children; c != nullptr; c = c->next)
                if (c->type == XML_ELEMENT_NODE)
                    out.push_back(reinterpret_cast<const char *>(c->name));
            // Only the first match counts: later elements of that name are not looked at.
            break;
        }
        for (xmlNode *c = n->last; c != nullptr; c = c->prev)
            if (c->type == XML_ELEMENT_NODE)
                todo.push_back(c);
    }
    // Frees the nodes and their names too; the result holds its own copies of the strings.
    xmlFreeDoc(doc);
    return out;
}
}  // namespace

TEST_F(PtzTest, RepliesFollowTheSchemasElementOrder)
{
    send("GetConfigurations/>");
    // The schema defines these children as a sequence, so a client that validates refuses a reply
    // with the right elements in the wrong order. "PantTilt" is the schema's own spelling and has
    // to stay.
    EXPECT_EQ(
        children(replies.back().body, "PTZConfiguration"),
        (std::vector<std::string>{"Name", "UseCount", "NodeToken", "DefaultAbsolutePantTiltPositionSpace",
                                  "DefaultRelativePanTiltTranslationSpace", "DefaultContinuousPanTiltVelocitySpace",
                                  "DefaultPTZSpeed", "DefaultPTZTimeout", "PanTiltLimits"}));
    send("GetNodes/>");
    EXPECT_EQ(children(replies.back().body, "PTZNode"),
              (std::vector<std::string>{"Name", "SupportedPTZSpaces", "MaximumNumberOfPresets", "HomeSupported",
                                        "AuxiliaryCommands"}));
    // The relative space is listed twice because relative moves accept two: the default one and
    // the field-of-view one.
    EXPECT_EQ(children(replies.back().body, "SupportedPTZSpaces"),
              (std::vector<std::string>{"AbsolutePanTiltPositionSpace", "RelativePanTiltTranslationSpace",
                                        "RelativePanTiltTranslationSpace", "ContinuousPanTiltVelocitySpace",
                                        "PanTiltSpeedSpace"}));
    send("GetStatus><ProfileToken>Profile1</ProfileToken></p:GetStatus>");
    // No Error element is expected, as the fake's axes start set up, homed and without a failure.
    EXPECT_EQ(children(replies.back().body, "PTZStatus"),
              (std::vector<std::string>{"Position", "MoveStatus", "UtcTime"}));
}

TEST_F(PtzTest, MovesAreAnsweredOnceEveryAxisIsAccepted)
{
    send(move("AbsoluteMove", "Position", "x=\"0.5\" y=\"-0.5\"", "<t:Zoom x=\"0\"/>"));
    ASSERT_EQ(head.requests.size(), 2u);
    // Pan maps 0..1 to half a turn: 0.5 * 25600 = 12800. Tilt maps -1..1 to its whole travel:
    // (-0.5 + 1) / 2 * 25600 = 6400.
    EXPECT_EQ(head.requests[0].what + std::to_string(head.requests[0].value), "to12800");
    EXPECT_EQ(head.requests[1].what + std::to_string(head.requests[1].value), "to6400");
    EXPECT_EQ(head.requests[0].speed, 16000u);  // no Speed: the axis's DefaultSpeed
    EXPECT_TRUE(replies.empty());
    head.requests[0].done({});
    // With the callback cleared, accept_all() passes over pan and answers only tilt. Otherwise pan
    // would be answered twice and the count of one reply would prove nothing.
    head.requests[0].done = nullptr;
    EXPECT_TRUE(replies.empty());
    head.accept_all();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_NE(replies[0].body.find("<tptz:AbsoluteMoveResponse/>"), std::string::npos) << replies[0].body;
}

// The calls as Home Assistant's integration sends them (a Zoom in every position, translation and
// speed, whatever the device offers) and Frigate's autotracker's field-of-view moves (a Zoom whose
// value its SOAP library leaves unset): a device without zoom moves the pan and tilt and ignores
// every Zoom part.
TEST_F(PtzTest, ZoomPartsAreIgnoredWhateverTheyHold)
{
    ASSERT_TRUE(home.set_home(Pose{25600, 12800}));
    head.kept = {{"Desk", Pose{100, 200}}};
    // Tilt starts in the middle of its travel, so the relative move below has room and is not
    // clamped.
    head.axes[TILT].position = 12800;
    // Half speed is 20000 for pan and 10000 for tilt, half of each axis's own maximum.
    const std::string ha_speed = "<Speed><t:PanTilt x=\"0.5\" y=\"0.5\"/><t:Zoom x=\"0.5\"/></Speed>";
    // op, its PanTilt and Zoom parts, and Home Assistant's Speed.
    auto ha = [&](const char *op, const char *container, const char *pan_tilt, const char *zoom) {
        return std::string(op) + "><ProfileToken>Profile1</ProfileToken><" + container + "><t:PanTilt " + pan_tilt +
               "/><t:Zoom x=\"" + zoom + "\"/></" + container + ">" + ha_speed + "</p:" + op + ">";
    };
    const std::string fov = "space=\"http://www.onvif.org/ver10/tptz/PanTiltSpaces/TranslationSpaceFov\"";
    struct Case {
        const char *what;
        std::string request;
        std::vector<std::string> expected;  // the head's calls: what, value @ speed
    };
    // A relative 0.1 is 0.1 * 25600 = 2560 microsteps. In the field-of-view space 1 is half the
    // view: 0.2 * 30 degrees = 6 degrees = 853 microsteps of pan, and -0.1 * 17 = -1.7 degrees
    // takes tilt from 12800 to 12558. GotoPreset expects no calls in this list because the fake
    // records it under preset_calls.
    const Case cases[] = {
        {"Home Assistant's AbsoluteMove",
         ha("AbsoluteMove", "Position", "x=\"0.5\" y=\"-0.5\"", "1.0"),
         {"to12800@20000", "to6400@10000"}},
        {"Home Assistant's RelativeMove",
         ha("RelativeMove", "Translation", "x=\"0.1\" y=\"0.0\"", "0.25"),
         {"by2560@20000"}},
        {"Home Assistant's ContinuousMove",
         move("ContinuousMove", "Velocity", "x=\"0.5\" y=\"0.0\"", "<t:Zoom x=\"0.5\"/>"),
         {"run20000@0", "stop0@0"}},
        {"Home Assistant's GotoPreset", preset_op("GotoPreset", "Desk", ha_speed), {}},
        {"Home Assistant's GotoHomePosition",
         "GotoHomePosition><ProfileToken>Profile1</ProfileToken>" + ha_speed + "</p:GotoHomePosition>",
         {"to25600@20000", "to12800@10000"}},
        {"Frigate's field-of-view RelativeMove",
         move("RelativeMove", "Translation", "x=\"0.2\" y=\"-0.1\" " + fov, "<t:Zoom x=\"NOTSET\"/>"),
         {"by853@16000", "to12558@8000"}},  // no Speed: each axis's DefaultSpeed
        {"a Zoom without a value, with a space, of garbage",
         move("AbsoluteMove", "Position", "x=\"0\" y=\"0\"",
              "<t:Zoom/><t:Zoom x=\"\" space=\"urn:none\"/><t:Zoom x=\"a&lt;b\"/>"),
         {"to0@16000", "to12800@8000"}},
    };
    for (const Case &c : cases) {
        replies.clear();
        // Cleared for each case so that only its own calls are compared; preset_calls is left to
        // add up and is checked after the loop.
        head.requests.clear();
        send(c.request);
        std::vector<std::string> calls;
        for (const FakeHead::Request &q : head.requests)
            calls.push_back(q.what + std::to_string(q.value) + "@" + std::to_string(q.speed));
        EXPECT_EQ(calls, c.expected) << c.what;
        head.accept_all();
        // Exactly one reply, and a good one: a Zoom part must neither cause a fault nor add an
        // answer of its own.
        ASSERT_EQ(replies.size(), 1u) << c.what;
        EXPECT_EQ(replies[0].status, 200) << c.what << ": " << replies[0].body;
    }
    // The head takes a single speed for a preset, so the lower of the two asked for, 20000 and
    // 10000, is passed on.
    EXPECT_EQ(head.preset_calls, std::vector<std::string>{"goto Desk 10000"});
}

TEST_F(PtzTest, NoZoomSpaceIsOffered)
{
    for (const char *op :
         {"GetNodes/>", "GetConfigurations/>",
          "GetConfigurationOptions><ConfigurationToken>PTZConfig1</ConfigurationToken></p:GetConfigurationOptions>"}) {
        send(op);
        EXPECT_EQ(replies.back().status, 200) << op;
        EXPECT_EQ(replies.back().body.find("Zoom"), std::string::npos) << op << ": " << replies.back().body;
        // Without this check an empty reply would pass the search for "Zoom" as well.
        EXPECT_NE(replies.back().body.find("PanTilt"), std::string::npos) << op;
    }
}

TEST_F(PtzTest, RelativeMovesMoveByOnPanAndClampTiltToItsTravel)
{
    // This leaves 5600 microsteps up to the end at 25600, less than y=1 asks for, so the move has
    // to be cut short.
    head.axes[TILT].position = 20000;
    send(move("RelativeMove", "Translation", "x=\"-0.1\" y=\"1\""));
    ASSERT_EQ(head.requests.size(), 2u);
    // Pan turns without an end, so it gets a distance: -0.1 * 25600 = -2560. Tilt gets a target
    // position instead, which is what can be clamped to the travel.
    EXPECT_EQ(head.requests[0].what + std::to_string(head.requests[0].value), "by-2560");
    EXPECT_EQ(head.requests[1].what + std::to_string(head.requests[1].value), "to25600");
    // Drops the first move unanswered; the next request then starts again at index 0.
    head.requests.clear();
    // Field of view (60 x 34 degrees by default); a zero leaves the axis alone.
    send(move("RelativeMove", "Translation",
              "x=\"1\" y=\"0\" space=\"http://www.onvif.org/ver10/tptz/PanTiltSpaces/TranslationSpaceFov\""));
    ASSERT_EQ(head.requests.size(), 1u);
    // Half of the 60 degree view is 30 degrees: 30 / 360 * 51200 = 4266.7, rounded to 4267. Tilt
    // was asked for zero and gets no call at all, not even a stop.
    EXPECT_EQ(head.requests[0].what + std::to_string(head.requests[0].value), "by4267");
}

TEST_F(PtzTest, ContinuousMovesRunPanAndDriveTiltToTheEndOfItsTravel)
{
    send(move("ContinuousMove", "Velocity", "x=\"-0.5\" y=\"0.25\""));
    ASSERT_EQ(head.requests.size(), 2u);
    // Velocity is a share of the axis's maximum with the direction in its sign: -0.5 * 40000 =
    // -20000.
    EXPECT_EQ(head.requests[0].what + std::to_string(head.requests[0].value), "run-20000");
    // Tilt is not given an open-ended run but a move to the end of its travel in the asked
    // direction, at 0.25 * 20000 = 5000, so it comes to rest there by itself.
    EXPECT_EQ(head.requests[1].what + std::to_string(head.requests[1].value), "to25600");
    EXPECT_EQ(head.requests[1].speed, 5000u);
    head.accept_all();
    head.requests.clear();
    send(move("ContinuousMove", "Velocity", "x=\"0\" y=\"-1\""));
    // A zero velocity becomes a stop, since pan may still be running from the move before. This
    // differs from a relative move, where zero means no call.
    EXPECT_EQ(head.requests[0].what, "stop");
    EXPECT_EQ(head.requests[1].what + std::to_string(head.requests[1].value), "to0");
}

TEST_F(PtzTest, StatusIsMovingFromAcceptanceUntilTheEnd)
{
    EXPECT_EQ(status(), "<tt:MoveStatus><tt:PanTilt>IDLE</tt:PanTilt></tt:MoveStatus>");
    send(move("AbsoluteMove", "Position", "x=\"0.1\" y=\"0.1\""));
    EXPECT_EQ(status(), "<tt:MoveStatus><tt:PanTilt>IDLE</tt:PanTilt></tt:MoveStatus>");  // not yet accepted
    head.accept_all();
    // The fake does not set an axis's moving flag by itself, so MOVING here comes from the
    // service's own record of the moves that were accepted.
    EXPECT_EQ(status(), "<tt:MoveStatus><tt:PanTilt>MOVING</tt:PanTilt></tt:MoveStatus>");
    // One axis has ended, but the reply has a single PanTilt state for both, so it stays MOVING
    // until tilt has ended too.
    head.on_move_finished(PAN);
    EXPECT_EQ(status(), "<tt:MoveStatus><tt:PanTilt>MOVING</tt:PanTilt></tt:MoveStatus>");
    head.on_move_finished(TILT);
    EXPECT_EQ(status(), "<tt:MoveStatus><tt:PanTilt>IDLE</tt:PanTilt></tt:MoveStatus>");
    head.axes[TILT].failed = true;
    head.axes[TILT].failure = "position error 300";
    EXPECT_EQ(status(), "<tt:MoveStatus><tt:PanTilt>UNKNOWN</tt:PanTilt></tt:MoveStatus>"
                        "<tt:Error>The tilt axis has failed: position error 300</tt:Error>");
    // The failure text is left in place on purpose of the next check: it may be reported only
    // while the failed flag is set.
    head.axes[TILT].failed = false;
    head.is_homing = true;
    head.axes[PAN].homing_phase = "searching";
    head.axes[TILT].homing_phase = "done";
    EXPECT_EQ(status(), "<tt:MoveStatus><tt:PanTilt>UNKNOWN</tt:PanTilt></tt:MoveStatus>"
                        "<tt:Error>The head is homing (pan: searching, tilt: done)</tt:Error>");
    head.is_homing = false;
    // Homing is over but pan is not homed, so its position means nothing yet; the status has to be
    // UNKNOWN and not IDLE.
    head.axes[PAN].homed = false;
    EXPECT_EQ(status(), "<tt:MoveStatus><tt:PanTilt>UNKNOWN</tt:PanTilt></tt:MoveStatus>"
                        "<tt:Error>The pan axis is not homed</tt:Error>");
}

namespace {
std::string set_preset(const std::string &token, const std::string &name)
{
    // An empty name or token leaves the whole element out, which is a different request from one
    // that sends the element empty.
    return "SetPreset><ProfileToken>Profile1</ProfileToken>" +
           (name.empty() ? "" : "<PresetName>" + name + "</PresetName>") +
           (token.empty() ? "" : "<PresetToken>" + token + "</PresetToken>") + "</p:SetPreset>";
}

// What a reply says: the token of a SetPreset, the fault's subcode or reason, else the response.
std::string said(const HttpReply &r)
{
    auto between = [&](const char *open, const char *close) {
        size_t b = r.body.find(open);
        // An empty string stands for "not there", which lets the steps below try one kind of reply
        // after the other.
        if (b == std::string::npos)
            return std::string();
        b += std::strlen(open);
        return r.body.substr(b, r.body.find(close, b) - b);
    };
    // The token is looked for first, then the known subcodes, then the fault's reason. The
    // subcodes must come before the reason, or a fault that has both would be reported by its
    // text.
    std::string token = between("<tptz:PresetToken>", "</tptz:PresetToken>");
    if (!token.empty())
        return "token " + token;
    for (const char *code :
         {"ter:NoToken", "ter:PresetExist", "ter:InvalidPresetName", "ter:TooManyPresets", "ter:MovingPTZ"})
        if (r.body.find(code) != std::string::npos)
            return code;
    std::string reason = between("xml:lang=\"en\">", "</");
    // An empty response element is cut at ">", so its slash stays: the table expects
    // "GotoPresetResponse/".
    return reason.empty() ? between("<tptz:", ">") : reason;
}
}  // namespace

TEST_F(PtzTest, PresetTokensAreTheServicesNames)
{
    head.kept = {{"Desk", Pose{100, 200}}};
    head.axes[PAN].position = 300;
    head.axes[TILT].position = 400;
    struct Case {
        const char *what;
        std::string request;
        const char *expected;
        const char *service_call;  // "" when the service is not called
    };
    // The cases run in order and each starts from the presets the earlier ones left. Desk, Door 2,
    // Preset 1 and Preset 2 make four, the fake's maximum, so "Fifth" is refused while an update
    // of Door 2 still works. Without a Speed, going to a preset takes the lower default, 8000 of
    // 16000 and 8000; with x=0.25 and y=1 it is the lower of 10000 and 20000.
    const Case cases[] = {
        {"a new name is the token", set_preset("", "Door 2"), "token Door 2", "save Door 2"},
        {"no name: a made-up one", set_preset("", ""), "token Preset 1", "save Preset 1"},
        {"and the next one", set_preset("", ""), "token Preset 2", "save Preset 2"},
        {"a token updates its preset", set_preset("Desk", ""), "token Desk", "save Desk"},
        {"with its own name too", set_preset("Desk", "Desk"), "token Desk", "save Desk"},
        {"a token keeps its name", set_preset("Desk", "Other"), "token Desk", "save Desk"},
        {"an unknown token", set_preset("Nope", ""), "ter:NoToken", ""},
        {"a name taken without a token", set_preset("", "Desk"), "ter:PresetExist", ""},
        {"full (4 kept)", set_preset("", "Fifth"), "ter:TooManyPresets", ""},
        {"full, but an update", set_preset("Door 2", ""), "token Door 2", "save Door 2"},
        {"go to one", preset_op("GotoPreset", "Desk"), "GotoPresetResponse/", "goto Desk 8000"},
        {"go at the slower axis's asked speed",
         preset_op("GotoPreset", "Desk", "<Speed><t:PanTilt x=\"0.25\" y=\"1\"/></Speed>"), "GotoPresetResponse/",
         "goto Desk 10000"},
        {"go to an unknown one", preset_op("GotoPreset", "Nope"), "ter:NoToken", ""},
        {"remove one", preset_op("RemovePreset", "Preset 1"), "RemovePresetResponse/", "remove Preset 1"},
        {"remove it again", preset_op("RemovePreset", "Preset 1"), "ter:NoToken", ""},
    };
    for (const Case &c : cases) {
        head.preset_calls.clear();
        replies.clear();
        send(c.request);
        ASSERT_EQ(replies.size(), 1u) << c.what;
        EXPECT_EQ(said(replies[0]), c.expected) << c.what << ": " << replies[0].body;
        // An empty service_call expects an empty list: the service must refuse these requests
        // itself, without asking the head.
        EXPECT_EQ(head.preset_calls,
                  c.service_call[0] != '\0' ? std::vector<std::string>{c.service_call} : std::vector<std::string>{})
            << c.what;
    }
    EXPECT_EQ(head.kept.size(), 3u);
    EXPECT_TRUE(head.kept.count("Preset 2") && head.kept.count("Door 2") && head.kept.count("Desk"));
    // The updates stored the position the head has now, in place of the 100 and 200 it started
    // with.
    EXPECT_EQ(head.kept["Desk"], (Pose{300, 400}));
}

TEST_F(PtzTest, PresetsAreListedAndRefusedAsTheServiceSays)
{
    head.kept = {{"b", Pose{12800, 0}}, {"a", Pose{0, 25600}}};
    send("GetPresets><ProfileToken>Profile1</ProfileToken></p:GetPresets>");
    // This reference points into the replies vector, so it must not be used after the next send(),
    // which may move the elements.
    const std::string &body = replies.back().body;
    const size_t a = body.find("token=\"a\""), b = body.find("token=\"b\"");
    ASSERT_NE(a, std::string::npos) << body;
    ASSERT_NE(b, std::string::npos) << body;
    // The presets come in the order of their names, though "b" was given first.
    EXPECT_LT(a, b);
    EXPECT_NE(body.find("<tt:Name>a</tt:Name><tt:PTZPosition><tt:PanTilt x=\"0\" y=\"1\""), std::string::npos) << body;
    // The reverse of the mapping used for moves: pan 12800 / 25600 = 0.5, and tilt 0 is the lower
    // end, -1.
    EXPECT_NE(body.find("<tt:PanTilt x=\"0.5\" y=\"-1\""), std::string::npos) << body;

    // A name the service refuses, a moving head, a service that cannot keep it.
    head.preset_answer = {HeadError::invalid, "a preset name has only letters, digits, space, '-', '_' and '.'"};
    send(set_preset("", "caf\xc3\xa9"));
    EXPECT_EQ(said(replies.back()), "ter:InvalidPresetName");
    // The head's own explanation has to reach the client, not just the subcode.
    EXPECT_NE(replies.back().body.find("only letters, digits"), std::string::npos) << replies.back().body;
    head.preset_answer = {HeadError::device, "cannot keep the presets: disk full"};
    send(set_preset("", "x"));
    EXPECT_NE(replies.back().body.find("disk full"), std::string::npos) << replies.back().body;
    // A failure on the head's side gives status 500, while the faults for a bad request give 400.
    EXPECT_EQ(replies.back().status, 500);
    head.preset_answer = {};
    // One moving axis is enough to refuse saving a preset, even with the other at rest.
    head.axes[TILT].moving = true;
    send(set_preset("a", ""));
    EXPECT_EQ(said(replies.back()), "ter:MovingPTZ");
    head.axes[TILT].moving = false;

    // Going to a preset counts as a move of both axes until each has ended.
    send(preset_op("GotoPreset", "a"));
    // MOVING without accept_all(), because the fake answers a preset call at once and so it is
    // already accepted.
    EXPECT_EQ(status(), "<tt:MoveStatus><tt:PanTilt>MOVING</tt:PanTilt></tt:MoveStatus>");
    head.on_move_finished(PAN);
    head.on_move_finished(TILT);
    EXPECT_EQ(status(), "<tt:MoveStatus><tt:PanTilt>IDLE</tt:PanTilt></tt:MoveStatus>");

    // Without the service there are no presets to list, keep or remove.
    head.there = false;
    // Listing counts as well: without the head service the answer must be a fault and not an empty
    // list, which a client would take to mean that no presets exist.
    for (const std::string &r : {std::string("GetPresets><ProfileToken>Profile1</ProfileToken></p:GetPresets>"),
                                 set_preset("", "x"), preset_op("RemovePreset", "a"), preset_op("GotoPreset", "a")}) {
        send(r);
        EXPECT_NE(replies.back().body.find("The head service is not running"), std::string::npos) << r;
    }
}

TEST_F(PtzTest, FaultsForBadRequestsAndARefusingHead)
{
    struct Case {
        const char *name;
        std::string request;
        const char *expected;
    };
    // The bad part is x alone in the move cases while y is valid, so a service that handled the
    // axes one by one could already have moved tilt. "nan" has its own row because common number
    // parsers accept it and it slips through simple range comparisons.
    const Case cases[] = {
        {"position outside the space", move("AbsoluteMove", "Position", "x=\"1.5\" y=\"0\""), "ter:InvalidPosition"},
        {"not a number", move("AbsoluteMove", "Position", "x=\"nan\" y=\"0\""), "ter:InvalidPosition"},
        {"another space", move("AbsoluteMove", "Position", "x=\"0\" y=\"0\" space=\"urn:x\""), "ter:SpaceNotSupported"},
        {"velocity outside", move("ContinuousMove", "Velocity", "x=\"-2\" y=\"0\""), "ter:InvalidVelocity"},
        {"unknown profile", "Stop><ProfileToken>Other</ProfileToken></p:Stop>", "ter:NoProfile"},
        {"unknown auxiliary",
         "SendAuxiliaryCommand><ProfileToken>Profile1</ProfileToken><AuxiliaryData>tt:Wiper|On"
         "</AuxiliaryData></p:SendAuxiliaryCommand>",
         "Unknown auxiliary command"},
    };
    for (const Case &c : cases) {
        replies.clear();
        send(c.request);
        ASSERT_EQ(replies.size(), 1u) << c.name;
        EXPECT_NE(replies[0].body.find(c.expected), std::string::npos) << c.name << ": " << replies[0].body;
        EXPECT_EQ(replies[0].status, 400) << c.name;
    }
    // Everything is checked before the head is called, so not one of these requests may have left
    // a call behind.
    EXPECT_TRUE(head.requests.empty());

    replies.clear();
    send("ContinuousMove><ProfileToken>Profile1</ProfileToken><Velocity><t:PanTilt x=\"1\" y=\"0\"/></Velocity>"
         "<Timeout>soon</Timeout></p:ContinuousMove>");
    // The rest of this move is valid, so only the Timeout, which is not a duration, can cause the
    // fault.
    EXPECT_NE(replies.back().body.find("ter:InvalidTimeout"), std::string::npos);

    head.is_homing = true;
    send(move("AbsoluteMove", "Position", "x=\"0\" y=\"0\""));
    EXPECT_NE(replies.back().body.find("The head is homing"), std::string::npos);
    head.is_homing = false;
    send(move("AbsoluteMove", "Position", "x=\"0\" y=\"0\""));
    // Index 0 is this move's pan only because the requests before it, including the one during
    // homing, reached the head with no call.
    head.requests[0].done({HeadError::not_homed, "pan"});
    head.requests[0].done = nullptr;
    // Tilt is accepted although pan was refused, and the client must still get the fault: one
    // refusing axis fails the whole move.
    head.accept_all();
    EXPECT_NE(replies.back().body.find("not homed"), std::string::npos) << replies.back().body;
    EXPECT_EQ(replies.back().status, 500);
    head.there = false;
    // Even a Stop is answered with a fault when the head service is away, so the client does not
    // believe the head was stopped.
    send("Stop><ProfileToken>Profile1</ProfileToken></p:Stop>");
    EXPECT_NE(replies.back().body.find("The head service is not running"), std::string::npos);
}
