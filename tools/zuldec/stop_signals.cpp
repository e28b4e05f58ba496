#include "stop_signals.h"

#include <csignal>
#ifndef _WIN32
#include <pthread.h>
#endif

namespace zuldec::cli {

namespace {

volatile std::sig_atomic_t received = 0;

extern "C" void note_signal(int signal) {
    if (received == 0) received = signal;
}

#ifndef _WIN32
sigset_t stop_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGPIPE);
    return set;
}
#endif

} // namespace

#ifdef _WIN32
// Windows has Ctrl-C (SIGINT) and SIGTERM by signal() only, each handler good for one signal
// (the second Ctrl-C ends the process), and neither SIGPIPE nor signal masks.
void watch_stop_signals() {
    std::signal(SIGINT, note_signal);
    std::signal(SIGTERM, note_signal);
}

stop_signals_blocked::stop_signals_blocked() = default;
stop_signals_blocked::~stop_signals_blocked() = default;
#else
void watch_stop_signals() {
    struct sigaction action {};
    action.sa_handler = note_signal;
    sigemptyset(&action.sa_mask);
    // the second Ctrl-C of an impatient user ends the process
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // every further write to a closed pipe raises it again: it stays caught
    action.sa_flags = 0;
    sigaction(SIGPIPE, &action, nullptr);
}

stop_signals_blocked::stop_signals_blocked() {
    const sigset_t set = stop_set();
    sigemptyset(&before_);
    pthread_sigmask(SIG_BLOCK, &set, &before_);
}

stop_signals_blocked::~stop_signals_blocked() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
#endif

int stop_signal() { return received; }

std::string signal_name(int signal) {
    switch (signal) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
#ifdef SIGPIPE
    case SIGPIPE:
        return "SIGPIPE";
#endif
    default:
        return "signal " + std::to_string(signal);
    }
}

} // namespace zuldec::cli
