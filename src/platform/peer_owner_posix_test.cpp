#include <gtest/gtest.h>

#include "platform/peer_owner.h"

// Linux names the owner of every socket: the refusal of other users' and
// the check of the port's listener rest on it.
TEST(PeerOwnerPosixTest, LinuxNamesOwners) { EXPECT_TRUE(systemNamesOwners()); }
