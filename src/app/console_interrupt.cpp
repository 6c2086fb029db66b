/*
 * Checks every 200 ms whether SIGINT has set a flag, and if so prints the farewell, flushes the
 * logs and ends the process without running destructors.
 */
#include "app/console_interrupt.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <spdlog/spdlog.h>

#include "app/startup.h"

namespace mirelo {
namespace {

volatile std::sig_atomic_t interrupted = 0;

extern "C" void on_interrupt(int) {
    interrupted = 1;
}

}  // namespace

void ConsoleInterrupt::install() {
    std::signal(SIGINT, on_interrupt);
}

ConsoleInterrupt::ConsoleInterrupt(QObject* parent) : QObject(parent) {
    connect(&timer_, &QTimer::timeout, this, &ConsoleInterrupt::check);
    timer_.start(200);
}

void ConsoleInterrupt::check() {
    if (interrupted == 0) {
        return;
    }
    std::fputs(INTERRUPT_MESSAGE, stdout);
    std::fputs("\n", stdout);
    // _Exit need not flush C streams and runs no exit handlers, so loggers and streams are emptied
    // here first.
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
    std::fflush(nullptr);
    // The program has no shutdown sequence: its threads end with the process.
    std::_Exit(0);
}

}  // namespace mirelo
