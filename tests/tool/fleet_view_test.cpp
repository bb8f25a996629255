// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// The tool's fleet view: every head the broker's retained messages name, as a table and as JSON.
#include <gtest/gtest.h>

#include "fleet_view.h"

using namespace mcpt_fleet;

namespace {

TEST(FleetView, ListsEveryHeadFromItsRetainedMessages)
{
    std::map<std::string, FleetHead> fleet;
    add_to_fleet(fleet, "mcpt", "mcpt/cam2/status", "offline");
    add_to_fleet(fleet, "mcpt", "mcpt/cam1/status", "online");
    add_to_fleet(fleet, "mcpt", "mcpt/cam1/pan/state",
                 R"({"position":12800,"degrees":90.0,"moving":true,"status":"ok","homed":true,"power_modes":1})");
    add_to_fleet(fleet, "mcpt", "mcpt/cam1/event", "{}");        // not a state: ignored
    add_to_fleet(fleet, "mcpt", "other/x/status", "online");     // another prefix: ignored
    add_to_fleet(fleet, "mcpt", "mcpt/fleet/status", "online");  // the fleet topic is no head
    ASSERT_EQ(fleet.size(), 2u);
    std::string table = fleet_table(fleet);
    size_t cam1 = table.find("cam1"), cam2 = table.find("cam2");
    ASSERT_NE(cam1, std::string::npos);
    ASSERT_NE(cam2, std::string::npos);
    EXPECT_LT(cam1, cam2);
    EXPECT_NE(table.find("90.0 deg ok moving"), std::string::npos) << table;
    EXPECT_NE(table.find("cam2                 no"), std::string::npos) << table;
    EXPECT_NE(fleet_table({}).find("no head"), std::string::npos);

    // For scripts: the same heads, each state as published; a state that is no JSON object is null.
    add_to_fleet(fleet, "mcpt", "mcpt/cam2/tilt/state", "not json");
    EXPECT_EQ(fleet_json(fleet),
              R"({"heads":{"cam1":{"online":true,"pan":{"position":12800,"degrees":90.0,"moving":true,)"
              R"("status":"ok","homed":true,"power_modes":1},"tilt":null},"cam2":{"online":false,"pan":null,)"
              R"("tilt":null}}})"
              "\n");
    EXPECT_EQ(fleet_json({}), "{\"heads\":{}}\n");
}

}  // namespace
