// Termination signals held for the length of a change.
#include "files/signalhold.hpp"

#include <atomic>
#include <csignal>

namespace files {
namespace {

constexpr int terminations[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int count = sizeof terminations / sizeof terminations[0];

volatile std::sig_atomic_t held = 0; // the first termination signal taken while holding, or 0
std::atomic<int> holds{0};
bool taken[count] = {}; // which signals the outermost hold took from their default action

extern "C" void holdsignal(int signal) {
    if (held == 0) {
        held = signal;
    }
}

} // namespace

signalhold::signalhold() {
    if (holds.fetch_add(1) != 0) {
        return;
    }
    held = 0;
    for (int at = 0; at < count; ++at) {
        struct sigaction now {};
        sigaction(terminations[at], nullptr, &now);
        taken[at] = now.sa_handler == SIG_DFL;
        if (taken[at]) {
            struct sigaction holding {};
            holding.sa_handler = holdsignal;
            sigemptyset(&holding.sa_mask);
            holding.sa_flags = SA_RESTART; // the change's calls go on as if nothing came
            sigaction(terminations[at], &holding, nullptr);
        }
    }
}

signalhold::~signalhold() {
    if (holds.fetch_sub(1) != 1) {
        return;
    }
    for (int at = 0; at < count; ++at) {
        if (taken[at]) {
            struct sigaction fallback {};
            fallback.sa_handler = SIG_DFL;
            sigemptyset(&fallback.sa_mask);
            sigaction(terminations[at], &fallback, nullptr);
        }
    }
    if (int signal = held; signal != 0) {
        held = 0;
        std::raise(signal);
    }
}

} // namespace files
