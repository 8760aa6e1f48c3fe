// The filter plot's engine is the hub's current one: none before the engine starts and after it
// stops.
#include <gtest/gtest.h>

#include "engine/TesselExecution.h"
#include "hub/TesselNexusFilterSource.h"
#include "hub/tests/HubFixture.h"

namespace {

using FilterSourceTest = calder::testing::HubFixture;

TEST_F(FilterSourceTest, FollowsTheHubsEngine) {
  EXPECT_EQ(TesselNexusFilterSource(nullptr).CurrentExecution(), nullptr);
  TesselNexus& hub = StartHub();
  const TesselNexusFilterSource source(&hub);
  ASSERT_NE(source.CurrentExecution(), nullptr);
  EXPECT_EQ(source.CurrentExecution(), hub.GetExecution());
  // A response of the engine the plot asks for: a low-pass falls towards the highs.
  CTesselFilter lowPass;
  lowPass.type = 1;
  lowPass.frequency = 0.3f;
  float hz[64], db[64];
  source.CurrentExecution()->ComputeFilterResponse(0, lowPass, 64, hz, db);
  EXPECT_LT(db[63], db[0] - 20.0f);
  hub.StopEngine();
  EXPECT_EQ(source.CurrentExecution(), nullptr);
}

}  // namespace
