// The encoder: display-order 4:2:0 pictures in, coded frames out.
//
//     encoder_config cfg;            // size, quantiser or bit rate, groups, slices
//     encoder *e = create_encoder(cfg, &error);
//     std::vector<coded_frame> out;
//     for (each picture) encode_picture(*e, picture, out);   // frames ready so far
//     encode_finish(*e, out);                                // the rest
//     free_encoder(e);
//
// Frames come out in coding order, ready to be written back to back; the
// first carries the sequence header. Each frame's report gives its bits and
// the PSNR of its reconstruction, which is, sample for sample, the picture a
// decoder outputs for it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "encode/encoder_gop.h"
#include "encode/encoder_mb.h"
#include "encode/yuv_image.h"

namespace zuldec {

struct encoder_config {
    int width = 0; // source size; coded as the next multiples of 8 (edges replicated)
    int height = 0;
    int fps_num = 25;
    int fps_den = 1;
    gop_config gop;
    int qp = 28; // quantiser of predicted pictures (0..63) without a bit rate
    int intra_qp_offset = -4;
    int key_qp_offset = -2;
    int bidir_qp_offset = 4;
    double bitrate = 0;       // bits per second; above 0 the quantiser follows it
    int slice_height = 0;     // macroblock rows per slice; 0: one slice per picture
    bool adaptive_qp = false; // quantiser changes of -2 / +2 by macroblock activity
    int search_range = 32;    // full samples
    bool partitions = true;   // 16x8 and 8x16 halves in predicted pictures
    unsigned cpu_mask = ~0u;  // primitives of the reconstruction (0: reference routines)
    double lambda_scale = 1.0;
    bool keep_reconstruction = false; // hand each frame's reconstruction back
};

struct picture_report {
    int display = 0;
    int coded = 0;
    coding_type type = coding_type::intra;
    int qp = 0;          // slice quantiser
    uint64_t bits = 0;   // bits of the frame (sequence header included)
    double psnr[3] = {}; // Y, Cb, Cr against the source, over the source size
    uint64_t sse[3] = {};
    uint64_t samples[3] = {};
    int slices = 0;
    int mb_count[int(mb_class::count)] = {};
    int fallbacks = 0; // macroblocks replaced to keep start codes out of the data
};

struct coded_frame {
    std::vector<uint8_t> bytes;
    picture_report report;
    yuv_image recon; // coded size, when keep_reconstruction is set
};

struct encoder;

// null with *error set when the configuration cannot be coded
encoder *create_encoder(const encoder_config &cfg, std::string *error);
void free_encoder(encoder *e);

// Size and slice height actually coded (the slice height may have been
// raised to fit the slice start field), and notes on such adjustments.
int encoder_coded_width(const encoder &e);
int encoder_coded_height(const encoder &e);
int encoder_slice_rows(const encoder &e); // block rows
const std::string &encoder_notes(const encoder &e);

// One display-order picture of the configured size; appends the frames that
// can be coded now. false when the picture does not fit or coding failed.
bool encode_picture(encoder &e, const yuv_image &src, std::vector<coded_frame> &out);
// Codes the waiting pictures.
bool encode_finish(encoder &e, std::vector<coded_frame> &out);

const char *picture_type_name(coding_type type); // "I", "P", "B", "K"
double psnr_from_sse(uint64_t sse, uint64_t samples);

} // namespace zuldec
