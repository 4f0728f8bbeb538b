// The compressor stays off: on the loudest passage it flattened the song's movement more than it
// glued it.
#include "assistant/RunState.h"

namespace Assistant
{
bool compressorStage(RunState& run)
{
    run.addDetail(
        "COMP: left off -- it was flattening the song's movement; switch it on by ear if the mix wants "
        "glue.");
    return true;
}
} // namespace Assistant
