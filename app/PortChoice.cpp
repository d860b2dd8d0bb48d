#include "PortChoice.h"

#include "BuildConfig.h"

namespace korvane {

Com1Choice chooseCom1(const StartOptions& options)
{
    if (options.port)
        return {*options.port, Com1Source::CommandLine};
    return {KORVANE_COM1_DEVICE, Com1Source::Default};
}

}  // namespace korvane
