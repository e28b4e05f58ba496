#include "encode/synthetic.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace zuldec {

namespace {

struct rgb {
    double r, g, b; // 0..1
};

rgb mix(rgb a, rgb b, double t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

rgb scale(rgb a, double s) { return {a.r * s, a.g * s, a.b * s}; }

double clamp01(double v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

// Coverage of a shape at signed distance d (in pixels, negative inside) with a
// one-pixel soft edge, so that sub-sample motion moves edges smoothly.
double coverage(double d) { return clamp01(0.5 - d); }

uint32_t hash2(int32_t x, int32_t y, uint32_t seed) {
    uint32_t h = uint32_t(x) * 0x8da6b343u ^ uint32_t(y) * 0xd8163841u ^ seed * 0xcb1ab31fu;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return h;
}

double lattice(int32_t x, int32_t y, uint32_t seed) {
    return double(hash2(x, y, seed) & 0xFFFFFF) / double(0xFFFFFF);
}

// Value noise in 0..1, smooth between integer lattice points.
double value_noise(double x, double y, uint32_t seed) {
    double fx = std::floor(x), fy = std::floor(y);
    int32_t ix = int32_t(fx), iy = int32_t(fy);
    double tx = x - fx, ty = y - fy;
    tx = tx * tx * (3 - 2 * tx);
    ty = ty * ty * (3 - 2 * ty);
    double a = lattice(ix, iy, seed), b = lattice(ix + 1, iy, seed);
    double c = lattice(ix, iy + 1, seed), d = lattice(ix + 1, iy + 1, seed);
    return a + (b - a) * tx + (c - a) * ty + (a - b - c + d) * tx * ty;
}

// Fractal sum of octaves, about 0..1. Octaves finer than the sampling
// footprint (world units per pixel) are left out, so zooming in adds detail
// without aliasing.
double fbm(double x, double y, int octaves, double footprint, uint32_t seed) {
    double sum = 0, amp = 0.5, norm = 0, freq = 1;
    for (int o = 0; o < octaves; ++o) {
        if (freq * footprint > 0.5) break;
        sum += amp * value_noise(x * freq, y * freq, seed + uint32_t(o) * 7919u);
        norm += amp;
        amp *= 0.5;
        freq *= 2;
    }
    return norm > 0 ? sum / norm : 0.5;
}

// ---- scene -------------------------------------------------------------

// Where the objects of the scene are in picture t.
struct scene_state {
    double s;                // scene unit: one pixel of a 144-line picture
    double shift_x, shift_y; // wall scroll
    double disc_x, disc_y, disc_r;
    double box_x, box_y, box_hw, box_hh;
    double bar_x, bar_y, bar_cos, bar_sin, bar_len, bar_half;
};

scene_state scene_at(int w, int h, int t) {
    scene_state st;
    const double s = h / 144.0;
    st.s = s;
    st.shift_x = 0.75 * t * s;
    st.shift_y = 0.25 * t * s;
    st.disc_x = w * (0.5 + 0.3 * std::sin(t * 0.07));
    st.disc_y = h * (0.5 + 0.28 * std::cos(t * 0.05));
    st.disc_r = 26 * s;
    const double span = w + 80 * s;
    st.box_x = std::fmod(1.6 * s * t, span) - 40 * s;
    st.box_y = h * 0.25 + std::fabs(std::sin(t * 0.11)) * h * 0.45;
    st.box_hw = 22 * s;
    st.box_hh = 14 * s;
    st.bar_x = w * 0.3;
    st.bar_y = h * 0.7;
    st.bar_cos = std::cos(t * 0.06);
    st.bar_sin = std::sin(t * 0.06);
    st.bar_len = 34 * s;
    st.bar_half = 2.5 * s;
    return st;
}

rgb scene_pixel(double px, double py, const scene_state &st) {
    const double s = st.s;
    // background wall
    double wx = (px + st.shift_x) / s, wy = (py + st.shift_y) / s;
    const double bw = 24, bh = 12;
    double row = std::floor(wy / bh);
    double bx = wx / bw + (int64_t(row) % 2 ? 0.5 : 0.0);
    double col = std::floor(bx);
    double ux = (bx - col) * bw, uy = wy - row * bh;
    double mortar = std::min(std::min(ux, bw - ux), std::min(uy, bh - uy)) * s;
    double tint = lattice(int32_t(col), int32_t(row), 11);
    rgb brick = mix(rgb{0.62, 0.27, 0.18}, rgb{0.78, 0.45, 0.30}, tint);
    double grain = fbm(wx * 0.5, wy * 0.5, 4, 0.5 / s, 3);
    brick = scale(brick, 0.75 + 0.5 * grain);
    rgb c = mix(rgb{0.80, 0.78, 0.72}, brick, clamp01(mortar - 0.5));

    // disc on a Lissajous path, with rings
    double dist = std::hypot(px - st.disc_x, py - st.disc_y);
    if (dist < st.disc_r + 1) {
        double rings = 0.5 + 0.5 * std::sin(dist / s * 0.9);
        rgb disc = mix(rgb{0.10, 0.25, 0.70}, rgb{0.55, 0.75, 0.95}, rings);
        c = mix(c, disc, coverage(dist - st.disc_r));
    }

    // striped box moving right and bouncing
    double qx = std::fabs(px - st.box_x) - st.box_hw, qy = std::fabs(py - st.box_y) - st.box_hh;
    double box = std::max(qx, qy);
    if (box < 1) {
        double stripe =
            std::fmod(std::fabs(px - st.box_x + py - st.box_y) / s, 8.0) < 4.0 ? 1.0 : 0.0;
        rgb boxc = mix(rgb{0.20, 0.55, 0.15}, rgb{0.95, 0.90, 0.20}, stripe);
        c = mix(c, boxc, coverage(box));
    }

    // thin bar rotating about a fixed centre
    double dx = px - st.bar_x, dy = py - st.bar_y;
    double lx = dx * st.bar_cos + dy * st.bar_sin, ly = -dx * st.bar_sin + dy * st.bar_cos;
    double bar = std::max(std::fabs(lx) - st.bar_len, std::fabs(ly) - st.bar_half);
    c = mix(c, rgb{0.05, 0.05, 0.08}, coverage(bar));
    return c;
}

// ---- pan ---------------------------------------------------------------

struct camera {
    double cx, cy;  // world position of the picture centre
    double zoom;    // picture heights per world unit
    double px_size; // world units per pixel
};

camera pan_camera(int h, int t) {
    camera c;
    c.zoom = std::pow(1.004, t);
    c.cx = 0.35 + 0.006 * t;
    c.cy = 0.05 + 0.0008 * t;
    c.px_size = 1.0 / (h * c.zoom);
    return c;
}

double ridge(double x, double base, double height, double fp, uint32_t seed) {
    // sharp crests: folded noise
    double n = 0, amp = 0.5, freq = 1.5, norm = 0;
    for (int o = 0; o < 7; ++o) {
        if (freq * fp > 0.5) break;
        double v = value_noise(x * freq, 0.5, seed + uint32_t(o) * 131u);
        n += amp * (1 - std::fabs(2 * v - 1));
        norm += amp;
        amp *= 0.5;
        freq *= 2.1;
    }
    return base - height * (norm > 0 ? n / norm : 0.5);
}

// Crest heights of the two ridges at world column X: they depend on the
// column only.
struct ridges {
    double far, near;
};

ridges ridges_at(double X, double fp) {
    return {ridge(X, 0.1, 0.35, fp, 5), ridge(X * 0.7 + 3, 0.1 + 0.08, 0.12, fp, 9)};
}

rgb pan_pixel(double X, double Y, double fp, const ridges &rg) {
    // Y grows downwards; the horizon lies at Y = 0.1. Layers from the back:
    // sky, far ridge, near ridge, meadow; the first one drawn is the
    // frontmost that covers the sample completely.
    const double horizon = 0.1;
    const double ground = horizon + 0.1;
    const int first = Y >= ground + fp ? 3 : Y >= rg.near + fp ? 2 : Y >= rg.far + fp ? 1 : 0;
    rgb c{0, 0, 0};
    if (first == 0) {
        rgb sky_top{0.25, 0.45, 0.85}, sky_low{0.75, 0.85, 0.95};
        double ts = clamp01((Y + 0.6) / (horizon + 0.6));
        c = mix(sky_top, sky_low, ts);
        double cloud = fbm(X * 3 + 10, Y * 6, 5, fp * 6, 21);
        c = mix(c, rgb{0.97, 0.97, 0.98}, clamp01((cloud - 0.55) * 3) * (1 - ts));
    }
    // far ridge with snow caps
    if (first <= 1 && Y > rg.far - 2 * fp) {
        double tex = fbm(X * 20, Y * 20, 6, fp * 20, 8);
        rgb rock = scale(rgb{0.45, 0.48, 0.55}, 0.8 + 0.4 * tex);
        double snow = clamp01((horizon - 0.22 - Y) * 25 + (tex - 0.5));
        rock = mix(rock, rgb{0.95, 0.95, 0.97}, snow);
        c = mix(c, rock, coverage((rg.far - Y) / fp));
    }
    // near ridge, greener and darker
    if (first <= 2 && Y > rg.near - 2 * fp) {
        double tex = fbm(X * 16, Y * 16, 8, fp * 16, 12);
        rgb hill = scale(rgb{0.20, 0.38, 0.16}, 0.7 + 0.6 * tex);
        c = mix(c, hill, coverage((rg.near - Y) / fp));
    }
    // meadow in front, with a lake
    if (Y > ground - 2 * fp) {
        double tex = fbm(X * 12, Y * 24, 9, fp * 24, 30);
        rgb grass = mix(rgb{0.22, 0.48, 0.10}, rgb{0.62, 0.70, 0.22}, tex);
        double depth = clamp01((Y - ground) * 3);
        grass = scale(grass, 0.8 + 0.3 * depth);
        c = mix(c, grass, coverage((ground - Y) / fp));
        double lake = std::hypot((X - 0.9) * 0.6, (Y - ground - 0.12) * 2.5) - 0.12;
        if (lake < fp) {
            double ripple = 0.5 + 0.5 * std::sin(Y * 300 + value_noise(X * 30, Y * 30, 4) * 4);
            rgb water = mix(rgb{0.15, 0.30, 0.55}, rgb{0.35, 0.55, 0.75}, ripple * 0.6);
            c = mix(c, water, coverage(lake / fp));
        }
    }
    // house: a wall with a window and a pitched roof
    double hx = X - 0.62, hy = Y - (ground + 0.02);
    double wall = std::max(std::fabs(hx) - 0.05, std::fabs(hy) - 0.035);
    c = mix(c, rgb{0.85, 0.80, 0.70}, coverage(wall / fp));
    double win = std::max(std::fabs(hx - 0.015) - 0.012, std::fabs(hy + 0.005) - 0.012);
    c = mix(c, rgb{0.15, 0.20, 0.30}, coverage(win / fp));
    double roof = std::max(hy + 0.035 - 0.0, std::fabs(hx) * 0.8 + (hy + 0.035) * -1.0 - 0.045);
    roof = std::max(roof, -(hy + 0.035) - 0.05);
    c = mix(c, rgb{0.55, 0.15, 0.10}, coverage(roof / fp));
    return c;
}

// ---- fractal -----------------------------------------------------------

// Where the fractal's camera is in picture t: it drifts, turns slowly and
// zooms in and out, so no two pictures share a whole-sample displacement.
struct fractal_state {
    double cx, cy;       // world position of the picture centre
    double cos_a, sin_a; // rotation
    double px_size;      // world units per pixel
    double warp_phase;   // the warp field moves on its own
    uint32_t grain_seed; // fresh grain every picture
};

fractal_state fractal_at(int h, int t) {
    fractal_state st;
    const double a = 0.004 * t;
    st.cos_a = std::cos(a);
    st.sin_a = std::sin(a);
    st.cx = 1.7 + 0.011 * t;
    st.cy = -0.4 + 0.003 * t;
    st.px_size = 3.0 / (h * (1.0 + 0.25 * std::sin(t * 0.013)));
    st.warp_phase = 0.02 * t;
    st.grain_seed = 101u + uint32_t(t) * 2654435761u;
    return st;
}

// Domain-warped fractal noise down to the pixel footprint, in false colour,
// with a grain of a few levels that changes every picture: detail everywhere
// and little that a motion vector can predict exactly.
rgb fractal_pixel(int x, int y, int w, int h, const fractal_state &st) {
    const double u = (x + 0.5 - w / 2.0) * st.px_size, v = (y + 0.5 - h / 2.0) * st.px_size;
    const double X = st.cx + u * st.cos_a - v * st.sin_a;
    const double Y = st.cy + u * st.sin_a + v * st.cos_a;
    const double fp = st.px_size;
    const double wx = fbm(X * 0.8 + st.warp_phase, Y * 0.8, 3, fp * 0.8, 41);
    const double wy = fbm(X * 0.8 + 5.2, Y * 0.8 - st.warp_phase, 3, fp * 0.8, 43);
    const double n = fbm(X * 2 + 2.5 * wx, Y * 2 + 2.5 * wy, 9, fp * 2, 47);
    const double m = fbm(X * 6 - 1.3 * wy, Y * 6 + 1.3 * wx, 7, fp * 6, 53);
    rgb c = mix(rgb{0.08, 0.10, 0.30}, rgb{0.95, 0.55, 0.15}, clamp01((n - 0.3) * 2.2));
    c = mix(c, rgb{0.20, 0.85, 0.75}, clamp01((m - 0.55) * 3) * 0.7);
    const double grain = (lattice(x, y, st.grain_seed) - 0.5) * 0.05;
    return {c.r + grain, c.g + grain, c.b + grain};
}

uint8_t to_byte(double v) { return uint8_t(std::clamp(std::lround(v), 16L, 235L)); }
uint8_t to_chroma_byte(double v) { return uint8_t(std::clamp(std::lround(v), 16L, 240L)); }

} // namespace

bool parse_synthetic_kind(std::string_view name, synthetic_kind &kind) {
    if (name == "scene") {
        kind = synthetic_kind::scene;
        return true;
    }
    if (name == "pan") {
        kind = synthetic_kind::pan;
        return true;
    }
    if (name == "fractal") {
        kind = synthetic_kind::fractal;
        return true;
    }
    return false;
}

const char *synthetic_name(synthetic_kind kind) {
    switch (kind) {
    case synthetic_kind::scene:
        return "scene";
    case synthetic_kind::pan:
        return "pan";
    case synthetic_kind::fractal:
        return "fractal";
    }
    return "?";
}

void synthetic_frame(synthetic_kind kind, int width, int height, int index, yuv_image &out) {
    out.resize(width, height);
    const int cw = out.chroma_width(), ch = out.chroma_height();
    std::vector<double> cb(size_t(cw) * size_t(ch), 0), cr(cb.size(), 0);
    std::vector<int> count(cb.size(), 0);
    const camera cam = pan_camera(height, index);
    const scene_state st = scene_at(width, height, index);
    const fractal_state fr = fractal_at(height, index);
    std::vector<ridges> crest;
    if (kind == synthetic_kind::pan) {
        crest.resize(size_t(width));
        for (int x = 0; x < width; ++x)
            crest[size_t(x)] =
                ridges_at(cam.cx + (x + 0.5 - width / 2.0) * cam.px_size, cam.px_size);
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            rgb c;
            if (kind == synthetic_kind::scene) {
                c = scene_pixel(x + 0.5, y + 0.5, st);
            } else if (kind == synthetic_kind::fractal) {
                c = fractal_pixel(x, y, width, height, fr);
            } else {
                double X = cam.cx + (x + 0.5 - width / 2.0) * cam.px_size;
                double Y = cam.cy + (y + 0.5 - height / 2.0) * cam.px_size;
                c = pan_pixel(X, Y, cam.px_size, crest[size_t(x)]);
            }
            c = {clamp01(c.r), clamp01(c.g), clamp01(c.b)};
            out.y[size_t(y) * size_t(width) + size_t(x)] =
                to_byte(16 + 65.481 * c.r + 128.553 * c.g + 24.966 * c.b);
            size_t ci = size_t(y / 2) * size_t(cw) + size_t(x / 2);
            cb[ci] += 128 - 37.797 * c.r - 74.203 * c.g + 112.0 * c.b;
            cr[ci] += 128 + 112.0 * c.r - 93.786 * c.g - 18.214 * c.b;
            count[ci]++;
        }
    }
    for (size_t i = 0; i < cb.size(); ++i) {
        out.cb[i] = to_chroma_byte(cb[i] / count[i]);
        out.cr[i] = to_chroma_byte(cr[i] / count[i]);
    }
}

} // namespace zuldec
