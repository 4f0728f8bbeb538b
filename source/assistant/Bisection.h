#pragma once

// The assistant's bounded searches: a fixed number of halvings between a value that passes a test
// and one that does not. Each probe moves the end it matches to the middle; the passing end is
// returned, so the result always passed (or is where the search started).

namespace Assistant
{
template <typename Passes> float bisect(float passing, float failing, int steps, Passes&& passes)
{
    for (int i = 0; i < steps; ++i)
    {
        const float mid = 0.5f * (passing + failing);
        if (passes(mid))
            passing = mid;
        else
            failing = mid;
    }
    return passing;
}
} // namespace Assistant
