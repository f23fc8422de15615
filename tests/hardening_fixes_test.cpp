// SPDX-License-Identifier: MIT
// Faults the reply fuzzer found, each held to the rule that outputs are written only on success.
#include "card_typeb.h"
#include "sim_fixture.h"

namespace kr::test {
namespace {

using HardeningFixes = SimReaderTest;

// The SR176 UID is read block by block: a read failing part way leaves uid as it was, not with
// the blocks read before it.
TEST_F(HardeningFixes, Sr176UidUntouchedWhenALaterBlockFails) {
    reader.identity().searchMode = 0x42;
    reader.AddCard(sim::MakeCard("sr176", "uid=D002AABBCCDDEEFF"));
    unsigned char chip = 0;
    ASSERT_EQ(KR_ST_Active(0, &chip), 1);
    reader.ClearRequests();
    // Block 3 is read, block 2 gets no answer.
    sim::OverrideReply(reader, {0x4D, 1, std::nullopt, std::nullopt, true});
    Canary uid(16);
    EXPECT_EQ(KR_SR176_GetUID(0, uid.data()), -1);
    EXPECT_EQ(RequestCount(), 2u);
    EXPECT_TRUE(uid.Untouched());
}

}  // namespace
}  // namespace kr::test
