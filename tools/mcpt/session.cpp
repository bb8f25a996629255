// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// mcpt session: subcommands from a file or stdin, run in one process one line at a time.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "commands.h"
#include "exit_codes.h"

namespace {
// Splits a line into words at blanks; double quotes group words; '#' outside quotes ends the line.
bool split_words(const std::string &line, mcpt_words &words)
{
    std::string word;
    // in_word is kept apart from word being non-empty, so a pair of quotes with nothing between
    // them still yields an empty word.
    bool in_word = false, quoted = false;
    for (char ch : line) {
        if (quoted) {
            if (ch == '"')
                quoted = false;
            else
                word += ch;
        } else if (ch == '"') {
            // Quotes join rather than split: a"b c"d gives the single word ab cd.
            quoted = true;
            in_word = true;
        } else if (ch == '#') {
            break;
        } else if (ch == ' ' || ch == '\t' || ch == '\r') {
            // A carriage return counts as a blank, so files with CRLF line ends read the same. In
            // a run of blanks only the first one stores a word.
            if (in_word)
                words.push_back(word);
            word.clear();
            in_word = false;
        } else {
            word += ch;
            in_word = true;
        }
    }
    if (in_word)
        words.push_back(word);
    return !quoted;
}
}  // namespace

// The first line that fails ends the session with its own exit code; later lines are neither
// parsed nor run. args[0] is the command word itself, and the last file name given wins. The echo
// and in_session flags are not reset here on return.
int mcpt_cmd_session(mcpt_context &ctx, const mcpt_words &args)
{
    std::string file = "-";
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--echo")
            ctx.echo = true;
        else if (args[i].size() > 1 && args[i][0] == '-') {
            std::fprintf(stderr, "mcpt: session: unknown option %s\n", args[i].c_str());
            return MCPT_EXIT_USAGE;
        } else
            file = args[i];
    }
    std::ifstream in_file;
    if (file != "-") {
        in_file.open(file);
        if (!in_file) {
            std::fprintf(stderr, "mcpt: session: cannot read %s\n", file.c_str());
            return MCPT_EXIT_USAGE;
        }
    }
    std::istream &in = file == "-" ? std::cin : in_file;
    ctx.in_session = true;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        mcpt_words words;
        if (!split_words(line, words)) {
            std::fprintf(stderr, "mcpt: session line %d: unterminated quote\n", number);
            return MCPT_EXIT_USAGE;
        }
        // Lines without words still count in number, so messages match the file's own lines.
        // Skipping them here makes words[0] valid below.
        if (words.empty())
            continue;
        if (words[0] == "session") {
            std::fprintf(stderr, "mcpt: session line %d: sessions do not nest\n", number);
            return MCPT_EXIT_USAGE;
        }
        if (ctx.echo && words[0] != "echo") {
            std::printf("> %s\n", line.c_str());
            // Flushed so that the echoed line comes out before anything the command writes to
            // stderr, even when stdout is a pipe or a file.
            std::fflush(stdout);
        }
        int rc = mcpt_run_command(ctx, words);
        if (rc != MCPT_EXIT_OK) {
            std::fprintf(stderr, "mcpt: session stopped at line %d (exit code %d)\n", number, rc);
            return rc;
        }
    }
    return MCPT_EXIT_OK;
}
