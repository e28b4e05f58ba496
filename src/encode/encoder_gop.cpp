/*
 * Plans a type for each display picture and reorders pictures so that a bidirectional one is coded
 * after its later reference. gop_push numbers pictures in display order and parks bidirectional
 * ones in the state's waiting list until a reference arrives; close_group then emits that
 * reference followed by the list. gop_flush has to follow the last push, or pictures still waiting
 * never come out.
 */
#include "encode/encoder_gop.h"

namespace zuldec {

namespace {

std::optional<coding_type> letter_type(char c) {
    switch (c) {
    case 'I':
        return coding_type::intra;
    case 'P':
        return coding_type::predicted;
    case 'B':
        return coding_type::bidirectional;
    case 'K':
        return coding_type::key_predicted;
    default:
        return std::nullopt;
    }
}

bool is_key(std::optional<coding_type> type) { return type && is_key_type(*type); }

// Codes a reference picture of planned type t closing the waiting group.
void close_group(gop_state &s, int display, coding_type t, std::vector<coded_picture> &out) {
    // With I0 coded and B1 B2 waiting, a planned K3 gives P3 B1 B2, while a planned I3 gives P1 P2
    // I3 with nothing left to reorder.
    if (!s.waiting.empty() && is_key(s.last_ref_type) && is_key(t)) {
        if (t == coding_type::key_predicted) {
            t = coding_type::predicted;
        } else {
            for (int d : s.waiting) out.push_back({d, coding_type::predicted});
            s.waiting.clear();
            s.last_ref_type = coding_type::predicted;
        }
    }
    out.push_back({display, t});
    for (int d : s.waiting) out.push_back({d, coding_type::bidirectional});
    s.waiting.clear();
    // Stores the type as coded, not as planned, so after a K turned into a P the next group may
    // end in a key picture.
    s.last_ref_type = t;
}

} // namespace

bool gop_valid(const gop_config &cfg) {
    if (cfg.pattern.empty()) return cfg.bframes >= 0 && cfg.keyint >= 0 && cfg.kpint >= 0;
    bool has_ref = false;
    for (char c : cfg.pattern) {
        const std::optional<coding_type> t = letter_type(c);
        if (!t) return false;
        has_ref |= t != coding_type::bidirectional;
    }
    return has_ref;
}

coding_type planned_type(const gop_config &cfg, int n) {
    if (n == 0) return coding_type::intra;
    // the encoder refuses patterns that gop_valid refuses
    if (!cfg.pattern.empty())
        return letter_type(cfg.pattern[size_t(n) % cfg.pattern.size()])
            .value_or(coding_type::predicted);
    const int period = cfg.bframes + 1;
    if (n % period != 0) return coding_type::bidirectional;
    // references: intra or key-predicted when a period boundary lies
    // between the previous reference and this one
    const int prev = n - period;
    // Comparing quotients catches a boundary that falls between two references. With bframes 2 and
    // keyint 10 the references are 0, 3, 6, 9, 12, and 12 becomes intra because 12 / 10 = 1
    // exceeds 9 / 10 = 0.
    if (cfg.keyint > 0 && n / cfg.keyint > prev / cfg.keyint) return coding_type::intra;
    if (cfg.kpint > 0 && n / cfg.kpint > prev / cfg.kpint) return coding_type::key_predicted;
    return coding_type::predicted;
}

void gop_push(gop_state &s, std::vector<coded_picture> &out) {
    const int n = s.next_display++;
    const coding_type t = planned_type(s.cfg, n);
    if (t == coding_type::bidirectional && s.last_ref_type) {
        s.waiting.push_back(n);
        return;
    }
    close_group(s, n, t == coding_type::bidirectional ? coding_type::predicted : t, out);
}

void gop_flush(gop_state &s, std::vector<coded_picture> &out) {
    if (s.waiting.empty()) return;
    // If the input ends after I0 B1 B2, picture 2 is coded as P and then 1 as B.
    const int last = s.waiting.back();
    s.waiting.pop_back();
    close_group(s, last, coding_type::predicted, out);
}

} // namespace zuldec
