#include "assistant/Bisection.h"

#include <gtest/gtest.h>

TEST(Bisection, HalvesTowardsTheEdgeAndReturnsThePassingEnd)
{
    struct Case
    {
        float passing, failing;
        int steps;
        float edge; // values on the passing side of it pass
        float expected;
    };
    const Case cases[] = {
        {0.0f, 100.0f, 5, 37.0f, 34.375f},        // rising: the largest passing on a grid of 100 / 32
        {160.0f, 100.0f, 8, 123.0f, 123.203125f}, // falling: the smallest passing
        {0.0f, 1.0f, 5, -1.0f, 0.0f},             // nothing passes: the start stays
        {-9.0f, 0.0f, 7, 1.0f, -9.0f / 128.0f},   // everything passes: one grid step from the fail end
    };
    for (const auto& c : cases)
    {
        int probes = 0;
        const bool rising = c.failing > c.passing;
        const float found = Assistant::bisect(c.passing, c.failing, c.steps,
                                              [&](float x)
                                              {
                                                  ++probes;
                                                  return rising ? x <= c.edge : x >= c.edge;
                                              });
        EXPECT_EQ(probes, c.steps);
        EXPECT_NEAR(found, c.expected, 1.0e-3f) << c.edge;
    }
}
