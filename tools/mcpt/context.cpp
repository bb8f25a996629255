#include "context.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "exit_codes.h"
#include "sim_launch.h"

namespace {
const char *const axis_group[2] = {"Pan", "Tilt"};
const char *const backend_group[2] = {"PanMotorBackend", "TiltMotorBackend"};

bool readable(const std::string &path)
{
    return !path.empty() && access(path.c_str(), R_OK) == 0;
}

GKeyFile *load(const std::string &path, GError **error)
{
    GKeyFile *keys = g_key_file_new();
    if (!g_key_file_load_from_file(keys, path.c_str(), G_KEY_FILE_NONE, error)) {
        g_key_file_free(keys);
        return nullptr;
    }
    return keys;
}

// The number of the line at which GLib's parser refuses the file, 0 when no line is to blame. GLib's
// messages quote the line but not its number; a refused line stays refused in every longer prefix,
// so the first prefix that does not parse ends at it.
int refused_line(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line + "\n");
    std::string prefix;
    for (size_t i = 0; i < lines.size(); ++i) {
        prefix += lines[i];
        GKeyFile *probe = g_key_file_new();
        gboolean ok = g_key_file_load_from_data(probe, prefix.data(), prefix.size(), G_KEY_FILE_NONE, nullptr);
        g_key_file_free(probe);
        if (!ok)
            return static_cast<int>(i + 1);
    }
    return 0;
}

int report_key_file(const std::string &path, GError *error)
{
    int line = error->domain == G_KEY_FILE_ERROR ? refused_line(path) : 0;
    if (line > 0)
        std::fprintf(stderr, "mcpt: key file %s, line %d: %s\n", path.c_str(), line, error->message);
    else
        std::fprintf(stderr, "mcpt: key file %s: %s\n", path.c_str(), error->message);
    return MCPT_EXIT_KEY_FILE;
}

int report_result(const char *what, int axis, int result)
{
    std::fprintf(stderr, "mcpt: %s %s: library result %d: %s\n", what, axis == 0 ? "pan" : "tilt", result,
                 mcpt_result_text(result));
    return mcpt_exit_for_result(result);
}
}  // namespace

std::string mcpt_exe_dir()
{
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return ".";
    buf[n] = '\0';
    std::string path(buf);
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string mcpt_find_file(const char *installed_rel, const char *build_path)
{
    std::string installed = mcpt_exe_dir() + "/../" + installed_rel;
    if (readable(installed))
        return installed;
    if (readable(build_path))
        return build_path;
    return "";
}

int mcpt_ctx_keys(mcpt_context &ctx)
{
    if (ctx.keys != nullptr)
        return MCPT_EXIT_OK;
    std::string path = ctx.key_option;
    if (path.empty()) {
        const char *env = std::getenv("MCPT_CONFIG");
        if (env != nullptr && *env != '\0')
            path = env;
    }
    if (path.empty())
        path = mcpt_find_file(MCPT_INSTALL_DATADIR "/pantilt.conf", MCPT_BUILD_KEY_FILE);
    if (path.empty()) {
        std::fprintf(stderr, "mcpt: no key file found; name one with --config FILE\n");
        return MCPT_EXIT_KEY_FILE;
    }
    GError *error = nullptr;
    GKeyFile *keys = load(path, &error);
    GKeyFile *attach_keys = keys != nullptr ? load(path, &error) : nullptr;
    if (attach_keys == nullptr) {
        int rc = report_key_file(path, error);
        g_clear_error(&error);
        if (keys != nullptr)
            g_key_file_free(keys);
        return rc;
    }
    ctx.keys = keys;
    ctx.attach_keys = attach_keys;
    for (const char *group : axis_group)
        g_key_file_set_boolean(ctx.attach_keys, group, "NoInitialize", TRUE);
    ctx.key_path = path;
    return MCPT_EXIT_OK;
}

int mcpt_ctx_open(mcpt_context &ctx)
{
    if (ctx.devs != nullptr)
        return MCPT_EXIT_OK;
    int rc = mcpt_ctx_keys(ctx);
    if (rc != MCPT_EXIT_OK)
        return rc;
    mcpt_dev **devs = nullptr;
    int result = mcpt_init(&devs);
    if (result < 0) {
        std::fprintf(stderr, "mcpt: cannot open the head: library result %d: %s\n", result, mcpt_result_text(result));
        if (!mcpt_sim_loaded())
            std::fprintf(stderr, "mcpt: without a head at /dev/pantilt, run the same on the simulated head: "
                                 "mcpt --sim %s (or set MCPT_SIM=1)\n", ctx.command_line.c_str());
        return mcpt_exit_for_result(result);
    }
    ctx.devs = devs;
    return MCPT_EXIT_OK;
}

int mcpt_ctx_attach(mcpt_context &ctx, int axis)
{
    int rc = mcpt_ctx_open(ctx);
    if (rc != MCPT_EXIT_OK || ctx.set_up[axis])
        return rc;
    int result = mcpt_setup(ctx.devs[axis], ctx.attach_keys);
    if (result < 0)
        return report_result("set-up", axis, result);
    ctx.set_up[axis] = true;
    return MCPT_EXIT_OK;
}

int mcpt_ctx_setup(mcpt_context &ctx, int axis)
{
    int rc = mcpt_ctx_open(ctx);
    if (rc != MCPT_EXIT_OK)
        return rc;
    int result = mcpt_setup(ctx.devs[axis], ctx.keys);
    // The library marks the axis ready whatever the result; the tool only counts a success.
    if (result < 0)
        return report_result("set-up", axis, result);
    ctx.set_up[axis] = true;
    ctx.full[axis] = true;
    return MCPT_EXIT_OK;
}

int32_t mcpt_ctx_key_int(const mcpt_context &ctx, int axis, bool backend, const char *key, int32_t fallback)
{
    if (ctx.keys == nullptr)
        return fallback;
    GError *error = nullptr;
    gint v = g_key_file_get_integer(ctx.keys, backend ? backend_group[axis] : axis_group[axis], key, &error);
    if (error != nullptr) {
        g_clear_error(&error);
        return fallback;
    }
    return v;
}

int32_t mcpt_ctx_rotation(const mcpt_context &ctx, int axis)
{
    return mcpt_ctx_key_int(ctx, axis, false, "RotationSteps", 0);
}
