// Which arguments the program reads as what: one command at most, Qt's options left to Qt, and
// everything else refused with the usage.
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mirelo {
namespace {

using Kind = CommandLine::Kind;
using platform::TriggerEdge;

// One row of the table: the words after the program's name, and what they should parse to. For a
// usage error `detail` needs to be just a fragment of the message; for the other kinds it is the
// full text that detail_of gives.
struct LineCase {
    std::vector<std::string> arguments;
    Kind kind;
    std::string detail;  // the edge, the information, the model, or a piece of the error
};

// Flattens a parsed line into one string, so that a single table column can hold the expectation
// for every kind. It reads the fields that belong to the line's kind and ignores the rest.
std::string detail_of(const CommandLine& line) {
    switch (line.kind) {
        case Kind::start:
            return "";
        case Kind::information:
            return line.information == InformationRequest::help ? "help" : "version";
        case Kind::model:
            return line.model.kind == ModelCommand::Kind::list
                       ? "list"
                       : "download " + line.model.model_name;
        case Kind::remote:
            return line.edge == TriggerEdge::down ? "down"
                   : line.edge == TriggerEdge::up ? "up"
                                                  : "toggle";
        case Kind::usage_error:
            return line.error;
    }
    // Reached only by a value outside the enumerators. The switch has no default, so compilers
    // that check enum switches can point out a new kind that has no case.
    return "?";
}

// Some rows fix less obvious rules. A command given twice is refused like two different ones. An
// unknown option beats `--help`. `-platform` takes the next word as its value and is an error
// without one. `--download-model` without a name is still a model command, with an empty name,
// hence the trailing space in "download ". Words after `--` are not refused.
TEST(CommandLineParse, EachLineIsOneCommandTheStartOrRefused) {
    for (const LineCase& example : std::vector<LineCase>{
             {{}, Kind::start, ""},
             {{"--toggle"}, Kind::remote, "toggle"},
             {{"--ptt-down"}, Kind::remote, "down"},
             {{"--ptt-up"}, Kind::remote, "up"},
             {{"-platform", "xcb", "--toggle"}, Kind::remote, "toggle"},
             {{"--toggle", "--platform=xcb"}, Kind::remote, "toggle"},
             {{"-h"}, Kind::information, "help"},
             {{"--version"}, Kind::information, "version"},
             {{"-platform", "offscreen", "--help"}, Kind::information, "help"},
             {{"--list-models"}, Kind::model, "list"},
             {{"--download-model", "tiny"}, Kind::model, "download tiny"},
             {{"--download-model=small-q8_0"}, Kind::model, "download small-q8_0"},
             {{"--download-model"}, Kind::model, "download "},
             {{"-display", ":1", "-reverse", "-style=Fusion"}, Kind::start, ""},
             {{"--", "--help", "anything"}, Kind::start, ""},
             {{"--toggle", "--", "extra"}, Kind::remote, "toggle"},
             {{"--bogus"}, Kind::usage_error, "unrecognized option '--bogus'"},
             {{"-x"}, Kind::usage_error, "unrecognized option '-x'"},
             {{"--toggle", "extra"}, Kind::usage_error, "unexpected argument 'extra'"},
             {{"extra"}, Kind::usage_error, "unexpected argument 'extra'"},
             {{"--ptt-down", "--ptt-up"}, Kind::usage_error, "'--ptt-down' and '--ptt-up'"},
             {{"--toggle", "--toggle"}, Kind::usage_error, "'--toggle' and '--toggle'"},
             {{"--help", "--version"}, Kind::usage_error, "'--help' and '--version'"},
             {{"--list-models", "--toggle"}, Kind::usage_error, "'--list-models' and '--toggle'"},
             {{"--download-model", "tiny", "base"}, Kind::usage_error, "'base'"},
             {{"--help", "--bogus"}, Kind::usage_error, "'--bogus'"},
             {{"--toggle", "-platform"}, Kind::usage_error, "option '-platform' needs a value"},
             {{"--Toggle"}, Kind::usage_error, "'--Toggle'"},
             {{"--toggle="}, Kind::usage_error, "'--toggle='"},
         }) {
        // The rows share the same assertions, so the trace is what tells which arguments failed.
        SCOPED_TRACE(::testing::PrintToString(example.arguments));
        const CommandLine line = parse_command_line(example.arguments);
        // On a mismatch the message shows what was parsed instead, including the error text of a
        // refused line.
        EXPECT_EQ(line.kind, example.kind) << detail_of(line);
        if (example.kind == Kind::usage_error) {
            // A piece is enough here, so the rest of the message can be reworded without touching
            // the table.
            EXPECT_NE(line.error.find(example.detail), std::string::npos) << line.error;
        } else {
            EXPECT_EQ(detail_of(line), example.detail);
        }
    }
}

}  // namespace
}  // namespace mirelo
