// Code lists of the residual (level, run) codes, shared by the block readers
// and the block writer, and the escape run bases that go with them.
//
// Every list is one context's complete prefix code. Luma levels are
// magnitudes (a sign bit follows the code); chroma levels carry their sign.
// An escape codes the level magnitude minus one and the run minus the
// context's base for that level, both as exp-Golomb code numbers.
#pragma once

#include <cstdint>
#include <span>

namespace zuldec {

// A reader has to branch on the kind before it uses level or run: EOB and ESC entries store 0 in
// both, and for ESC the real pair follows in the stream as two code numbers.
enum class code_kind : uint8_t { level, eob, esc };

// Bits and length only identify a code together: "011" and "0011" both give bits 3, and the
// lengths 3 and 4 tell them apart.
struct residual_code {
    // Because the value is right-aligned, a reader that has peeked 12 bits must shift them right
    // by 12 - length before comparing them with this field.
    uint16_t bits;  // code bits right-aligned, first bit in the stream the most significant
    uint8_t length; // 1..12
    code_kind kind;
    // Negative in the chroma lists only. Listed luma levels end at 33 and chroma levels at 7
    // either way; larger magnitudes go through the escape.
    int8_t level; // 0 for EOB and ESC
    // The longest listed run is 32, in inter_luma_ctx0.
    uint8_t run;
};

// Only the last two entries of inter_luma_ctx2 use all 12 bits. make does not check a code against
// this bound, so a longer code has to raise it by hand.
inline constexpr int residual_max_code_length = 12;

namespace residual_codes {

// a code from its bits as written in the stream, e.g. "0101"
constexpr residual_code make(const char *bits, code_kind kind, int level, int run) {
    // Bits and length start at 0 and grow with the string. The casts narrow silently, so level
    // must fit -128..127 and run 0..255.
    residual_code c{0, 0, kind, static_cast<int8_t>(level), static_cast<uint8_t>(run)};
    for (; *bits; ++bits) {
        // Shifts the earlier bits up and appends the new one: "0101" goes 0, 1, 2, 5. Leading
        // zeros leave no trace in the value, which is why the length is counted alongside. Any
        // character other than '1' counts as a 0 bit.
        c.bits = static_cast<uint16_t>((c.bits << 1) | (*bits == '1' ? 1 : 0));
        ++c.length;
    }
    return c;
}
// For example, lv("10101", 2, 0) gives bits 21, length 5, level 2 and run 0. A luma code string
// leaves out the sign bit that follows it in the stream.
constexpr residual_code lv(const char *bits, int level, int run) {
    return make(bits, code_kind::level, level, run);
}
// The zeros are fillers; no level entry in the lists has level 0.
constexpr residual_code eob(const char *bits) { return make(bits, code_kind::eob, 0, 0); }
// Level and run are unknown until the code numbers after the escape have been read, so the entry
// holds 0 for both.
constexpr residual_code esc(const char *bits) { return make(bits, code_kind::esc, 0, 0); }

// clang-format off
inline constexpr residual_code intra_luma_ctx0[] = {
    lv("0", 1, 0), lv("111", 1, 1), lv("1101", 1, 2), lv("10101", 2, 0), lv("10110", 1, 6),
    lv("10111", 1, 5), lv("11000", 1, 4), lv("11001", 1, 3), lv("100011", 1, 13),
    lv("100100", 1, 12), lv("100101", 1, 11), lv("100110", 1, 10), lv("100111", 1, 9),
    lv("101000", 1, 8), lv("101001", 1, 7), lv("1000100", 1, 15), lv("1000101", 1, 14),
    esc("10000101"), lv("10000110", 3, 0), lv("10000111", 2, 1), lv("100000111", 2, 2),
    lv("100001000", 1, 17), lv("100001001", 1, 16), lv("1000000100", 4, 0), lv("1000000101", 2, 4),
    lv("1000000110", 2, 3), lv("1000000111", 1, 24), lv("1000001000", 1, 23),
    lv("1000001001", 1, 22), lv("1000001010", 1, 21), lv("1000001011", 1, 20),
    lv("1000001100", 1, 19), lv("1000001101", 1, 18), lv("10000000000", 3, 1),
    lv("10000000001", 2, 8), lv("10000000010", 2, 7), lv("10000000011", 2, 6),
    lv("10000000100", 2, 5), lv("10000000101", 1, 27), lv("10000000110", 1, 26),
    lv("10000000111", 1, 25),
};
// Context 0 has no EOB entry; this one can end the block, with the three bits 101. Levels up to 9
// are listed, so a level of 10 or more has base 0 and its escape carries the run unchanged.
inline constexpr residual_code intra_luma_ctx1[] = {
    lv("11", 1, 0), lv("011", 2, 0), lv("100", 1, 1), eob("101"), lv("0100", 3, 0),
    lv("0101", 1, 2), lv("00101", 2, 1), lv("00110", 1, 4), lv("00111", 1, 3), lv("000110", 4, 0),
    lv("000111", 1, 7), lv("001000", 1, 6), lv("001001", 1, 5), esc("0000101"), lv("0000110", 5, 0),
    lv("0000111", 3, 1), lv("0001000", 2, 3), lv("0001001", 2, 2), lv("0001010", 1, 9),
    lv("0001011", 1, 8), lv("00000101", 6, 0), lv("00000110", 2, 4), lv("00000111", 1, 12),
    lv("00001000", 1, 11), lv("00001001", 1, 10), lv("000000100", 7, 0), lv("000000101", 4, 1),
    lv("000000110", 3, 2), lv("000000111", 2, 6), lv("000001000", 2, 5), lv("000001001", 1, 13),
    lv("0000000001", 8, 0), lv("0000000010", 5, 1), lv("0000000011", 3, 3), lv("0000000100", 2, 8),
    lv("0000000101", 2, 7), lv("0000000110", 1, 15), lv("0000000111", 1, 14),
    lv("00000000000", 9, 0), lv("00000000001", 3, 4),
};
// EOB takes two bits here. Level 1 is listed up to run 10, so (1, 11) is its first escaped pair,
// sent with run code number 11 - 11 = 0.
inline constexpr residual_code intra_luma_ctx2[] = {
    lv("10", 1, 0), eob("11"), lv("011", 2, 0), lv("0100", 3, 0), lv("0101", 1, 1),
    lv("00101", 4, 0), lv("00110", 2, 1), lv("00111", 1, 2), lv("000110", 6, 0), lv("000111", 5, 0),
    lv("001000", 1, 4), lv("001001", 1, 3), esc("0000110"), lv("0000111", 7, 0),
    lv("0001000", 3, 1), lv("0001001", 2, 3), lv("0001010", 2, 2), lv("0001011", 1, 5),
    lv("00000101", 8, 0), lv("00000110", 4, 1), lv("00000111", 3, 2), lv("00001000", 2, 5),
    lv("00001001", 2, 4), lv("00001010", 1, 7), lv("00001011", 1, 6), lv("000000101", 10, 0),
    lv("000000110", 9, 0), lv("000000111", 5, 1), lv("000001000", 3, 3), lv("000001001", 1, 8),
    lv("0000000001", 12, 0), lv("0000000010", 11, 0), lv("0000000011", 6, 1),
    lv("0000000100", 4, 2), lv("0000000101", 3, 4), lv("0000000110", 2, 7), lv("0000000111", 2, 6),
    lv("0000001000", 1, 10), lv("0000001001", 1, 9), lv("00000000000", 13, 0),
    lv("00000000001", 3, 5),
};
// Level 2 is listed up to run 8 but level 1 only up to run 7, so the bases of this context begin
// 8, 9 and do not simply fall as the level grows.
inline constexpr residual_code intra_luma_ctx3[] = {
    lv("10", 1, 0), eob("11"), lv("011", 2, 0), lv("0100", 4, 0), lv("0101", 3, 0),
    lv("00101", 5, 0), lv("00110", 2, 1), lv("00111", 1, 1), lv("000101", 7, 0), lv("000110", 6, 0),
    lv("000111", 3, 1), lv("001000", 1, 3), lv("001001", 1, 2), esc("0000110"), lv("0000111", 9, 0),
    lv("0001000", 8, 0), lv("0001001", 2, 2), lv("00000110", 10, 0), lv("00000111", 4, 1),
    lv("00001000", 3, 2), lv("00001001", 2, 3), lv("00001010", 1, 5), lv("00001011", 1, 4),
    lv("000000101", 12, 0), lv("000000110", 11, 0), lv("000000111", 5, 1), lv("000001000", 3, 3),
    lv("000001001", 2, 5), lv("000001010", 2, 4), lv("000001011", 1, 6), lv("0000000010", 15, 0),
    lv("0000000011", 14, 0), lv("0000000100", 13, 0), lv("0000000101", 6, 1),
    lv("0000000110", 4, 2), lv("0000000111", 3, 5), lv("0000001000", 2, 8), lv("0000001001", 1, 7),
    lv("00000000000", 7, 1), lv("00000000001", 3, 4), lv("00000000010", 2, 7),
    lv("00000000011", 2, 6),
};
// With run 0, levels 1, 2 and 3 all cost three code bits, and EOB costs two. The escape, at six
// bits, is the shortest of the intra contexts.
inline constexpr residual_code intra_luma_ctx4[] = {
    eob("11"), lv("011", 3, 0), lv("100", 2, 0), lv("101", 1, 0), lv("0101", 4, 0),
    lv("00110", 7, 0), lv("00111", 6, 0), lv("01000", 5, 0), lv("01001", 1, 1), esc("000101"),
    lv("000110", 10, 0), lv("000111", 9, 0), lv("001000", 8, 0), lv("001001", 3, 1),
    lv("001010", 2, 1), lv("001011", 1, 2), lv("0000110", 11, 0), lv("0000111", 4, 1),
    lv("0001000", 2, 2), lv("0001001", 1, 3), lv("00000101", 13, 0), lv("00000110", 12, 0),
    lv("00000111", 6, 1), lv("00001000", 5, 1), lv("00001001", 3, 2), lv("00001010", 2, 3),
    lv("00001011", 1, 4), lv("000000100", 19, 0), lv("000000101", 15, 0), lv("000000110", 14, 0),
    lv("000000111", 4, 3), lv("000001000", 3, 3), lv("000001001", 1, 5), lv("0000000000", 18, 0),
    lv("0000000001", 17, 0), lv("0000000010", 16, 0), lv("0000000011", 7, 1),
    lv("0000000100", 4, 2), lv("0000000101", 2, 5), lv("0000000110", 2, 4), lv("0000000111", 1, 6),
};
// EOB is the single bit 1, so all the other codes begin with 0. Listed levels end at 18, one short
// of context 4, so the reach does not grow steadily with the context number.
inline constexpr residual_code intra_luma_ctx5[] = {
    eob("1"), lv("011", 1, 0), lv("0100", 3, 0), lv("0101", 2, 0), lv("00101", 6, 0),
    lv("00110", 5, 0), lv("00111", 4, 0), lv("000101", 9, 0), lv("000110", 8, 0),
    lv("000111", 7, 0), lv("001000", 2, 1), lv("001001", 1, 1), esc("0000101"),
    lv("0000110", 12, 0), lv("0000111", 11, 0), lv("0001000", 10, 0), lv("0001001", 3, 1),
    lv("00000101", 13, 0), lv("00000110", 6, 1), lv("00000111", 5, 1), lv("00001000", 4, 1),
    lv("00001001", 1, 2), lv("000000100", 16, 0), lv("000000101", 15, 0), lv("000000110", 14, 0),
    lv("000000111", 4, 3), lv("000001000", 3, 2), lv("000001001", 2, 2), lv("0000000010", 18, 0),
    lv("0000000011", 17, 0), lv("0000000100", 7, 1), lv("0000000101", 3, 3), lv("0000000110", 2, 3),
    lv("0000000111", 1, 3), lv("00000000000", 8, 1), lv("00000000001", 4, 2),
    lv("00000000010", 1, 5), lv("00000000011", 1, 4),
};
// Run 0 is listed up to level 33, while level 1 has codes for runs 0 to 2 only. Levels 1, 2 and 3
// with run 0 cost four bits each, so (1, 3) already needs the escape.
inline constexpr residual_code intra_luma_ctx6[] = {
    eob("1"), lv("0101", 3, 0), lv("0110", 2, 0), lv("0111", 1, 0), lv("00110", 7, 0),
    lv("00111", 6, 0), lv("01000", 5, 0), lv("01001", 4, 0), lv("000111", 12, 0),
    lv("001000", 11, 0), lv("001001", 10, 0), lv("001010", 9, 0), lv("001011", 8, 0),
    esc("0000111"), lv("0001000", 16, 0), lv("0001001", 15, 0), lv("0001010", 13, 0),
    lv("0001011", 3, 1), lv("0001100", 2, 1), lv("0001101", 1, 1), lv("00000101", 20, 0),
    lv("00000110", 19, 0), lv("00000111", 18, 0), lv("00001000", 17, 0), lv("00001001", 14, 0),
    lv("00001010", 7, 1), lv("00001011", 6, 1), lv("00001100", 5, 1), lv("00001101", 4, 1),
    lv("000000110", 23, 0), lv("000000111", 22, 0), lv("000001000", 21, 0), lv("000001001", 8, 1),
    lv("0000000010", 31, 0), lv("0000000011", 30, 0), lv("0000000100", 29, 0),
    lv("0000000101", 28, 0), lv("0000000110", 27, 0), lv("0000000111", 26, 0),
    lv("0000001000", 25, 0), lv("0000001001", 24, 0), lv("0000001010", 3, 2),
    lv("0000001011", 1, 2), lv("00000000000", 33, 0), lv("00000000001", 32, 0),
    lv("00000000010", 2, 3), lv("00000000011", 2, 2),
};
// There is no EOB entry, so a read in this context yields a level or an escape. Level 1 has a code
// for every run from 0 to 32, whereas level 2 stops at run 1. The five-bit escape is the shortest
// in the luma lists.
inline constexpr residual_code inter_luma_ctx0[] = {
    lv("01", 1, 0), lv("0000", 1, 5), lv("0001", 1, 4), lv("0010", 1, 2), lv("0011", 1, 1),
    lv("1111", 1, 6), esc("10110"), lv("10111", 1, 14), lv("11000", 1, 13), lv("11001", 1, 12),
    lv("11010", 1, 11), lv("11011", 1, 8), lv("11100", 1, 7), lv("11101", 1, 3), lv("100101", 2, 0),
    lv("100110", 1, 18), lv("100111", 1, 17), lv("101000", 1, 16), lv("101001", 1, 15),
    lv("101010", 1, 10), lv("101011", 1, 9), lv("1000100", 1, 28), lv("1000101", 1, 27),
    lv("1000110", 1, 26), lv("1000111", 1, 25), lv("1001000", 1, 24), lv("1001001", 1, 23),
    lv("10000010", 1, 30), lv("10000011", 1, 29), lv("10000100", 1, 22), lv("10000101", 1, 21),
    lv("10000110", 1, 20), lv("10000111", 1, 19), lv("100000001", 3, 0), lv("100000010", 2, 1),
    lv("100000011", 1, 31), lv("1000000000", 4, 0), lv("1000000001", 1, 32),
};
// Level 1 is listed up to run 27 and level 2 up to run 6. The pair (2, 7) is therefore escaped,
// with level code number 1 and run code number 0.
inline constexpr residual_code inter_luma_ctx1[] = {
    eob("1"), lv("011", 1, 0), lv("0101", 1, 1), lv("00100", 2, 0), lv("00101", 1, 6),
    lv("00110", 1, 5), lv("00111", 1, 4), lv("01000", 1, 3), lv("01001", 1, 2), lv("000111", 1, 7),
    esc("0000100"), lv("0000101", 3, 0), lv("0000110", 2, 1), lv("0000111", 1, 14),
    lv("0001000", 1, 13), lv("0001001", 1, 12), lv("0001010", 1, 11), lv("0001011", 1, 10),
    lv("0001100", 1, 9), lv("0001101", 1, 8), lv("00000101", 4, 0), lv("00000110", 1, 16),
    lv("00000111", 1, 15), lv("000000101", 3, 1), lv("000000110", 2, 3), lv("000000111", 2, 2),
    lv("000001000", 1, 18), lv("000001001", 1, 17), lv("0000000011", 5, 0), lv("0000000100", 2, 5),
    lv("0000000101", 2, 4), lv("0000000110", 1, 27), lv("0000000111", 1, 26),
    lv("0000001000", 1, 25), lv("0000001001", 1, 24), lv("00000000000", 2, 6),
    lv("00000000001", 1, 23), lv("00000000010", 1, 22), lv("00000000011", 1, 21),
    lv("00000000100", 1, 20), lv("00000000101", 1, 19),
};
// This list sets residual_max_code_length. Twelve zero bits are the valid code of (5, 2), and
// eleven zeros and a one that of (4, 2), so an all-zero peek is not an error here.
inline constexpr residual_code inter_luma_ctx2[] = {
    eob("1"), lv("01", 1, 0), lv("0011", 2, 0), lv("00100", 3, 0), lv("00101", 1, 1),
    lv("000100", 4, 0), lv("000101", 2, 1), lv("000110", 1, 3), lv("000111", 1, 2),
    lv("0000110", 1, 5), lv("0000111", 1, 4), esc("00000101"), lv("00000110", 6, 0),
    lv("00000111", 5, 0), lv("00001000", 3, 1), lv("00001001", 2, 3), lv("00001010", 2, 2),
    lv("00001011", 1, 6), lv("000000101", 8, 0), lv("000000110", 7, 0), lv("000000111", 5, 1),
    lv("000001000", 4, 1), lv("000001001", 1, 7), lv("0000000011", 10, 0), lv("0000000100", 3, 3),
    lv("0000000101", 3, 2), lv("0000000110", 2, 5), lv("0000000111", 2, 4), lv("0000001000", 1, 9),
    lv("0000001001", 1, 8), lv("00000000001", 9, 0), lv("00000000010", 4, 3),
    lv("00000000011", 2, 6), lv("00000000100", 1, 11), lv("00000000101", 1, 10),
    lv("000000000000", 5, 2), lv("000000000001", 4, 2),
};
// Levels 1 and 2 both reach run 4, and run 0 is listed up to level 12. Ten zero bits mean (2, 4),
// so the meaning of a run of zeros depends on the context.
inline constexpr residual_code inter_luma_ctx3[] = {
    eob("1"), lv("011", 1, 0), lv("0011", 4, 0), lv("0100", 3, 0), lv("0101", 2, 0),
    lv("00100", 5, 0), lv("00101", 1, 1), esc("000100"), lv("000101", 7, 0), lv("000110", 6, 0),
    lv("000111", 2, 1), lv("0000100", 9, 0), lv("0000101", 8, 0), lv("0000110", 3, 1),
    lv("0000111", 1, 2), lv("00000011", 10, 0), lv("00000100", 5, 1), lv("00000101", 4, 1),
    lv("00000110", 2, 2), lv("00000111", 1, 3), lv("000000001", 12, 0), lv("000000010", 11, 0),
    lv("000000011", 6, 1), lv("000000100", 3, 2), lv("000000101", 1, 4), lv("0000000000", 2, 4),
    lv("0000000001", 2, 3),
};
// Again there is no EOB entry. The two signs have unrelated codes: (-1, 2) is the four bits 1011
// and (1, 2) the nine bits 100000110, so an entry cannot be derived from its opposite.
inline constexpr residual_code chroma_ctx0[] = {
    lv("00", 1, 0), lv("01", -1, 0), lv("110", 1, 1), lv("111", -1, 1), lv("1011", -1, 2),
    lv("10100", 2, 0), lv("10101", -2, 0), lv("100101", 1, 4), lv("100110", 1, 3),
    lv("100111", -1, 3), esc("1000100"), lv("1000101", 3, 0), lv("1000110", -3, 0),
    lv("1000111", 1, 5), lv("1001000", -1, 5), lv("1001001", -1, 4), lv("10000100", -4, 0),
    lv("10000101", 2, 1), lv("10000110", -2, 1), lv("10000111", 1, 6), lv("100000011", -5, 0),
    lv("100000100", 4, 0), lv("100000101", 1, 7), lv("100000110", 1, 2), lv("100000111", -1, 6),
    lv("1000000000", 5, 0), lv("1000000001", 2, 2), lv("1000000010", -2, 2),
    lv("1000000011", -1, 9), lv("1000000100", -1, 8), lv("1000000101", -1, 7),
};
// Level 1 is listed up to run 5 and level -1 up to run 7. Opposite levels can also differ in
// length: with run 0, level 2 takes four bits and level -2 five.
inline constexpr residual_code chroma_ctx1[] = {
    eob("1"), lv("010", 1, 0), lv("011", -1, 0), lv("0011", 2, 0), lv("00011", -2, 0),
    lv("00100", 1, 1), lv("00101", -1, 1), lv("000100", 3, 0), lv("000101", -3, 0), esc("0000100"),
    lv("0000101", -4, 0), lv("0000110", 1, 2), lv("0000111", -1, 2), lv("00000101", 4, 0),
    lv("00000110", 2, 1), lv("00000111", -2, 1), lv("000000011", 5, 0), lv("000000100", -5, 0),
    lv("000000101", 1, 4), lv("000000110", 1, 3), lv("000000111", -1, 5), lv("000001000", -1, 4),
    lv("000001001", -1, 3), lv("0000000001", 3, 1), lv("0000000010", 2, 2), lv("0000000011", -2, 2),
    lv("0000000100", 1, 5), lv("0000000101", -1, 7), lv("00000000000", -3, 1),
    lv("00000000001", -1, 6),
};
// Listed levels span -6 to 6. Level 1 reaches run 2 and level -1 run 3, hence the separate bases
// for the two signs.
inline constexpr residual_code chroma_ctx2[] = {
    eob("1"), lv("011", 1, 0), lv("0011", 2, 0), lv("0100", -2, 0), lv("0101", -1, 0),
    lv("00011", 4, 0), lv("00100", 3, 0), lv("00101", -3, 0), esc("000010"), lv("000011", 5, 0),
    lv("000100", -4, 0), lv("000101", 1, 1), lv("0000010", -5, 0), lv("0000011", -1, 1),
    lv("00000010", -6, 0), lv("00000011", -2, 1), lv("000000001", 6, 0), lv("000000010", 2, 1),
    lv("000000011", 1, 2), lv("0000000000", -1, 3), lv("0000000001", -1, 2),
};
// All listed levels have run 0, so a longer run escapes. The lengths fill the code space exactly:
// 1/2 + 5/16 + 4/32 + 2/64 + 4/128 = 1. No code can be added or shortened without lengthening or
// dropping another.
inline constexpr residual_code chroma_ctx3[] = {
    eob("1"), lv("0011", 4, 0), lv("0100", 3, 0), lv("0101", 2, 0), lv("0110", 1, 0),
    lv("0111", -1, 0), esc("00010"), lv("00011", -4, 0), lv("00100", -3, 0), lv("00101", -2, 0),
    lv("000010", 5, 0), lv("000011", -5, 0), lv("0000000", 7, 0), lv("0000001", -7, 0),
    lv("0000010", 6, 0), lv("0000011", -6, 0),
};
// clang-format on

} // namespace residual_codes

// The counts size both the code arrays and the base arrays, and each max_context derives from
// them, so a new context needs a code list and a base list together.
inline constexpr int intra_luma_contexts = 7;
inline constexpr int inter_luma_contexts = 4;
inline constexpr int chroma_contexts = 4;

// The position in the array is the context number. Too many lists fail to compile, but a missing
// one leaves an empty span at the end without a warning.
inline constexpr std::span<const residual_code> intra_luma_codes[intra_luma_contexts] = {
    residual_codes::intra_luma_ctx0, residual_codes::intra_luma_ctx1,
    residual_codes::intra_luma_ctx2, residual_codes::intra_luma_ctx3,
    residual_codes::intra_luma_ctx4, residual_codes::intra_luma_ctx5,
    residual_codes::intra_luma_ctx6};
// Index i must name the same context here and in inter_luma_esc_bases, since an escape is read
// with one and completed with the other.
inline constexpr std::span<const residual_code> inter_luma_codes[inter_luma_contexts] = {
    residual_codes::inter_luma_ctx0, residual_codes::inter_luma_ctx1,
    residual_codes::inter_luma_ctx2, residual_codes::inter_luma_ctx3};
// One list covers both signs of a context, while chroma_esc_bases splits them.
inline constexpr std::span<const residual_code> chroma_codes[chroma_contexts] = {
    residual_codes::chroma_ctx0, residual_codes::chroma_ctx1, residual_codes::chroma_ctx2,
    residual_codes::chroma_ctx3};

// Escape run bases, indexed by level magnitude - 1: one more than the largest
// run the context codes for that level; levels past the end have base 0.
namespace residual_codes {

// Level 1 is listed up to run 27, so its base is 28, and an escaped (2, 12) is sent with run code
// number 12 - 9 = 3. The bases must follow any change to the list: 29 in the first place would
// leave (1, 28) with no code at all.
inline constexpr uint8_t intra_base0[] = {28, 9, 2, 1};
// Nine entries match listed levels 1 to 9. Level 3 ends at run 4, which gives the 5.
inline constexpr uint8_t intra_base1[] = {16, 9, 5, 2, 2, 1, 1, 1, 1};
// Levels 7 to 13 are listed with run 0 only, hence the closing ones.
inline constexpr uint8_t intra_base2[] = {11, 8, 6, 3, 2, 2, 1, 1, 1, 1, 1, 1, 1};
// The 9 after the 8 is right: (2, 8) has a code, and (1, 8) does not.
inline constexpr uint8_t intra_base3[] = {8, 9, 6, 3, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1};
// Levels 3 and 4 share base 4, as both are listed up to run 3.
inline constexpr uint8_t intra_base4[] = {7, 6, 4, 4, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
// Levels 5 to 8 end at run 1 and get base 2; levels 9 to 18 have run 0 only.
inline constexpr uint8_t intra_base5[] = {6, 4, 4, 4, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
// One entry for each of the levels 1 to 33; from level 9 on only run 0 is listed.
inline constexpr uint8_t intra_base6[] = {3, 4, 3, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                          1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

// The first escaped run of level 1 is 33, one past the longest listed run.
inline constexpr uint8_t inter_base0[] = {33, 2, 1, 1};
// Level 3 is listed with runs 0 and 1, so (3, 2) is sent with run code number 0.
inline constexpr uint8_t inter_base1[] = {28, 7, 2, 1, 1};
// Level 5 ends at run 2, in one of the 12-bit codes, which gives the 3.
inline constexpr uint8_t inter_base2[] = {12, 7, 4, 4, 3, 1, 1, 1, 1, 1};
// Levels 4, 5 and 6 end at run 1, and levels 7 to 12 at run 0.
inline constexpr uint8_t inter_base3[] = {5, 5, 3, 2, 2, 2, 1, 1, 1, 1, 1, 1};

// Level 1 ends at run 7, so an escaped (1, 9) carries run code number 1.
inline constexpr uint8_t chroma_base0_pos[] = {8, 3, 1, 1, 1};
// Level -1 ends at run 9. An escaped run of 10 is thus code number 0 here but 2 for level 1, so
// the sign must be known before the run can be rebuilt.
inline constexpr uint8_t chroma_base0_neg[] = {10, 3, 1, 1, 1};
inline constexpr uint8_t chroma_base1_pos[] = {6, 3, 2, 1, 1};
// Differs from the positive list in the first entry only: level -1 ends at run 7, level 1 at run
// 5.
inline constexpr uint8_t chroma_base1_neg[] = {8, 3, 2, 1, 1};
inline constexpr uint8_t chroma_base2_pos[] = {3, 2, 1, 1, 1, 1};
// Level -1 ends at run 3 and level 1 at run 2; the other entries agree.
inline constexpr uint8_t chroma_base2_neg[] = {4, 2, 1, 1, 1, 1};
// Both signs list levels 1 to 7 with run 0 only, so one array serves both rows of
// chroma_esc_bases.
inline constexpr uint8_t chroma_base3[] = {1, 1, 1, 1, 1, 1, 1};

} // namespace residual_codes

// Must keep the context order of intra_luma_codes. An empty span left by a missing list would make
// escape_base return 0 for that context.
inline constexpr std::span<const uint8_t> intra_luma_esc_bases[intra_luma_contexts] = {
    residual_codes::intra_base0, residual_codes::intra_base1, residual_codes::intra_base2,
    residual_codes::intra_base3, residual_codes::intra_base4, residual_codes::intra_base5,
    residual_codes::intra_base6};
// Each list here has its own length, the highest level its context codes, so lookups go through
// escape_base for the bounds check.
inline constexpr std::span<const uint8_t> inter_luma_esc_bases[inter_luma_contexts] = {
    residual_codes::inter_base0, residual_codes::inter_base1, residual_codes::inter_base2,
    residual_codes::inter_base3};
// [context][0 positive level, 1 negative level]
inline constexpr std::span<const uint8_t> chroma_esc_bases[chroma_contexts][2] = {
    {residual_codes::chroma_base0_pos, residual_codes::chroma_base0_neg},
    {residual_codes::chroma_base1_pos, residual_codes::chroma_base1_neg},
    {residual_codes::chroma_base2_pos, residual_codes::chroma_base2_neg},
    {residual_codes::chroma_base3, residual_codes::chroma_base3}};

// base of an escaped level of the given magnitude (0 past the listed levels)
constexpr uint32_t escape_base(std::span<const uint8_t> bases, uint32_t magnitude) {
    // The unsigned subtraction makes one comparison cover both ends: magnitude 0 wraps to the
    // largest value and gives 0. With intra_base0, magnitude 2 gives 9 and magnitude 5, past its
    // four entries, gives 0.
    return magnitude - 1 < bases.size() ? bases[magnitude - 1] : 0u;
}

// What sets the three table sets apart, beyond their codes: the number of
// contexts, where a level's sign comes from, and the escape run base.
struct intra_luma_kind {
    // The last valid context, 6, and not the count. base indexes with ctx unchecked, so a caller
    // has to keep it within this.
    static constexpr uint32_t max_context = intra_luma_contexts - 1;
    // The listed levels are magnitudes, so the sign has to be read as a bit of its own.
    static constexpr bool chroma = false;
    // The unnamed argument is where chroma_kind takes the sign. Luma ignores it, but the matching
    // signature lets the same calling code work with any of the three types.
    static constexpr uint32_t base(uint32_t ctx, uint32_t, uint32_t m) {
        return escape_base(intra_luma_esc_bases[ctx], m);
    }
};

// Has the same members as intra_luma_kind, so the two can be swapped as a template argument; only
// the tables behind them differ.
struct inter_luma_kind {
    // The last valid context is 3, so a context number worked out for the intra lists, which go up
    // to 6, must not be used here unlimited.
    static constexpr uint32_t max_context = inter_luma_contexts - 1;
    static constexpr bool chroma = false;
    // In context 0 a magnitude of 1 gives 33 and a magnitude of 2 gives 2, whatever the sign.
    static constexpr uint32_t base(uint32_t ctx, uint32_t, uint32_t m) {
        return escape_base(inter_luma_esc_bases[ctx], m);
    }
};

// The only one of the three types whose base depends on the sign, which ties the order of reading
// to it: level, then sign, then run.
struct chroma_kind {
    static constexpr uint32_t max_context = chroma_contexts - 1;
    static constexpr bool chroma = true; // signed levels in the table, sign before the run
    // negative is used as an array index, so it must be exactly 0 or 1. In context 0 with m = 1 it
    // selects between 8 and 10.
    static constexpr uint32_t base(uint32_t ctx, uint32_t negative, uint32_t m) {
        return escape_base(chroma_esc_bases[ctx][negative], m);
    }
};

} // namespace zuldec
