// Synthetic test sequences at any size and length, the same on every run:
//   scene — a scrolling textured wall with a disc, a striped box and a
//           rotating bar moving over it (texture, hard edges, sub-sample
//           motion, rotation);
//   pan   — a procedural landscape (sky gradient, clouds, ridges, a lake, a
//           house, grass texture) seen by a camera that pans and zooms in;
//   fractal — domain-warped fractal noise seen by a drifting, turning,
//           breathing camera, with fresh grain in every picture (the hard
//           one: detail everywhere, little to skip).
// Picture n depends only on the kind, the size and n.
#pragma once

#include <string_view>

#include "encode/yuv_image.h"

namespace zuldec {

enum class synthetic_kind { scene, pan, fractal };

// "scene", "pan" or "fractal"; false for anything else
bool parse_synthetic_kind(std::string_view name, synthetic_kind &kind);
const char *synthetic_name(synthetic_kind kind);

void synthetic_frame(synthetic_kind kind, int width, int height, int index, yuv_image &out);

} // namespace zuldec
