// The PTZ service against a fake head: which head calls a request makes, when it is answered, what
// GetStatus says around a move, the faults, and the schema's element order in replies.
#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <vector>

#include "ptz_service.h"
#include "xml_ns.h"

using namespace onvif;

namespace {
struct FakeHead : Head {
    struct Request {
        std::string what;
        int axis;
        int64_t value;
        uint32_t speed;
        HeadDone done;
    };
    AxisState axes[2];
    bool there = true, is_homing = false;
    std::vector<Request> requests;

    FakeHead()
    {
        axes[PAN].geometry = {51200, 0, 51199, true, 40000};
        axes[TILT].geometry = {51200, 0, 25600, false, 20000};
        for (AxisState &a : axes)
            a.set_up = a.homed = true;
    }
    bool available() const override { return there; }
    bool homing() const override { return is_homing; }
    AxisState axis(int a) const override { return axes[a]; }
    void move_to(int a, int32_t p, uint32_t s, HeadDone d) override { requests.push_back({"to", a, p, s, std::move(d)}); }
    void move_by(int a, int32_t p, uint32_t s, HeadDone d) override { requests.push_back({"by", a, p, s, std::move(d)}); }
    void run(int a, int32_t s, HeadDone d) override { requests.push_back({"run", a, s, 0, std::move(d)}); }
    void stop(int a, HeadDone d) override { requests.push_back({"stop", a, 0, 0, std::move(d)}); }
    void home(HeadDone d) override { requests.push_back({"home", -1, 0, 0, std::move(d)}); }
    void accept_all(const HeadResult &r = {})
    {
        for (Request &q : requests)
            if (q.done) {
                HeadDone d = std::move(q.done);
                q.done = nullptr;
                d(r);
            }
    }
};

class PtzTest : public ::testing::Test {
protected:
    PtzTest() : presets(::testing::TempDir() + "/ptz_service_test_presets.conf", 4), ptz(config, head, presets) {}
    void TearDown() override { std::remove((::testing::TempDir() + "/ptz_service_test_presets.conf").c_str()); }

    // Sends one PTZ operation; the replies it got so far are in `replies`.
    void send(const std::string &inner)
    {
        auto call = std::make_shared<Call>();
        const std::string text = "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body>"
                                 "<p:" + inner.substr(0, inner.find_first_of(" >/")) + " xmlns:p=\"" + ns::PTZ +
                                 "\" xmlns:t=\"" + ns::SCHEMA + "\"" + inner.substr(inner.find_first_of(" >/")) +
                                 "</s:Body></s:Envelope>";
        ASSERT_EQ(call->request.parse(text.data(), text.size()), SoapRequest::Parse::ok) << text;
        call->respond = [this](const HttpReply &r) { replies.push_back(r); };
        ASSERT_TRUE(ptz.handle(call));
    }
    std::string status()
    {
        send("GetStatus><ProfileToken>Profile1</ProfileToken></p:GetStatus>");
        std::string body = replies.back().body;
        size_t b = body.find("<tt:MoveStatus>");
        return body.substr(b, body.find("<tt:UtcTime>") - b);
    }
    Config config;
    FakeHead head;
    PresetStore presets;
    PtzService ptz;
    std::vector<HttpReply> replies;
};

std::string move(const char *op, const char *container, const std::string &attrs, const std::string &more = "")
{
    return std::string(op) + "><ProfileToken>Profile1</ProfileToken><" + container + "><t:PanTilt " + attrs + "/>" +
           more + "</" + container + "></p:" + op + ">";
}

// The element names below the first element called `name`, in document order.
std::vector<std::string> children(const std::string &xml, const char *name)
{
    std::vector<std::string> out;
    xmlDoc *doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, XML_PARSE_NONET);
    std::vector<xmlNode *> todo{xmlDocGetRootElement(doc)};
    while (!todo.empty()) {
        xmlNode *n = todo.back();
        todo.pop_back();
        if (std::string(reinterpret_cast<const char *>(n->name)) == name) {
            for (xmlNode *c = n->children; c != nullptr; c = c->next)
                if (c->type == XML_ELEMENT_NODE)
                    out.push_back(reinterpret_cast<const char *>(c->name));
            break;
        }
        for (xmlNode *c = n->last; c != nullptr; c = c->prev)
            if (c->type == XML_ELEMENT_NODE)
                todo.push_back(c);
    }
    xmlFreeDoc(doc);
    return out;
}
}  // namespace

