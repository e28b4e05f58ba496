#include "encode/encoder_gop.h"

namespace zuldec {

namespace {

int letter_type(char c) {
    switch (c) {
    case 'I':
        return type_intra;
    case 'P':
        return type_predicted;
    case 'B':
        return type_bidir;
    case 'K':
        return type_key;
    default:
        return -1;
    }
}

bool is_key(int type) { return type == type_intra || type == type_key; }

// Codes a reference picture of planned type t closing the waiting group.
void close_group(gop_state &s, int display, int t, std::vector<coded_picture> &out) {
    if (!s.waiting.empty() && is_key(s.last_ref_type) && is_key(t)) {
        if (t == type_key) {
            t = type_predicted;
        } else {
            for (int d : s.waiting) out.push_back({d, type_predicted});
            s.waiting.clear();
            s.last_ref_type = type_predicted;
        }
    }
    out.push_back({display, t});
    for (int d : s.waiting) out.push_back({d, type_bidir});
    s.waiting.clear();
    s.last_ref_type = t;
}

} // namespace

bool gop_valid(const gop_config &cfg) {
    if (cfg.pattern.empty()) return cfg.bframes >= 0 && cfg.keyint >= 0 && cfg.kpint >= 0;
    bool has_ref = false;
    for (char c : cfg.pattern) {
        const int t = letter_type(c);
        if (t < 0) return false;
        has_ref |= t != type_bidir;
    }
    return has_ref;
}

int planned_type(const gop_config &cfg, int n) {
    if (n == 0) return type_intra;
    if (!cfg.pattern.empty()) return letter_type(cfg.pattern[size_t(n) % cfg.pattern.size()]);
    const int period = cfg.bframes + 1;
    if (n % period != 0) return type_bidir;
    // references: intra or key-predicted when a period boundary lies
    // between the previous reference and this one
    const int prev = n - period;
    if (cfg.keyint > 0 && n / cfg.keyint > prev / cfg.keyint) return type_intra;
    if (cfg.kpint > 0 && n / cfg.kpint > prev / cfg.kpint) return type_key;
    return type_predicted;
}

void gop_push(gop_state &s, std::vector<coded_picture> &out) {
    const int n = s.next_display++;
    const int t = planned_type(s.cfg, n);
    if (t == type_bidir && s.last_ref_type >= 0) {
        s.waiting.push_back(n);
        return;
    }
    close_group(s, n, t == type_bidir ? type_predicted : t, out);
}

void gop_flush(gop_state &s, std::vector<coded_picture> &out) {
    if (s.waiting.empty()) return;
    const int last = s.waiting.back();
    s.waiting.pop_back();
    close_group(s, last, type_predicted, out);
}

} // namespace zuldec
