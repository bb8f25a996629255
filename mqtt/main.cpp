// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// mcpt-mqtt: one head's service on an MQTT broker, so that a fleet of heads on many machines is
// driven and watched from one place (see docs/mqtt.md).
#include <syslog.h>

#include <string>

#include "bridge.h"
#include "mcpt_client/options.h"

// Reads the options and then the configuration, and runs the bridge until a signal comes.
int main(int argc, char **argv)
{
    // GOption allocates the strings it stores here and g_autofree frees them on each way out of
    // main; null means that the option was not given.
    g_autofree gchar *broker = nullptr;
    g_autofree gchar *head_id = nullptr;
    const GOptionEntry own[] = {
        {"broker", 0, 0, G_OPTION_ARG_STRING, &broker, "The broker, mqtt://host:port or mqtts://host:port", "URL"},
        {"head-id", 0, 0, G_OPTION_ARG_STRING, &head_id, "This head's id in the topics", "ID"},
        {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
    };
    const mcpt_client::ProgramInfo info{"mcpt-mqtt", "- the pan/tilt head on an MQTT broker",
                                        "Exit status: 0 after SIGTERM or SIGINT; 2 a usage error; 78 a key file that "
                                        "is missing or wrong.\nWithout its bus (or its service) the bridge says so "
                                        "and tries again once a second.\n"};
    mcpt_client::CommonOptions o;
    // A status of 0 or more ends the program here with that code; a negative one means go on.
    const int status = mcpt_client::parse_options(argc, argv, info, own, &o);
    if (status >= 0)
        return status;
    openlog("mcpt-mqtt", LOG_PID | LOG_PERROR, LOG_DAEMON);
    mqttbridge::BridgeOverrides overrides;
    // The empty string stands for an option not given, since a std::string cannot be made from
    // null.
    overrides.broker_url = broker != nullptr ? broker : "";
    overrides.head_id = head_id != nullptr ? head_id : "";
    mqttbridge::BridgeConfig config;
    std::string error;
    if (!mqttbridge::load_bridge_config(o.config, overrides, &config, &error)) {
        syslog(LOG_ERR, "%s", error.c_str());
        return 78;
    }
    mqttbridge::Bridge bridge(config, o.bus, o.bus_address);
    if (!bridge.start(&error)) {
        syslog(LOG_ERR, "%s", error.c_str());
        return 78;
    }
    syslog(LOG_INFO, "Head %s on the broker %s:%d, topics under %s/%s", config.head_id.c_str(),
           config.broker.host.c_str(), config.broker.port, config.prefix.c_str(), config.head_id.c_str());
    mcpt_client::run_until_signal();
    // Comes before closelog, so that anything logged while the bridge finishes still goes out
    // under the name and options set by openlog.
    bridge.finish();
    closelog();
    return 0;
}
