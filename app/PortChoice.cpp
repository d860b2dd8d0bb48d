/*
 * Picks COM1's device by asking each source only when the one before it gave none; a null `memory`
 * counts as giving none.
 */
#include "PortChoice.h"

#include "BuildConfig.h"
#include "PortMemory.h"

namespace korvane {

Com1Choice chooseCom1(const StartOptions& options, const PortMemory* memory)
{
    if (options.port)
        return {*options.port, Com1Source::CommandLine};
    if (memory) {
        if (std::optional<std::string> remembered = memory->device())
            return {*remembered, Com1Source::Remembered};
    }
    return {KORVANE_COM1_DEVICE, Com1Source::Default};
}

}  // namespace korvane
