#pragma once
// For setup_logging only: the destinations every logger writes to, and the line layout.

#include <memory>

#include <spdlog/formatter.h>
#include <spdlog/sinks/dist_sink.h>

namespace mirelo {

std::shared_ptr<spdlog::sinks::dist_sink_mt> shared_log_destinations();
std::unique_ptr<spdlog::formatter> make_line_formatter();

}  // namespace mirelo
