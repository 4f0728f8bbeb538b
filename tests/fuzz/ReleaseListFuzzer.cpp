// libFuzzer target: the body of the maker's release list, as downloaded or read from its cache.

#include "fuzz/ReleaseListCheck.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto fault = fuzzcheck::checkReleaseList(fuzzcheck::releaseListText(data, size));
    if (!fault.empty())
    {
        std::fprintf(stderr, "release list: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
