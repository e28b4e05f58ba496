// Decoding without output: for timing and for checking that a stream decodes.
#include "output.h"

namespace zuldec::cli {

namespace {

class null_writer final : public output_writer {
  public:
    status open() override { return success(); }
    status write(const picture_ref &) override { return success(); }
    status finish() override { return success(); }
    std::string abandon() override { return ""; }
};

} // namespace

std::unique_ptr<output_writer> make_null_writer() { return std::make_unique<null_writer>(); }

} // namespace zuldec::cli
