#include "stop_signals.h"

#include <csignal>
#include <pthread.h>

namespace zuldec::cli {

namespace {

volatile std::sig_atomic_t received = 0;

extern "C" void note_signal(int signal) {
    if (received == 0) received = signal;
}

sigset_t stop_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGPIPE);
    return set;
}

} // namespace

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

int stop_signal() { return received; }

std::string signal_name(int signal) {
    switch (signal) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGPIPE:
        return "SIGPIPE";
    default:
        return "signal " + std::to_string(signal);
    }
}

stop_signals_blocked::stop_signals_blocked() {
    const sigset_t set = stop_set();
    sigemptyset(&before_);
    pthread_sigmask(SIG_BLOCK, &set, &before_);
}

stop_signals_blocked::~stop_signals_blocked() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

} // namespace zuldec::cli