TEST_F(PtzTest, RepliesFollowTheSchemasElementOrder)
{
    send("GetConfigurations/>");
    EXPECT_EQ(children(replies.back().body, "PTZConfiguration"),
              (std::vector<std::string>{"Name", "UseCount", "NodeToken", "DefaultAbsolutePantTiltPositionSpace",
                                        "DefaultRelativePanTiltTranslationSpace", "DefaultContinuousPanTiltVelocitySpace",
                                        "DefaultPTZSpeed", "DefaultPTZTimeout", "PanTiltLimits"}));
    send("GetNodes/>");
    EXPECT_EQ(children(replies.back().body, "PTZNode"),
              (std::vector<std::string>{"Name", "SupportedPTZSpaces", "MaximumNumberOfPresets", "HomeSupported",
                                        "AuxiliaryCommands"}));
    EXPECT_EQ(children(replies.back().body, "SupportedPTZSpaces"),
              (std::vector<std::string>{"AbsolutePanTiltPositionSpace", "RelativePanTiltTranslationSpace",
                                        "RelativePanTiltTranslationSpace", "ContinuousPanTiltVelocitySpace",
                                        "PanTiltSpeedSpace"}));
    send("GetStatus><ProfileToken>Profile1</ProfileToken></p:GetStatus>");
    EXPECT_EQ(children(replies.back().body, "PTZStatus"), (std::vector<std::string>{"Position", "MoveStatus", "UtcTime"}));
}

TEST_F(PtzTest, MovesAreAnsweredOnceEveryAxisIsAccepted)
{
    send(move("AbsoluteMove", "Position", "x=\"0.5\" y=\"-0.5\"", "<t:Zoom x=\"0\"/>"));
    ASSERT_EQ(head.requests.size(), 2u);
    EXPECT_EQ(head.requests[0].what + std::to_string(head.requests[0].value), "to12800");
    EXPECT_EQ(head.requests[1].what + std::to_string(head.requests[1].value), "to6400");
    EXPECT_EQ(head.requests[0].speed, 40000u);
    EXPECT_TRUE(replies.empty());
    head.requests[0].done({});
    head.requests[0].done = nullptr;
    EXPECT_TRUE(replies.empty());
    head.accept_all();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_NE(replies[0].body.find("<tptz:AbsoluteMoveResponse/>"), std::string::npos) << replies[0].body;
}

TEST_F(PtzTest, RelativeMovesMoveByOnPanAndClampTiltToItsTravel)
{
    head.axes[TILT].position = 20000;
    send(move("RelativeMove", "Translation", "x=\"-0.1\" y=\"1\""));
    ASSERT_EQ(head.requests.size(), 2u);
    EXPECT_EQ(head.requests[0].what + std::to_string(head.requests[0].value), "by-2560");
    EXPECT_EQ(head.requests[1].what + std::to_string(head.requests[1].value), "to25600");
    head.requests.clear();
    // Field of view (60 x 34 degrees by default); a zero leaves the axis alone.
    send(move("RelativeMove", "Translation",
              "x=\"1\" y=\"0\" space=\"http://www.onvif.org/ver10/tptz/PanTiltSpaces/TranslationSpaceFov\""));
    ASSERT_EQ(head.requests.size(), 1u);
    EXPECT_EQ(head.requests[0].what + std::to_string(head.requests[0].value), "by4267");
}

TEST_F(PtzTest, ContinuousMovesRunPanAndDriveTiltToTheEndOfItsTravel)
{
    send(move("ContinuousMove", "Velocity", "x=\"-0.5\" y=\"0.25\""));
    ASSERT_EQ(head.requests.size(), 2u);
    EXPECT_EQ(head.requests[0].what + std::to_string(head.requests[0].value), "run-20000");
    EXPECT_EQ(head.requests[1].what + std::to_string(head.requests[1].value), "to25600");
    EXPECT_EQ(head.requests[1].speed, 5000u);
    head.accept_all();
    head.requests.clear();
    send(move("ContinuousMove", "Velocity", "x=\"0\" y=\"-1\""));
    EXPECT_EQ(head.requests[0].what, "stop");
    EXPECT_EQ(head.requests[1].what + std::to_string(head.requests[1].value), "to0");
}

TEST_F(PtzTest, StatusIsMovingFromAcceptanceUntilTheEnd)
{
    EXPECT_EQ(status(), "<tt:MoveStatus><tt:PanTilt>IDLE</tt:PanTilt></tt:MoveStatus>");
    send(move("AbsoluteMove", "Position", "x=\"0.1\" y=\"0.1\""));
    EXPECT_EQ(status(), "<tt:MoveStatus><tt:PanTilt>IDLE</tt:PanTilt></tt:MoveStatus>");  // not yet accepted
    head.accept_all();
    EXPECT_EQ(status(), "<tt:MoveStatus><tt:PanTilt>MOVING</tt:PanTilt></tt:MoveStatus>");
    head.on_move_finished(PAN);
    EXPECT_EQ(status(), "<tt:MoveStatus><tt:PanTilt>MOVING</tt:PanTilt></tt:MoveStatus>");
    head.on_move_finished(TILT);
    EXPECT_EQ(status(), "<tt:MoveStatus><tt:PanTilt>IDLE</tt:PanTilt></tt:MoveStatus>");
    head.axes[TILT].failed = true;
    head.axes[TILT].failure = "position error 300";
    EXPECT_EQ(status(), "<tt:MoveStatus><tt:PanTilt>UNKNOWN</tt:PanTilt></tt:MoveStatus>"
                        "<tt:Error>The tilt axis has failed: position error 300</tt:Error>");
    head.axes[TILT].failed = false;
    head.is_homing = true;
    head.axes[PAN].homing_phase = "searching";
    head.axes[TILT].homing_phase = "done";
    EXPECT_EQ(status(), "<tt:MoveStatus><tt:PanTilt>UNKNOWN</tt:PanTilt></tt:MoveStatus>"
                        "<tt:Error>The head is homing (pan: searching, tilt: done)</tt:Error>");
    head.is_homing = false;
    head.axes[PAN].homed = false;
    EXPECT_EQ(status(), "<tt:MoveStatus><tt:PanTilt>UNKNOWN</tt:PanTilt></tt:MoveStatus>"
                        "<tt:Error>The pan axis is not homed</tt:Error>");
}

