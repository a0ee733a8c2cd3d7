// Vector transfers that stop part way: the pieces left must start exactly
// at the first byte not yet moved, wherever the transfer stopped.
#include "regular_file.h"

#include <gtest/gtest.h>
#include <sys/uio.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

TEST(AdvancePieces, GoesOnAtTheFirstByteNotDone) {
    struct Case {
        std::size_t done;
        int firstLeft;        // index of the first piece left; 4 when none is
        std::size_t skipped;  // bytes of that piece already done
    };
    // Pieces of 3, 0, 5 and 2 bytes (an empty one in the middle).
    const std::array<std::size_t, 4> lengths = {3, 0, 5, 2};
    const Case cases[] = {
        {0, 0, 0},  {1, 0, 1},  // nothing done; inside the first piece
        {3, 2, 0},              // the first piece done, the empty one with it
        {4, 2, 1},  {7, 2, 4},  // inside the third piece
        {8, 3, 0},  {9, 3, 1},  // at and inside the last piece
        {10, 4, 0},             // everything done
    };
    std::array<std::uint8_t, 10> bytes{};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.done << " bytes done");
        std::vector<iovec> pieces;
        std::size_t at = 0;
        for (const std::size_t n : lengths) {
            pieces.push_back({bytes.data() + at, n});
            at += n;
        }
        iovec* left = pieces.data();
        int count = static_cast<int>(pieces.size());
        AdvancePieces(left, count, c.done);
        ASSERT_EQ(left - pieces.data(), c.firstLeft);
        ASSERT_EQ(count, 4 - c.firstLeft);
        if (count == 0) continue;
        EXPECT_EQ(left->iov_base, static_cast<void*>(bytes.data() + c.done));
        EXPECT_EQ(left->iov_len, lengths[static_cast<std::size_t>(c.firstLeft)] - c.skipped);
        for (int i = 1; i < count; ++i)
            EXPECT_EQ(left[i].iov_len, lengths[static_cast<std::size_t>(c.firstLeft + i)]);
    }
}

}  // namespace
