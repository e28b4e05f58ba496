// The intra prediction modes: which predictor each mode number calls and which neighbours it
// needs, written once for every routine set. A set is a class with the static predictors
//
//     vertical(block, stride, pred)      pred[y][x] = P(x, -1)
//     horizontal(block, stride, pred)    pred[y][x] = P(-1, y)
//     left_as_row(block, stride, pred)   pred[y][x] = P(-1, x)
//     dc(edge, top, left, pred)          averages of the smoothed neighbours present
//     down_left(edge, pred), down_right(edge, pred)
//     plane(block, stride, pred)
//
// A mode whose neighbours are missing, or an unknown mode, leaves pred as it was. Included only
// by the files of the routine sets, each built for its own instruction set: everything here
// has internal linkage.
#pragma once

#include <cstdint>

namespace zuldec::intra_modes {
namespace {

template <class P>
void luma(const uint8_t *block, int16_t *pred, int top, int left, int stride, int mode,
          const uint8_t *edge) {
    switch (mode) {
    case 0:
        if (top) P::vertical(block, stride, pred);
        break;
    case 1:
        if (left) P::horizontal(block, stride, pred);
        break;
    case 2:
        P::dc(edge, top, left, pred);
        break;
    case 3:
        if (top && left) P::down_left(edge, pred);
        break;
    case 4:
        if (top && left) P::down_right(edge, pred);
        break;
    default:
        break;
    }
}

template <class P>
void chroma(const uint8_t *block, int16_t *pred, int top, int left, int stride, int mode,
            const uint8_t *edge) {
    switch (mode) {
    case 0:
        P::dc(edge, top, left, pred);
        break;
    case 1:
        if (left) P::left_as_row(block, stride, pred);
        break;
    case 2:
        if (top) P::vertical(block, stride, pred);
        break;
    case 3:
        if (top && left) P::plane(block, stride, pred);
        break;
    default:
        break;
    }
}

} // namespace
} // namespace zuldec::intra_modes