TEST_F(PtzTest, PresetsNeedAStandingHead)
{
    head.axes[PAN].moving = true;
    send("SetPreset><ProfileToken>Profile1</ProfileToken><PresetName>home</PresetName></p:SetPreset>");
    EXPECT_NE(replies.back().body.find("ter:MovingPTZ"), std::string::npos) << replies.back().body;
    head.axes[PAN].moving = false;
    head.axes[PAN].position = 100;
    send("SetPreset><ProfileToken>Profile1</ProfileToken><PresetName>home</PresetName></p:SetPreset>");
    EXPECT_NE(replies.back().body.find("<tptz:PresetToken>1</tptz:PresetToken>"), std::string::npos) << replies.back().body;
    send("GotoPreset><ProfileToken>Profile1</ProfileToken><PresetToken>1</PresetToken></p:GotoPreset>");
    ASSERT_EQ(head.requests.size(), 2u);
    EXPECT_EQ(head.requests[0].value, 100);
    send("GotoPreset><ProfileToken>Profile1</ProfileToken><PresetToken>7</PresetToken></p:GotoPreset>");
    EXPECT_NE(replies.back().body.find("ter:NoToken"), std::string::npos);
}

TEST_F(PtzTest, FaultsForBadRequestsAndARefusingHead)
{
    struct Case {
        const char *name;
        std::string request;
        const char *expected;
    };
    const Case cases[] = {
        {"position outside the space", move("AbsoluteMove", "Position", "x=\"1.5\" y=\"0\""), "ter:InvalidPosition"},
        {"not a number", move("AbsoluteMove", "Position", "x=\"nan\" y=\"0\""), "ter:InvalidPosition"},
        {"a zoom", move("AbsoluteMove", "Position", "x=\"0\" y=\"0\"", "<t:Zoom x=\"0.5\"/>"), "This device has no zoom"},
        {"another space", move("AbsoluteMove", "Position", "x=\"0\" y=\"0\" space=\"urn:x\""), "ter:SpaceNotSupported"},
        {"velocity outside", move("ContinuousMove", "Velocity", "x=\"-2\" y=\"0\""), "ter:InvalidVelocity"},
        {"unknown profile", "Stop><ProfileToken>Other</ProfileToken></p:Stop>", "ter:NoProfile"},
        {"unknown auxiliary", "SendAuxiliaryCommand><ProfileToken>Profile1</ProfileToken><AuxiliaryData>tt:Wiper|On"
                              "</AuxiliaryData></p:SendAuxiliaryCommand>", "Unknown auxiliary command"},
    };
    for (const Case &c : cases) {
        replies.clear();
        send(c.request);
        ASSERT_EQ(replies.size(), 1u) << c.name;
        EXPECT_NE(replies[0].body.find(c.expected), std::string::npos) << c.name << ": " << replies[0].body;
        EXPECT_EQ(replies[0].status, 400) << c.name;
    }
    EXPECT_TRUE(head.requests.empty());

    replies.clear();
    send("ContinuousMove><ProfileToken>Profile1</ProfileToken><Velocity><t:PanTilt x=\"1\" y=\"0\"/></Velocity>"
         "<Timeout>soon</Timeout></p:ContinuousMove>");
    EXPECT_NE(replies.back().body.find("ter:InvalidTimeout"), std::string::npos);

    head.is_homing = true;
    send(move("AbsoluteMove", "Position", "x=\"0\" y=\"0\""));
    EXPECT_NE(replies.back().body.find("The head is homing"), std::string::npos);
    head.is_homing = false;
    send(move("AbsoluteMove", "Position", "x=\"0\" y=\"0\""));
    head.requests[0].done({HeadError::not_homed, "pan"});
    head.requests[0].done = nullptr;
    head.accept_all();
    EXPECT_NE(replies.back().body.find("not homed"), std::string::npos) << replies.back().body;
    EXPECT_EQ(replies.back().status, 500);
    head.there = false;
    send("Stop><ProfileToken>Profile1</ProfileToken></p:Stop>");
    EXPECT_NE(replies.back().body.find("The head service is not running"), std::string::npos);
}
