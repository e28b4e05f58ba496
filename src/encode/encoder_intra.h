// Intra decisions: the four luma modes of a macroblock block by block and
// the shared chroma mode, each chosen by distortion + lambda * bits among the
// modes whose neighbours the decoder has.
#pragma once

#include "encode/encoder_mb.h"

namespace zuldec {

// Decides an intra macroblock. The luma blocks are reconstructed into the
// current picture as they are decided (later blocks predict from them), the
// chroma planes are not touched. cost and bits include header_bits (type
// code, skip run, quantiser change).
void decide_intra_mb(const mb_env &env, int header_bits, mb_choice &out);

// Luma modes 0..4 and chroma modes 0..3 the decoder can predict from the
// neighbours it has.
bool luma_mode_usable(int mode, bool top, bool left);
bool chroma_mode_usable(int mode, bool top, bool left);

} // namespace zuldec
