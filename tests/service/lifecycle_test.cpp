// The service's life: one service per bus, and a service on a bus of its own that ends, with its
// bus, once it has been idle for the time it was given.
#include <unistd.h>

#include "service_fixture.h"

using namespace servicetest;

namespace {
class Lifecycle : public ServiceTest {
protected:
    simtest::Child start(const std::vector<std::string> &args, const std::string &tag)
    {
        std::vector<std::string> all = {"--sim", "--config", MCPT_EXAMPLE_CONF};
        all.insert(all.end(), args.begin(), args.end());
        return simtest::spawn(MCPT_SERVICE, all,
                              {{"LD_PRELOAD", MCPT_SIM_PRELOAD},
                               {"MCPT_SIM_STATE", dir + "/" + tag + ".state"},
                               {"MCPT_SIM_CLOCK", "virtual"},
                               {"MCPT_SIM_IPC_PREFIX", prefix + tag + "_"}},
                              dir, tag);
    }
};
}  // namespace

TEST_F(Lifecycle, ASecondServiceOnTheSameBusGivesWay)
{
    simtest::Child second = start({"--address", address}, "second");
    EXPECT_EQ(simtest::finish(second, 60), 1);
    EXPECT_NE(simtest::read_file(second.err_path).find("Cannot own the bus name"), std::string::npos)
        << simtest::read_file(second.err_path);
    // The first one serves on.
    EXPECT_EQ(client->axis_string(0, "Name"), "pan");
}

TEST_F(Lifecycle, IdleServiceOnItsOwnBusEndsWithIt)
{
    const std::string socket = dir + "/own.bus";
    simtest::Child own = start({"--private-bus", socket, "--exit-when-idle", "1"}, "own");
    EXPECT_EQ(simtest::finish(own, 60), 0) << simtest::read_file(own.err_path);
    EXPECT_NE(simtest::read_file(own.err_path).find("Idle for 1 s"), std::string::npos)
        << simtest::read_file(own.err_path);
    EXPECT_NE(access(socket.c_str(), F_OK), 0) << "the bus went with the service";
    EXPECT_EQ(simtest::read_file(own.err_path).find("LeakSanitizer"), std::string::npos);
}
