// Predictions from a reference picture still being decoded on another thread
// wait for the lines they read: every prediction entry, started before any
// line of the reference is final, is still waiting a while later and finishes
// once the lines are published.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "decode/motion.h"
#include "dsp/cpu.h"
#include "picture/picture.h"
#include "picture/picture_progress.h"

namespace zuldec {
namespace {

TEST(McWaits, EveryPredictionWaitsForTheLinesItReads) {
    const dsp_table dsp = build_dsp_table(detect_cpu_features());
    picture *p = alloc_picture(64, 64);
    ASSERT_NE(p, nullptr);
    picture_progress progress;
    // a reference still decoding on another thread
    const reference_planes r = planes_of(*p, &progress);
    alignas(16) uint8_t a[16 * 16], b[16 * 16];
    const motion_vector whole{0, 0}, fractional{1, 2};
    const struct {
        const char *name;
        std::function<void()> run;
    } entries[] = {
        {"mc_put_block", [&] { mc_put_block(dsp, a, 16, r.y, 16, 16, fractional, 16); }},
        {"mc_put_block_pair",
         [&] { mc_put_block_pair(dsp, a, b, 16, r.cr, r.cb, 8, 8, fractional); }},
        {"mc_bipred_block whole samples",
         [&] { mc_bipred_block(dsp, a, 16, r.y, r.y, 16, 16, whole, whole, 16); }},
        {"mc_bipred_block",
         [&] { mc_bipred_block(dsp, a, 16, r.y, r.y, 16, 16, fractional, whole, 16); }},
        {"mc_put_macroblock",
         [&] {
             mc_put_macroblock(dsp, {a, b, b + 8, 16, 16}, r, 1, 1, fractional, fractional);
         }},
        {"mc_bipred_macroblock",
         [&] {
             mc_bipred_macroblock(dsp, {a, b, b + 8, 16, 16}, r, r, 1, 1, fractional, whole,
                                  fractional, whole);
         }},
        {"mc_bipred_macroblock whole samples",
         [&] {
             mc_bipred_macroblock(dsp, {a, b, b + 8, 16, 16}, r, r, 1, 1, whole, whole, whole,
                                  whole);
         }},
        {"mc_bipred_block_pair",
         [&] {
             mc_bipred_block_pair(dsp, a, b, 16, r.cr, r.cb, r.cr, r.cb, 8, 8, fractional,
                                  fractional);
         }},
    };
    for (const auto &e : entries) {
        reset_progress(progress);
        std::atomic<bool> done{false};
        std::thread t([&] {
            e.run();
            done = true;
        });
        // a prediction that does not wait is done long before this
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(done) << e.name << " read a reference without waiting for its lines";
        publish_complete(progress);
        t.join();
        EXPECT_TRUE(done) << e.name;
    }
    free_picture(p);
}

} // namespace
} // namespace zuldec
